/*
 * Tests platform::NamedLock, a lock shared by every handle opened under the same name. The lock is
 * reentrant for the owning thread, passes to waiters in arrival order, supports timed attempts,
 * and fails quietly on an empty handle. WaitFor spins for up to 30 seconds until a condition such
 * as a waiter count holds, so tests can order threads without sleeping.
 */
#include "platform/named_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(NamedLock, SameNameIsOneLockAndOwnerMayTakeItAgain) {
  auto a = platform::NamedLock::Open("nl-same");
  auto b = platform::NamedLock::Open("nl-same");
  ASSERT_TRUE(a.Lock());
  ASSERT_TRUE(b.Lock());  // same owner thread
  std::atomic<bool> got{false};
  // Another thread cannot take a lock held by this one, even when it waits 50 ms.
  std::thread other([&] { got = b.TryLockFor(50ms); });
  other.join();
  EXPECT_FALSE(got);
  // Two Lock calls need two Unlock calls; a third returns false because the thread no longer owns
  // the lock.
  EXPECT_TRUE(a.Unlock());
  EXPECT_TRUE(a.Unlock());
  EXPECT_FALSE(a.Unlock());  // not owned any more
  std::thread again([&] {
    got = b.TryLockFor(5s);
    b.Unlock();
  });
  again.join();
  EXPECT_TRUE(got);
}

TEST(NamedLock, ReleaseHandsTheLockToTheWaiterBeforeTheReleaserRelocks) {
  auto lock = platform::NamedLock::Open("nl-handover");
  ASSERT_TRUE(lock.Lock());
  std::vector<int> order;
  std::mutex orderMu;
  std::thread waiter([&] {
    auto mine = platform::NamedLock::Open("nl-handover");
    mine.Lock();
    {
      std::lock_guard l(orderMu);
      order.push_back(2);
    }
    mine.Unlock();
  });
  // Waits until the other thread has queued, so the release must hand the lock to it.
  ASSERT_TRUE(WaitFor([&] { return lock.WaiterCount() == 1; }));
  lock.Unlock();
  lock.Lock();  // a polling thread's next pass: must queue behind the waiter
  {
    std::lock_guard l(orderMu);
    order.push_back(1);
  }
  lock.Unlock();
  waiter.join();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(NamedLock, WaitersAreServedInArrivalOrder) {
  auto lock = platform::NamedLock::Open("nl-fifo");
  lock.Lock();
  std::vector<int> order;
  std::mutex orderMu;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Start each waiter only after the previous one queued.
    threads.emplace_back([&, i] {
      auto mine = platform::NamedLock::Open("nl-fifo");
      mine.Lock();
      {
        std::lock_guard l(orderMu);
        order.push_back(i);
      }
      mine.Unlock();
    });
    ASSERT_TRUE(WaitFor([&] { return lock.WaiterCount() == static_cast<size_t>(i + 1); }));
  }
  lock.Unlock();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Many threads taking the lock briefly, as polling threads take "TreeSync" after every poll,
// some of them giving up after a time-out: never two owners at once, and every Lock returns.
TEST(NamedLock, ManyShortHoldersWithTimeOutsNeverOverlap) {
  constexpr int kThreads = 16, kRounds = 2000;
  std::atomic<int> inside{0}, overlaps{0}, gaveUp{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto mine = platform::NamedLock::Open("nl-many");
      for (int i = 0; i < kRounds; ++i) {
        // Every fourth thread only tries, with a zero time-out, so failed attempts are mixed in
        // among blocking ones.
        const bool got = t % 4 == 0 ? mine.TryLockFor(0ms) : mine.Lock();
        if (!got) {
          ++gaveUp;
          continue;
        }
        // Counts any moment at which another thread is already inside.
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
        EXPECT_TRUE(mine.Unlock());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Timed-out attempts must leave no waiter entry behind.
  EXPECT_EQ(platform::NamedLock::Open("nl-many").WaiterCount(), 0u);
}

TEST(NamedLock, EmptyHandleFailsQuietly) {
  platform::NamedLock none;
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(none.Lock());
  EXPECT_FALSE(none.Unlock());
}

}  // namespace
