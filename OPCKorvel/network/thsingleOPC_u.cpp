/*
 * One process-wide registry under one mutex tracks command threads: Reserve takes a place per
 * instrument and port, the detached thread started by Launch gives it back, and Pause, WaitAll and
 * SetEnding meet on the registry's condition variable.
 */
#include "thsingleOPC_u.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace korvel {

namespace {
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int cutting = 0;  // WaitAll calls in progress: pauses end at once
  bool ending = false;
  std::set<const void*> instruments;     // with a command not yet finished
  std::map<std::string, int> perPort;    // commands waiting or running, by port lock name

  bool CutShort() const { return cutting > 0 || ending; }
  // Undoes one Reserve; a port's entry is dropped at zero so the map holds only busy ports, and
  // the notify wakes WaitAll and any Pause.
  void Finish(const void* instrument, const std::string& port) {
    --running;
    instruments.erase(instrument);
    if (--perPort[port] <= 0) perPort.erase(port);
    changed.notify_all();
  }
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives statics; threads may end after exit starts
  return *registry;
}
}  // namespace

CommandStart TThreadOPCSingle::Reserve(const void* instrument, const std::string& portLockName) {
  Registry& r = TheRegistry();
  std::lock_guard l(r.mutex);
  // Checks in this order: ending, then the instrument, then the port; with four commands on a
  // port, the fifth gets kPortBusy.
  if (r.ending) return CommandStart::kEnding;
  if (r.instruments.count(instrument)) return CommandStart::kInstrumentBusy;
  const auto onPort = r.perPort.find(portLockName);
  if (onPort != r.perPort.end() && onPort->second >= kMaxCommandsPerPort) return CommandStart::kPortBusy;
  ++r.perPort[portLockName];
  ++r.running;
  r.instruments.insert(instrument);
  return CommandStart::kStarted;
}

CommandStart TThreadOPCSingle::Launch(const void* instrument, const std::string& portLockName,
                                      std::function<void()> job) {
  Registry& r = TheRegistry();
  try {
    std::thread([job = std::move(job), instrument, portLockName]() mutable {
      job();
      job = nullptr;  // release what the job held before the count drops
      Registry& reg = TheRegistry();
      std::lock_guard l(reg.mutex);
      reg.Finish(instrument, portLockName);
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard l(r.mutex);
    r.Finish(instrument, portLockName);
    return CommandStart::kNoThread;
  }
  return CommandStart::kStarted;
}

void TThreadOPCSingle::Pause(std::chrono::milliseconds duration) {
  Registry& r = TheRegistry();
  std::unique_lock l(r.mutex);
  // Returns at once when cutting or ending is already set, since the predicate is checked before
  // waiting.
  r.changed.wait_for(l, duration, [&] { return r.CutShort(); });
}

bool TThreadOPCSingle::WaitAll(std::chrono::milliseconds timeout) {
  Registry& r = TheRegistry();
  std::unique_lock l(r.mutex);
  // A counter, not a flag, so overlapping WaitAll calls keep pauses cut until the last one
  // returns; the notify ends pauses already waiting.
  ++r.cutting;
  r.changed.notify_all();
  const bool done = r.changed.wait_for(l, timeout, [&] { return r.running == 0; });
  --r.cutting;
  return done;
}

int TThreadOPCSingle::Running() {
  Registry& r = TheRegistry();
  std::lock_guard l(r.mutex);
  return r.running;
}

void TThreadOPCSingle::SetEnding(bool ending) {
  Registry& r = TheRegistry();
  std::lock_guard l(r.mutex);
  r.ending = ending;
  r.changed.notify_all();
}

bool TThreadOPCSingle::Ending() {
  Registry& r = TheRegistry();
  std::lock_guard l(r.mutex);
  return r.ending;
}

}  // namespace korvel
