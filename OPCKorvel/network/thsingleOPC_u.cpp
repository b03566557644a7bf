#include "thsingleOPC_u.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace korvel {

namespace {
struct Registry {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int cutting = 0;  // WaitAll calls in progress: pauses end at once
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives statics; threads may end after exit starts
  return *registry;
}
}  // namespace

void TThreadOPCSingle::Start(std::function<void()> job) {
  Registry& r = TheRegistry();
  {
    std::lock_guard l(r.mutex);
    ++r.running;
  }
  std::thread([job = std::move(job)]() mutable {
    job();
    job = nullptr;  // release what the job held before the count drops
    Registry& reg = TheRegistry();
    std::lock_guard l(reg.mutex);
    --reg.running;
    reg.changed.notify_all();
  }).detach();
}

void TThreadOPCSingle::Pause(std::chrono::milliseconds duration) {
  Registry& r = TheRegistry();
  std::unique_lock l(r.mutex);
  r.changed.wait_for(l, duration, [&] { return r.cutting > 0; });
}

bool TThreadOPCSingle::WaitAll(std::chrono::milliseconds timeout) {
  Registry& r = TheRegistry();
  std::unique_lock l(r.mutex);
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

}  // namespace korvel
