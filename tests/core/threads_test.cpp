#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/thsingle_u.h"
#include "tree_owner.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(PageWorker, RunsEachJobAndRefusesOneWhileBusy) {
  TThreadSingle worker;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> runs{0};
  ASSERT_TRUE(worker.RunJob([&] {
    released.wait();
    ++runs;
  }));
  EXPECT_FALSE(worker.RunJob([&] { runs += 100; }));
  release.set_value();
  ASSERT_TRUE(worker.WaitIdle(30s));
  ASSERT_TRUE(worker.RunJob([&] { ++runs; }));
  ASSERT_TRUE(worker.WaitIdle(30s));
  EXPECT_EQ(runs, 2);
}

TEST(RunTimeFields, ReadersNeverSeeHalfWrittenTexts) {
  TChan chan("lock");
  const std::string a(200, 'a'), b(300, 'b');
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      chan.SetStateText(i % 2 ? a : b);
      chan.SetValue(i);
    }
  });
  for (int i = 0; i < 20000; ++i) {
    const ChanData d = chan.Snapshot();
    ASSERT_TRUE(d.StateText == a || d.StateText == b || d.StateText == "-");
    ASSERT_LE(d.ValueTime, d.NextPoll);
  }
  stop = true;
  writer.join();
}

TEST(TreeReading, PollingReadsAStableChildListWhileNodesAreAdded) {
  NetTree tree;
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      for (const auto& n : tree.Children(dev)) n->SetValueText(n->Caption());
    }
  });
  for (int i = 0; i < 500; ++i) {
    std::lock_guard l(tree.TreeLock);
    AddChannelNode(tree, dev);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(tree.ChildCount(dev), 500u);
}


// A polling thread's value texts wait for the display lock together: gathering them never
// waits, the flush takes the lock once and sets them all; a text held kMaxHoldMs is set with
// the next one even without a flush.
TEST(ValueTexts, ABatchTakesTheDisplayLockOnceForAllItsTexts) {
  NetTree tree;
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  TreeNode* a = AddChannelNode(tree, dev);
  TreeNode* b = AddChannelNode(tree, dev);
  std::promise<void> held, release;
  std::thread display([&] {
    platform::NamedLockGuard lock(tree.DisplayLock());
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  {
    ValueTextBatch texts;
    texts.Set(a, "1.5");
    texts.Set(b, "2.5");
    EXPECT_EQ(texts.Pending(), 2u);
    auto flushed = std::async(std::launch::async, [&] { texts.Flush(); });
    EXPECT_EQ(flushed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(a->ValueText(), "");
    release.set_value();
    flushed.wait();
    EXPECT_EQ(a->ValueText(), "1.5");
    EXPECT_EQ(b->ValueText(), "2.5");
    display.join();

    texts.Set(a, "3");
    std::this_thread::sleep_for(std::chrono::milliseconds(ValueTextBatch::kMaxHoldMs));
    texts.Set(b, "4");
    EXPECT_EQ(texts.Pending(), 0u);
    EXPECT_EQ(b->ValueText(), "4");
    texts.Set(a, "5");
  }
  EXPECT_EQ(a->ValueText(), "5");  // the batch sets what it holds when it goes
}

// Every kind of structural change a page worker makes runs on the owner thread: the worker
// waits, the owner's observers see each change with the child count that matches it.
TEST(TreeOwner, AWorkersStructuralChangesRunOnTheOwnerThread) {
  NetTree tree;
  StructureWatch watch(tree);
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  const int before = watch.notices;
  std::thread::id worker;
  bool batchOnOwner = false;
  ASSERT_TRUE(RunAsPageWorker(tree, [&] {
    worker = std::this_thread::get_id();
    TreeNode* chan = AddChannelNode(tree, dev);
    ASSERT_NE(chan, nullptr);
    ASSERT_NE(tree.AddSibling(chan), nullptr);
    tree.Delete(chan);
    tree.RunOnOwner([&] {
      batchOnOwner = std::this_thread::get_id() != worker;
      for (int i = 0; i < 3; ++i) AddChannelNode(tree, dev);
    });
    EXPECT_EQ(tree.ChildCount(dev), 4u);  // the worker sees its changes made when it goes on
    tree.DeleteChildren(dev);
    EXPECT_EQ(tree.Clear().size(), 3u);
  }));
  EXPECT_TRUE(batchOnOwner);
  EXPECT_EQ(watch.notices - before, 2 * (2 + 1 + 3 + 4) + 2);
  EXPECT_EQ(watch.elsewhere, 0);
  EXPECT_EQ(watch.countMismatches, 0);
}

TEST(TreeOwner, WithoutAnOwnerOrOnceItHasGoneTheCallerMakesTheChange) {
  NetTree tree;
  std::thread::id ranOn;
  const auto addFromAThread = [&] {
    std::thread t([&] {
      tree.RunOnOwner([&] { ranOn = std::this_thread::get_id(); });
      EXPECT_NE(tree.AddChild(nullptr), nullptr);
    });
    const std::thread::id id = t.get_id();
    t.join();
    return id;
  };
  EXPECT_EQ(addFromAThread(), ranOn);
  platform::TargetId gone = 0;
  {
    platform::MessageTarget owner([](const platform::Message&) { return intptr_t{0}; });
    gone = owner.Id();
  }
  tree.SetOwner(gone);
  EXPECT_EQ(addFromAThread(), ranOn);
  EXPECT_EQ(tree.ChildCount(nullptr), 2u);
}

// A window may go while polling threads write value texts: once RemoveObserver returned, the
// observer is never called again.
TEST(TreeOwner, ARemovedObserverIsNotCalledAgain) {
  NetTree tree;
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  for (int i = 0; i < 8; ++i) AddChannelNode(tree, dev);
  struct Counting : TreeObserver {
    std::atomic<bool> registered{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    // Busy for a while before it looks, as a window's observer is: a call that began before
    // the removal must end before RemoveObserver returns.
    void NodeChanged(TreeNode*, NodeRole) override {
      ++calls;
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
      while (std::chrono::steady_clock::now() < until) {
      }
      if (!registered) ++lateCalls;
    }
  } observer;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      for (const auto& n : tree.Children(dev)) n->SetValueText("1.5");
    }
  });
  for (int i = 0; i < 200; ++i) {
    observer.registered = true;
    const int calls = observer.calls;
    tree.AddObserver(&observer);
    while (observer.calls == calls) std::this_thread::yield();  // a call is under way
    tree.RemoveObserver(&observer);
    observer.registered = false;
  }
  stop = true;
  writer.join();
  EXPECT_EQ(observer.lateCalls, 0);
}

}  // namespace
}  // namespace korvel
