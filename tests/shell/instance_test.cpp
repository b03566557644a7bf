/*
 * Exercises SingleInstance, the lock that keeps a second copy from running, and InstanceLockFile,
 * which picks the lock's path. The fixture points XDG_RUNTIME_DIR at a temporary folder, so the
 * default lock lives there and no real running copy is met. The cases cover a second holder in the
 * same process, another process made by fork, a lock file owned by another user, and lock paths
 * that cannot be used.
 */
#include "instance_u.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "env_guard.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace korvel {
namespace {

class InstanceTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
};

TEST_F(InstanceTest, LockFileLivesInTheRuntimeFolderOrTmp) {
  EXPECT_EQ(InstanceLockFile(), dir_ / "OPCServ_CHECKEXIST_flag");
  // /tmp is shared: each user has a lock of their own.
  EnvGuard none("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(InstanceLockFile(), "/tmp/OPCServ_CHECKEXIST_flag." + std::to_string(::geteuid()));
}

TEST_F(InstanceTest, ALockFileMadeByAnotherUserIsRefused) {
  // Only root can give the file to another user, so any other run skips.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a file of another user's";
  const std::filesystem::path file = dir_ / "flag";
  SingleInstance theirs;
  ASSERT_EQ(theirs.Acquire(file), SingleInstance::Result::kAcquired);
  theirs.Release();
  GiveToUnprivilegedUser(file);
  SingleInstance ours;
  EXPECT_EQ(ours.Acquire(file), SingleInstance::Result::kError);
  EXPECT_NE(ours.Error().find("another user"), std::string::npos) << ours.Error();
}

TEST_F(InstanceTest, SecondHolderFailsAtOnceUntilTheFirstReleases) {
  SingleInstance first;
  ASSERT_EQ(first.Acquire(), SingleInstance::Result::kAcquired) << first.Error();
  EXPECT_TRUE(first.Held());
  {
    SingleInstance second;
    EXPECT_EQ(second.Acquire(), SingleInstance::Result::kAlreadyRunning);
    EXPECT_FALSE(second.Held());
  }
  first.Release();
  SingleInstance third;
  EXPECT_EQ(third.Acquire(), SingleInstance::Result::kAcquired) << "released with the holder";
}

TEST_F(InstanceTest, AnotherProcessIsKeptOutAndTheLockEndsWithTheHolder) {
  const std::filesystem::path file = InstanceLockFile();
  // The child returns Acquire's result as its exit status, so the parent compares it with the enum
  // value; -1 marks a child that did not exit normally.
  auto childResult = [&file] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      SingleInstance other;
      ::_exit(static_cast<int>(other.Acquire(file)));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  {
    SingleInstance holder;
    ASSERT_EQ(holder.Acquire(file), SingleInstance::Result::kAcquired);
    EXPECT_EQ(childResult(), static_cast<int>(SingleInstance::Result::kAlreadyRunning));
  }
  // This fork runs after the holder's scope has ended, so the lock must have gone with its holder.
  EXPECT_EQ(childResult(), static_cast<int>(SingleInstance::Result::kAcquired));
}

TEST_F(InstanceTest, UnusableLockFileIsAnErrorNotASecondCopy) {
  SingleInstance instance;
  EXPECT_EQ(instance.Acquire(dir_ / "missing" / "flag"), SingleInstance::Result::kError);
  EXPECT_NE(instance.Error().find("missing"), std::string::npos);

  // The link target does not exist; an Acquire that followed the link would create it, which the
  // final check rules out.
  std::filesystem::create_symlink(dir_ / "elsewhere", dir_ / "link");
  EXPECT_EQ(instance.Acquire(dir_ / "link"), SingleInstance::Result::kError)
      << "a symbolic link is not followed";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "elsewhere"));
}

}  // namespace
}  // namespace korvel
