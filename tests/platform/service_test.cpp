// The service manager's side of the program: log lines for the journal, and the watchdog's
// pace, seen on a notification socket of the test's own.
#include "platform/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "env_guard.h"
#include "notify_socket.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(ServiceLog, JournalLinesCarryPriorityAndNoTimeStamp) {
  const auto now = std::chrono::system_clock::now();
  struct Case {
    platform::LogPriority priority;
    const char* journal;
  } const cases[] = {
      {platform::LogPriority::kInfo, "Сбор данных запущен"},
      {platform::LogPriority::kWarning, "<4>Сбор данных запущен"},
      {platform::LogPriority::kError, "<3>Сбор данных запущен"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FormatLogLine(c.priority, "Сбор данных запущен", true, now), c.journal);
    // On a terminal or in a file: our own stamp "HH:MM:SS.mmm ", no priority prefix.
    const std::string plain = platform::FormatLogLine(c.priority, "Сбор данных запущен", false, now);
    ASSERT_EQ(plain.size(), 13 + std::string("Сбор данных запущен").size()) << plain;
    EXPECT_EQ(plain[2], ':');
    EXPECT_EQ(plain[8], '.');
    EXPECT_EQ(plain.substr(13), "Сбор данных запущен");
  }
}

// Standard error pointed at a file for the length of one check.
class StderrOnFile {
 public:
  explicit StderrOnFile(const std::filesystem::path& file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrOnFile() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(ServiceLog, JournalStreamMustNameStandardErrorItself) {
  TempDir dir;
  struct stat other;
  ASSERT_EQ(::stat(dir.path().c_str(), &other), 0);
  StderrOnFile redirect(dir / "stderr");
  struct stat st;
  ASSERT_EQ(::fstat(2, &st), 0);
  const std::string own = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  const std::string inherited = std::to_string(other.st_dev) + ":" + std::to_string(other.st_ino);
  struct Case {
    std::optional<std::string> value;
    bool journal;
  } const cases[] = {
      {own, true},
      // A parent's journal stream that a redirection replaced: our own stamps again.
      {inherited, false},
      {std::nullopt, false},
      {"", false},
      {"garbage", false},
      {std::to_string(st.st_dev) + ":", false},
  };
  for (const Case& c : cases) {
    EnvGuard env("JOURNAL_STREAM", c.value);
    EXPECT_EQ(platform::StderrIsJournal(), c.journal) << c.value.value_or("(unset)");
  }
}

TEST(ServiceWatchdog, FedAtHalfItsIntervalAndSilentWithoutOne) {
  TempDir dir;
  NotifySocket socket(dir / "notify");
  ASSERT_TRUE(socket.ok());
  EnvGuard notify("NOTIFY_SOCKET", socket.path().string());
  EnvGuard pid("WATCHDOG_PID", std::nullopt);
  {
    EnvGuard usec("WATCHDOG_USEC", std::nullopt);
    platform::Watchdog none;
    EXPECT_FALSE(none.Enabled());
    EXPECT_EQ(none.LoopWait(250ms), 250ms);
    none.Feed(std::chrono::steady_clock::now());
    EXPECT_FALSE(socket.Next(0ms));
  }
  {
    // Another process's watchdog is not ours to feed.
    EnvGuard usec("WATCHDOG_USEC", "1000000");
    EnvGuard other("WATCHDOG_PID", std::to_string(::getpid() + 1));
    EXPECT_FALSE(platform::Watchdog().Enabled());
  }
  EnvGuard usec("WATCHDOG_USEC", "400000");
  platform::Watchdog dog;
  ASSERT_TRUE(dog.Enabled());
  // The loop wakes often enough to feed twice per interval even when its own wait is longer.
  EXPECT_EQ(dog.LoopWait(250ms), 100ms);
  EXPECT_EQ(dog.LoopWait(50ms), 50ms);
  const auto t0 = std::chrono::steady_clock::now();
  dog.Feed(t0);
  EXPECT_EQ(socket.Next(1000ms), "WATCHDOG=1");
  dog.Feed(t0 + 199ms);
  EXPECT_FALSE(socket.Next(0ms));
  dog.Feed(t0 + 200ms);
  EXPECT_EQ(socket.Next(1000ms), "WATCHDOG=1");
}

}  // namespace
