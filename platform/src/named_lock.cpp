#include "platform/named_lock.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// The owner and the queue of waiters are guarded by `mutex`. On release with waiters the lock
// passes straight to the first waiter (`owner` never becomes free in between), which is what
// gives waiters priority over a thread that releases and re-locks at once. Each waiter sleeps
// on a condition of its own, so a release wakes exactly the thread that now owns the lock:
// with one shared condition every release woke every waiter, and many polling threads
// waiting on "TreeSync" spent their time being woken for nothing.
struct NamedLock::State {
  struct Waiter {
    std::condition_variable handed;
    std::thread::id thread;
    bool owns = false;  // set by the releasing thread, under `mutex`
  };
  std::string name;
  std::mutex mutex;
  std::thread::id owner;
  int depth = 0;
  std::deque<Waiter*> waiting;  // each lives on its waiting thread's stack
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<NamedLock::State>, std::less<>> locks;
  size_t sweepAt = 64;  // size at which entries of vanished locks are next dropped
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until exit; handles may outlive statics
  return *registry;
}

}  // namespace

NamedLock NamedLock::Open(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.locks.find(name);
  if (it != r.locks.end()) {
    if (auto state = it->second.lock()) return NamedLock(std::move(state));
  }
  auto state = std::make_shared<State>();
  state->name = std::string(name);
  r.locks[state->name] = state;
  // Drop entries of locks that are gone, so a long run that makes many ports stays small;
  // only when the map has doubled, so making many locks stays linear.
  if (r.locks.size() >= r.sweepAt) {
    for (auto e = r.locks.begin(); e != r.locks.end();) {
      e = e->second.expired() ? r.locks.erase(e) : std::next(e);
    }
    r.sweepAt = 2 * r.locks.size() + 64;
  }
  return NamedLock(std::move(state));
}

const std::string& NamedLock::Name() const {
  static const std::string kNone;
  return state_ ? state_->name : kNone;
}

bool NamedLock::Lock() { return Acquire(nullptr); }

bool NamedLock::TryLockFor(std::chrono::milliseconds timeout) { return Acquire(&timeout); }

// Without a time-out the wait has no end; with one, a caller that gives up leaves the queue.
bool NamedLock::Acquire(const std::chrono::milliseconds* timeout) {
  if (!state_) return false;
  State& s = *state_;
  const auto me = std::this_thread::get_id();
  std::unique_lock lock(s.mutex);
  if (s.owner == me) {
    ++s.depth;
    return true;
  }
  if (s.owner == std::thread::id()) {
    s.owner = me;
    s.depth = 1;
    return true;
  }
  State::Waiter waiter;
  waiter.thread = me;
  s.waiting.push_back(&waiter);
  const auto owns = [&] { return waiter.owns; };
  if (!timeout) {
    waiter.handed.wait(lock, owns);
  } else if (!waiter.handed.wait_for(lock, *timeout, owns)) {
    // Not handed over, or the wait would have won: still queued.
    s.waiting.erase(std::find(s.waiting.begin(), s.waiting.end(), &waiter));
    return false;
  }
  return true;  // Unlock made this thread the owner
}

bool NamedLock::Unlock() {
  if (!state_) return false;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.owner != std::this_thread::get_id()) return false;
  if (--s.depth > 0) return true;
  if (s.waiting.empty()) {
    s.owner = std::thread::id();
    return true;
  }
  State::Waiter* next = s.waiting.front();
  s.waiting.pop_front();
  s.owner = next->thread;
  s.depth = 1;
  next->owns = true;
  // Under the mutex: the waiter cannot leave (and take its condition with it) before this.
  next->handed.notify_one();
  return true;
}

size_t NamedLock::WaiterCount() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size();
}

}  // namespace platform
