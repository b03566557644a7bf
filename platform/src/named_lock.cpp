#include "platform/named_lock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

// The owner and the queue of waiting tickets are guarded by `mutex`. On release with waiters
// the lock passes straight to the first ticket (`owner` never becomes free in between), which
// is what gives waiters priority over a thread that releases and re-locks at once.
struct NamedLock::State {
  std::string name;
  std::mutex mutex;
  std::condition_variable changed;
  std::thread::id owner;
  int depth = 0;
  std::deque<uint64_t> waiting;
  uint64_t nextTicket = 1;
  uint64_t handedTo = 0;  // ticket the lock was handed to, not yet picked up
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
  const uint64_t ticket = s.nextTicket++;
  if (s.owner != std::thread::id() || !s.waiting.empty() || s.handedTo != 0) {
    s.waiting.push_back(ticket);
    const auto handed = [&] { return s.handedTo == ticket; };
    if (!timeout) {
      s.changed.wait(lock, handed);
    } else if (!s.changed.wait_for(lock, *timeout, handed)) {
      // The ticket cannot have been handed out, or the wait would have won.
      for (auto it = s.waiting.begin(); it != s.waiting.end(); ++it) {
        if (*it == ticket) {
          s.waiting.erase(it);
          break;
        }
      }
      return false;
    }
    s.handedTo = 0;
  }
  s.owner = me;
  s.depth = 1;
  return true;
}

bool NamedLock::Unlock() {
  if (!state_) return false;
  State& s = *state_;
  std::lock_guard lock(s.mutex);
  if (s.owner != std::this_thread::get_id()) return false;
  if (--s.depth > 0) return true;
  s.owner = std::thread::id();
  if (!s.waiting.empty()) {
    s.handedTo = s.waiting.front();
    s.waiting.pop_front();
    s.changed.notify_all();
  }
  return true;
}

size_t NamedLock::WaiterCount() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  return state_->waiting.size() + (state_->handedTo != 0 ? 1 : 0);
}

}  // namespace platform
