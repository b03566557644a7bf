/*
 * Tests message passing between threads: named message ids, posts that queue until the owner calls
 * ProcessMessages, sends and calls that block their thread until the owner serves them, and what
 * happens when a target is destroyed with work still waiting. In these tests each target is made
 * on the test thread, and its handler and queued calls are shown to run there. Other threads that
 * send or call wait until the owner runs ServeUntil or ProcessMessages, and they wake it with Wake
 * or through the optional arrival hook.
 */
#include "platform/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

TEST(Messages, NamesKeepTheirIds) {
  const MessageId a = RegisterMessage("SX_SearchAvailableCOMPorts");
  const MessageId b = RegisterMessage("SX_SearchAvailableDevices");
  // Registered ids are 0xC000 or above, and the same name gives the same id on every call.
  EXPECT_GE(a, 0xC000u);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterMessage("SX_SearchAvailableCOMPorts"), a);
}

TEST(Messages, PostsQueueUntilTheOwnerProcessesThem) {
  std::vector<Message> seen;
  MessageTarget target([&](const Message& m) {
    seen.push_back(m);
    return 0;
  });
  std::thread poster([&] {
    EXPECT_TRUE(PostMessage(target.Id(), 0xC100, 1, 2));
    EXPECT_TRUE(PostMessage(target.Id(), 0xC100, 3, 65535));
  });
  poster.join();
  EXPECT_TRUE(seen.empty());  // nothing runs on the poster's thread
  // Returns how many messages it handled: both posts.
  EXPECT_EQ(target.ProcessMessages(), 2);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].wparam, 3u);
  EXPECT_EQ(seen[1].lparam, 65535);
  // A target id that names no target refuses the post.
  EXPECT_FALSE(PostMessage(987654321, 0xC100, 0, 0));
}

TEST(Messages, ZeroReachesEveryTarget) {
  int a = 0, b = 0;
  MessageTarget first([&](const Message&) {
    ++a;
    return 0;
  });
  MessageTarget second([&](const Message&) {
    ++b;
    return 0;
  });
  // kAllTargets gives one copy to each live target, each handled when its own owner processes.
  PostMessage(kAllTargets, 0xC101, 0, 0);
  first.ProcessMessages();
  second.ProcessMessages();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
}

TEST(Messages, SendBlocksUntilHandledOnTheOwnerThreadWhileItWaitsForAThread) {
  const auto owner = std::this_thread::get_id();
  std::atomic<bool> handledOnOwner{false};
  MessageTarget target([&](const Message& m) {
    handledOnOwner = std::this_thread::get_id() == owner;
    return static_cast<intptr_t>(m.wparam * 2);
  });
  std::atomic<bool> finished{false};
  intptr_t answer = 0;
  std::thread worker([&] {
    answer = SendMessage(target.Id(), 0xC102, 21, 0);
    finished = true;
    // Wake lets ServeUntil check its condition again, so the owner does not wait out the 10 s
    // after finished is set.
    target.Wake();
  });
  // The owner waits for the worker and serves its send meanwhile.
  EXPECT_TRUE(target.ServeUntil([&] { return finished.load(); }, 10s));
  worker.join();
  EXPECT_EQ(answer, 42);
  EXPECT_TRUE(handledOnOwner);
  EXPECT_EQ(SendMessage(target.Id(), 0xC102, 5, 0), 10);  // from the owner: direct call
}

