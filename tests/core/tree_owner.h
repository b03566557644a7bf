// The tree owned by the test's thread while a page worker changes it: where each structural
// notice arrives, and whether the child count agrees with it there.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "network/net_tree.h"
#include "network/thsingle_u.h"
#include "platform/messages.h"

namespace korvel {

class StructureWatch : public TreeObserver {
 public:
  explicit StructureWatch(NetTree& tree) : tree_(tree) { tree_.AddObserver(this); }
  ~StructureWatch() override { tree_.RemoveObserver(this); }

  std::atomic<int> notices{0};          // structural notices seen
  std::atomic<int> elsewhere{0};        // of them, on another thread than the watch's
  std::atomic<int> countMismatches{0};  // a child count that disagreed with the notice

  void NodeInserting(TreeNode* parent, int row) override { Saw(tree_.ChildCount(parent) == size_t(row)); }
  void NodeInserted(TreeNode* parent, int row) override { Saw(tree_.ChildCount(parent) == size_t(row) + 1); }
  void NodeRemoving(TreeNode* parent, int row) override { Saw(tree_.ChildCount(parent) > size_t(row)); }
  void NodeRemoved(TreeNode*, int, int) override { Saw(true); }
  void TreeResetting() override { Saw(true); }
  void TreeReset() override { Saw(tree_.ChildCount(nullptr) == 0); }

 private:
  void Saw(bool countAgrees) {
    ++notices;
    if (std::this_thread::get_id() != thread_) ++elsewhere;
    if (!countAgrees) ++countMismatches;
  }

  NetTree& tree_;
  std::thread::id thread_ = std::this_thread::get_id();
};

// Runs `job` on a page worker while this thread owns the tree and serves the worker's
// hand-overs; false when the job did not end within a minute.
inline bool RunAsPageWorker(NetTree& tree, const std::function<void()>& job) {
  platform::MessageTarget owner([](const platform::Message&) { return intptr_t{0}; });
  tree.SetOwner(owner.Id());
  std::atomic<bool> done{false};
  TThreadSingle worker;
  worker.RunJob([&] {
    job();
    done = true;
    owner.Wake();
  });
  const bool ended = owner.ServeUntil([&] { return done.load(); }, std::chrono::seconds(60));
  worker.WaitIdle(std::chrono::seconds(60));
  tree.SetOwner(0);
  return ended;
}

}  // namespace korvel
