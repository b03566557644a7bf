// The network tree, the data behind the editor's tree view: nodes in order, each with its
// level, its object, caption, value-column text, image, check box and expanded flag.
//
// Threads: the structure (add, delete, clear) belongs to one owner thread, the thread of the
// owner's message target: the GUI thread when windows exist, the main thread without them.
// A page worker that changes the structure hands the change to the owner and waits, as it
// waits for its notifications, so structural notices reach observers on the owner thread,
// in order, and a model there never sees a child count change before its notice. Edits from
// the window thread and the page workers are serialised by `TreeLock`. Polling threads read
// the structure (Children() hands out a copy of a child list, and nodes are shared, so a pass
// walks a stable list). Node attributes are guarded per node and noticed on the thread that
// set them; the value text, which polling threads write, is also written under the display
// lock "TreeSync" (readers need only the node's lock).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "network/net_u.h"
#include "platform/messages.h"
#include "platform/named_lock.h"

namespace korvel {

class NetTree;

enum class CheckKind { kNone, kTwoState, kThreeState };
enum class NodeRole { kCaption, kValueText, kImage, kCheck, kExpanded };

class TreeNode : public std::enable_shared_from_this<TreeNode> {
 public:
  int Level() const { return level_; }
  // False once the node was deleted or the tree cleared; a holder of a removed node (a
  // polling pass, a queued view update) checks it before it looks for the node in the tree.
  bool Attached() const { return attached_; }
  TreeNode* Parent() const { return parent_; }
  NetTree* Tree() const { return tree_; }

  std::shared_ptr<TNetObject> Data() const;
  template <class T>
  std::shared_ptr<T> DataAs() const {
    return std::dynamic_pointer_cast<T>(Data());
  }

  std::string Caption() const;
  std::string ValueText() const;
  int ImageIndex() const;
  CheckKind CheckBoxKind() const;
  uint8_t CheckState() const;
  bool Expanded() const;

  void SetCaption(std::string_view text);
  void SetValueText(std::string_view text);  // takes the display lock
  void SetImageIndex(int index);
  void SetCheckBoxKind(CheckKind kind);
  void SetCheckState(uint8_t state);
  void SetExpanded(bool on);
  void SetData(std::shared_ptr<TNetObject> data);

 private:
  friend class NetTree;
  friend class ValueTextBatch;
  TreeNode(NetTree* tree, TreeNode* parent, int level) : tree_(tree), parent_(parent), level_(level) {}
  void Changed(NodeRole role);

  NetTree* tree_;
  TreeNode* parent_;
  int level_;
  std::vector<std::shared_ptr<TreeNode>> children_;  // guarded by the tree's structure lock
  std::atomic<bool> attached_{true};

  mutable std::mutex mu_;
  std::shared_ptr<TNetObject> data_;
  std::string caption_;
  std::string valueText_;
  int imageIndex_ = -1;
  CheckKind checkKind_ = CheckKind::kNone;
  uint8_t checkState_ = 0;
  bool expanded_ = false;
};

// Value texts one polling thread sets together, under one acquisition of the display lock.
// The lock hands itself over first in, first out: with one acquisition per poll, each of tens
// of polling threads waited in the queue for every other one to be scheduled, and the line
// rate fell with the number of lines. A pass gathers the texts of an instrument's channels
// and sets them when the instrument is done, or earlier once the oldest has waited
// kMaxHoldMs, so a silent instrument does not hold its neighbours' texts back.
// Owned by one thread; the caller keeps the nodes alive until Flush (a pass holds the child
// lists it walks).
class ValueTextBatch {
 public:
  static constexpr int kMaxHoldMs = 100;

  ValueTextBatch() = default;
  ~ValueTextBatch() { Flush(); }
  ValueTextBatch(const ValueTextBatch&) = delete;
  ValueTextBatch& operator=(const ValueTextBatch&) = delete;

  void Set(TreeNode* node, std::string text);
  void Flush();
  size_t Pending() const { return texts_.size(); }