TEST(Messages, SendToATargetThatGoesAwayReturns) {
  auto target = std::make_unique<MessageTarget>([](const Message&) { return 1; });
  const TargetId id = target->Id();
  // 0 is what the send returns when the target goes before handling it; the handler would have
  // returned 1.
  std::thread sender([&] { EXPECT_EQ(SendMessage(id, 0xC103, 0, 0), 0); });
  // The send waits in the queue when the target goes (bounded: 10 s).
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits until the send is queued, so the reset below finds it waiting instead of racing ahead of
  // it.
  while (target->WaitingSends() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(target->WaitingSends(), 1u);
  // Destroying the target releases the waiting sender.
  target.reset();
  sender.join();
}

TEST(Messages, CallsRunOnTheOwnerThreadWhileTheSenderWaits) {
  const auto owner = std::this_thread::get_id();
  MessageTarget target([](const Message&) { return 0; });
  std::atomic<bool> finished{false};
  bool ranOnOwner = false, invoked = false;
  std::thread worker([&] {
    invoked = InvokeOnOwner(target.Id(), [&] { ranOnOwner = std::this_thread::get_id() == owner; });
    finished = true;
    target.Wake();
  });
  EXPECT_TRUE(target.ServeUntil([&] { return finished.load(); }, 10s));
  worker.join();
  EXPECT_TRUE(invoked);
  EXPECT_TRUE(ranOnOwner);

  int direct = 0;
  EXPECT_TRUE(InvokeOnOwner(target.Id(), [&] { ++direct; }));  // the owner itself: at once
  EXPECT_EQ(direct, 1);
  // An unknown id and the broadcast id are both refused, and the function never runs.
  EXPECT_FALSE(InvokeOnOwner(987654321, [&] { ++direct; }));
  EXPECT_FALSE(InvokeOnOwner(kAllTargets, [&] { ++direct; }));
  EXPECT_EQ(direct, 1);
}

TEST(Messages, ACallQueuedForATargetThatGoesAwayDoesNotRun) {
  auto target = std::make_unique<MessageTarget>([](const Message&) { return 0; });
  const TargetId id = target->Id();
  std::atomic<bool> ran{false};
  // Starts true, so the false checked below shows the call returned false rather than never having
  // run.
  bool invoked = true;
  std::thread caller([&] { invoked = InvokeOnOwner(id, [&] { ran = true; }); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (target->WaitingSends() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(target->WaitingSends(), 1u);
  target.reset();
  caller.join();
  EXPECT_FALSE(invoked);
  EXPECT_FALSE(ran);
}

// An owner asleep in an event loop of its own learns of every post, send and call through the
// arrival hook, and serves them from that loop.
TEST(Messages, TheArrivalHookWakesAnOwnerThatSleepsElsewhere) {
  std::mutex mu;
  std::condition_variable loopWake;
  int arrivals = 0;
  std::vector<uintptr_t> handled;
  MessageTarget target(
      [&](const Message& m) {
        handled.push_back(m.wparam);
        return static_cast<intptr_t>(m.wparam + 1);
      },
      [&] {
        std::lock_guard l(mu);
        ++arrivals;
        loopWake.notify_all();
      });
  std::atomic<bool> finished{false};
  intptr_t answer = 0;
  bool called = false;
  std::thread worker([&] {
    PostMessage(target.Id(), 0xC104, 1, 0);
    // This send blocks the worker until the loop serves it, so the post before it is queued first
    // and the call after it comes later.
    answer = SendMessage(target.Id(), 0xC104, 2, 0);
    InvokeOnOwner(target.Id(), [&] { called = true; });
    std::lock_guard l(mu);
    finished = true;
    loopWake.notify_all();
  });
  // The "event loop": sleeps on its own condition, never in ServeUntil.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::unique_lock l(mu);
  while (!finished && std::chrono::steady_clock::now() < deadline) {
    // Wakes on any arrival or at the end; arrivals is reset before serving, so one that comes
    // during ProcessMessages wakes the next wait.
    loopWake.wait_until(l, deadline, [&] { return arrivals > 0 || finished.load(); });
    arrivals = 0;
    // mu is released while serving, because the hook and the worker's final step both take it.
    l.unlock();
    target.ProcessMessages();
    l.lock();
  }
  l.unlock();
  worker.join();
  std::sort(handled.begin(), handled.end());  // sends are served before posts
  EXPECT_EQ(handled, (std::vector<uintptr_t>{1, 2}));
  EXPECT_EQ(answer, 3);
  EXPECT_TRUE(called);
}
