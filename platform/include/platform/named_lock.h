// Named locks, in place of named system mutexes: one process-wide registry, a lock is created
// or opened by its name and lives while any handle to it exists.
//
// Like a system mutex the lock is owned by a thread and may be taken again by its owner
// (each Lock needs its Unlock). Unlike a plain mutex, release hands the lock to the thread
// that has waited longest, so a test or command waiting on a port gets it before the polling
// thread can take it again for its next pass.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedLock {
 public:
  // Creates the lock or opens the existing one of that name (names compare exactly).
  static NamedLock Open(std::string_view name);

  NamedLock() = default;  // no lock: every operation fails quietly
  bool Valid() const { return state_ != nullptr; }
  const std::string& Name() const;

  // Waits without limit. False only for a handle without a lock.
  bool Lock();
  // Waits at most `timeout`; false when it did not get the lock.
  bool TryLockFor(std::chrono::milliseconds timeout);
  // Owner thread only; false when the calling thread does not own the lock.
  bool Unlock();
  // How many threads wait for the lock (for tests and diagnostics).
  size_t WaiterCount() const;

  struct State;

 private:
  bool Acquire(const std::chrono::milliseconds* timeout);
  explicit NamedLock(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// Holds a lock for one scope.
class NamedLockGuard {
 public:
  explicit NamedLockGuard(NamedLock& lock) : lock_(lock) { held_ = lock_.Lock(); }
  ~NamedLockGuard() {
    if (held_) lock_.Unlock();
  }
  NamedLockGuard(const NamedLockGuard&) = delete;
  NamedLockGuard& operator=(const NamedLockGuard&) = delete;

 private:
  NamedLock& lock_;
  bool held_ = false;
};

}  // namespace platform
