// The network tree, the data behind the editor's tree view: nodes in order, each with its
// level, its object, caption, value-column text, image, check box and expanded flag.
//
// Threads: the structure is changed by the window thread and by page workers, both under
// `TreeLock`; polling threads read it (Children() hands out a copy of a child list, and
// nodes are shared, so a pass walks a stable list). Node attributes are guarded per node;
// the value text additionally under the display lock "TreeSync" as the polling code writes
// it. Observers are called on the thread that made the change; a Qt model forwards them to
// its own thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "network/net_u.h"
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
  std::string ValueText() const;  // under the display lock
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
  void Collect(const TreeNode* parent, std::vector<std::shared_ptr<TreeNode>>* out) const;
  std::vector<std::shared_ptr<TreeNode>>& ListOf(TreeNode* parent);

  mutable std::shared_mutex structure_;
  std::vector<std::shared_ptr<TreeNode>> roots_;
  size_t count_ = 0;
  // Held shared while observers are called, so that an observer once removed is never
  // called again (a polling thread may be notifying while a window goes).
  mutable std::shared_mutex observersMu_;
  std::vector<TreeObserver*> observers_;
  platform::NamedLock displayLock_;
};

}  // namespace korvel
