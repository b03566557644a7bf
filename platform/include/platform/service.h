// The program as a service of systemd: readiness, the orderly end and the watchdog told to the
// service manager, and log lines written for the journal. Outside a service manager
// (NOTIFY_SOCKET, WATCHDOG_USEC, JOURNAL_STREAM unset) the notifications do nothing and the
// log keeps its own time stamp.
#pragma once

#include <chrono>
#include <string>

namespace platform {

enum class LogPriority { kInfo, kWarning, kError };

// Whether standard error is the journal's stream: JOURNAL_STREAM ("device:inode") names the
// very file standard error is open on, not merely one a parent had.
bool StderrIsJournal();

// One log line without its line break. For the journal: no time stamp of ours (the journal
// keeps its own) and the syslog priority as a "<N>" prefix for warnings and errors; else the
// local time to the millisecond before the text.
std::string FormatLogLine(LogPriority priority, const std::string& text, bool journal,
                          std::chrono::system_clock::time_point now);

// "READY=1" once the program serves, "STOPPING=1" when its orderly end begins.
void NotifyReady();
void NotifyStopping();

// The service manager's watchdog, fed from one loop (the owner's thread only).
class Watchdog {
 public:
  Watchdog();  // reads WATCHDOG_USEC (and WATCHDOG_PID) once
  bool Enabled() const { return interval_.count() > 0; }
  // How long the loop may wait between two feeds: `normal`, or less when the watchdog needs it.
  std::chrono::milliseconds LoopWait(std::chrono::milliseconds normal) const;
  // Sends "WATCHDOG=1" when half the interval has passed since the last one.
  void Feed(std::chrono::steady_clock::time_point now);

 private:
  std::chrono::microseconds interval_{0};
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace platform
