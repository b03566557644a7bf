#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/thsingle_u.h"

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

}  // namespace
}  // namespace korvel
