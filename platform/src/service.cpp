/*
 * Connects the service to systemd. It detects whether stderr is the journal stream and formats log
 * lines to match: a syslog priority prefix for the journal, a local timestamp otherwise. It sends
 * readiness and stopping notices. Its Watchdog shortens the main loop's wait and sends a
 * keep-alive at most once per half interval, so a loop calls LoopWait to bound its sleep and Feed
 * on each pass.
 */
#include "platform/service.h"

#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr || *stream == '\0') return false;
  uintmax_t dev = 0;
  uintmax_t ino = 0;
  // JOURNAL_STREAM holds "device:inode" of the journal stream. Comparing it with fd 2 shows
  // whether stderr is still that stream or has been redirected elsewhere.
  if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &dev, &ino) != 2) return false;
  struct stat st;
  if (::fstat(2, &st) != 0) return false;
  return static_cast<uintmax_t>(st.st_dev) == dev && static_cast<uintmax_t>(st.st_ino) == ino;
}

std::string FormatLogLine(LogPriority priority, const std::string& text, bool journal,
                          std::chrono::system_clock::time_point now) {
  if (journal) {
    // "<4>" and "<3>" are the syslog warning and error levels the journal reads from a line's
    // start. Info gets no prefix and so takes the default level.
    switch (priority) {
      case LogPriority::kInfo: return text;
      case LogPriority::kWarning: return "<4>" + text;
      case LogPriority::kError: return "<3>" + text;
    }
  }
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  return stamp + text;
}

void NotifyReady() { sd_notify(0, "READY=1"); }
void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

Watchdog::Watchdog() {
  uint64_t usec = 0;
  if (sd_watchdog_enabled(0, &usec) > 0) interval_ = std::chrono::microseconds(usec);
}

std::chrono::milliseconds Watchdog::LoopWait(std::chrono::milliseconds normal) const {
  if (!Enabled()) return normal;
  // For a 20 s watchdog and a normal wait of 10000 ms, this gives min(10000, 5000) = 5000 ms. The
  // 1 ms floor keeps a tiny interval from producing a zero wait.
  const auto quarter = std::chrono::duration_cast<std::chrono::milliseconds>(interval_ / 4);
  return std::max(std::chrono::milliseconds(1), std::min(normal, quarter));
}

void Watchdog::Feed(std::chrono::steady_clock::time_point now) {
  if (!Enabled()) return;
  // The first call, with last_ still default, always sends. Later calls send only once half the
  // interval has passed, and a loop waking every quarter interval will pass that point in time.
  if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < interval_ / 2) return;
  last_ = now;
  sd_notify(0, "WATCHDOG=1");
}

}  // namespace platform