 private:
  std::vector<std::pair<TreeNode*, std::string>> texts_;
  std::chrono::steady_clock::time_point oldest_;
};

class TreeObserver {
 public:
  virtual ~TreeObserver() = default;
  virtual void NodeInserting(TreeNode* /*parent*/, int /*row*/) {}
  virtual void NodeInserted(TreeNode* /*parent*/, int /*row*/) {}
  virtual void NodeRemoving(TreeNode* /*parent*/, int /*row*/) {}
  // `level` of the node removed; the node is gone from its parent.
  virtual void NodeRemoved(TreeNode* /*parent*/, int /*row*/, int /*level*/) {}
  virtual void NodeChanged(TreeNode* /*node*/, NodeRole /*role*/) {}
  virtual void TreeResetting() {}
  virtual void TreeReset() {}
};

class NetTree {
 public:
  NetTree();
  ~NetTree();
  NetTree(const NetTree&) = delete;
  NetTree& operator=(const NetTree&) = delete;

  // The editor's lock over tree edits (window thread and page workers). Lock order: TreeLock,
  // then a port lock.
  std::recursive_mutex TreeLock;

  // Children of `parent` in order (roots for nullptr), as a copy.
  std::vector<std::shared_ptr<TreeNode>> Children(const TreeNode* parent) const;
  size_t ChildCount(const TreeNode* parent) const;
  std::shared_ptr<TreeNode> Child(const TreeNode* parent, size_t row) const;
  int IndexOf(const TreeNode* node) const;  // -1 when not in the tree
  size_t Count() const;                      // all nodes
  // Every node in depth-first order (a node before its children).
  std::vector<std::shared_ptr<TreeNode>> DepthFirst() const;
  std::vector<std::shared_ptr<TreeNode>> NodesOfLevel(int level) const;

  // The owner of the structure: its thread runs every add, delete and clear; the caller
  // on another thread waits until it ran. 0 (the default): the caller's thread runs it. An
  // owner that has gone counts as none. The owner must not wait for a thread that is
  // handing it a change without serving its target meanwhile, and must not itself wait for
  // `TreeLock` while a worker holds it (the editor disables such commands while a page
  // worker runs).
  void SetOwner(platform::TargetId owner) { owner_ = owner; }
  platform::TargetId Owner() const { return owner_; }
  // Runs `edit` on the owner thread and returns when it ran; a worker hands a batch of
  // changes over in one go this way. `edit` must not take `TreeLock`: the worker that hands
  // it over may hold it.
  void RunOnOwner(const std::function<void()>& edit);

  // A new last child of `parent` (a root for nullptr); its level is the parent's + 1.
  TreeNode* AddChild(TreeNode* parent);
  // A new last sibling of `node`.
  TreeNode* AddSibling(TreeNode* node);
  // Removes the node with its subtree; objects are not touched (the node's holders decide).
  void Delete(TreeNode* node);
  void DeleteChildren(TreeNode* node);
  // Removes every node; returns them so that the caller decides their objects' fate.
  std::vector<std::shared_ptr<TreeNode>> Clear();

  // An observer must not add or remove observers from inside a notice. After
  // RemoveObserver returns the observer is not called again.
  void AddObserver(TreeObserver* observer);
  void RemoveObserver(TreeObserver* observer);

  // The display lock "TreeSync" of this process.
  platform::NamedLock& DisplayLock() { return displayLock_; }

 private:
  friend class TreeNode;
  template <class F>
  void Notify(F f);
  TreeNode* AddChildHere(TreeNode* parent);
  void DeleteHere(TreeNode* node);
  std::vector<std::shared_ptr<TreeNode>> ClearHere();
  void Collect(const TreeNode* parent, std::vector<std::shared_ptr<TreeNode>>* out) const;
  std::vector<std::shared_ptr<TreeNode>>& ListOf(TreeNode* parent);

  std::atomic<platform::TargetId> owner_{0};
  mutable std::shared_mutex structure_;
  std::vector<std::shared_ptr<TreeNode>> roots_;
  size_t count_ = 0;
  // The observers as one list per generation: a notice counts itself on the list it calls,
  // and RemoveObserver puts a new list in place and waits for the old one's notices to end,
  // so a removed observer is never called again and new notices never wait for a removal.
  struct ObserverList {
    std::vector<TreeObserver*> observers;
    int notifying = 0;  // guarded by observersMu_
  };
  std::mutex observersMu_;
  std::condition_variable observersIdle_;
  std::shared_ptr<ObserverList> observers_ = std::make_shared<ObserverList>();
  platform::NamedLock displayLock_;
};

}  // namespace korvel
