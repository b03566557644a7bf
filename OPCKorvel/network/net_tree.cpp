#include "net_tree.h"

#include <algorithm>

namespace korvel {

std::shared_ptr<TNetObject> TreeNode::Data() const {
  std::lock_guard l(mu_);
  return data_;
}
std::string TreeNode::Caption() const {
  std::lock_guard l(mu_);
  return caption_;
}
// The node's own lock is enough to read a whole text: the writer swaps it under that lock
// too. A view reads a text for every cell it paints; waiting in the display lock's queue
// behind every polling thread for each of them would stall the window.
std::string TreeNode::ValueText() const {
  std::lock_guard l(mu_);
  return valueText_;
}
int TreeNode::ImageIndex() const {
  std::lock_guard l(mu_);
  return imageIndex_;
}
CheckKind TreeNode::CheckBoxKind() const {
  std::lock_guard l(mu_);
  return checkKind_;
}
uint8_t TreeNode::CheckState() const {
  std::lock_guard l(mu_);
  return checkState_;
}
bool TreeNode::Expanded() const {
  std::lock_guard l(mu_);
  return expanded_;
}

void TreeNode::Changed(NodeRole role) {
  if (tree_) tree_->Notify([&](TreeObserver* o) { o->NodeChanged(this, role); });
}

void TreeNode::SetCaption(std::string_view text) {
  {
    std::lock_guard l(mu_);
    caption_ = std::string(text);
  }
  Changed(NodeRole::kCaption);
}
// The display lock is held for the swap alone; the copy is made before and the old text freed
// after. Polling sets its texts through a ValueTextBatch instead, many under one hold.
void TreeNode::SetValueText(std::string_view text) {
  std::string replaced(text);
  if (tree_) {
    platform::NamedLockGuard display(tree_->DisplayLock());
    std::lock_guard l(mu_);
    valueText_.swap(replaced);
  } else {
    std::lock_guard l(mu_);
    valueText_.swap(replaced);
  }
  Changed(NodeRole::kValueText);
}

void ValueTextBatch::Set(TreeNode* node, std::string text) {
  if (!node) return;
  if (!node->tree_) {
    node->SetValueText(text);
    return;
  }
  if (!texts_.empty() && texts_.front().first->tree_ != node->tree_) Flush();
  const auto now = std::chrono::steady_clock::now();
  if (texts_.empty()) oldest_ = now;
  texts_.emplace_back(node, std::move(text));
  if (now - oldest_ >= std::chrono::milliseconds(kMaxHoldMs)) Flush();
}

// Nodes of one pass share one tree. The display lock is held for the swaps alone: the old
// texts are freed and the observers told after it.
void ValueTextBatch::Flush() {
  if (texts_.empty()) return;
  {
    platform::NamedLockGuard display(texts_.front().first->tree_->DisplayLock());
    for (auto& [node, text] : texts_) {
      std::lock_guard l(node->mu_);
      node->valueText_.swap(text);
    }
  }
  for (auto& [node, text] : texts_) node->Changed(NodeRole::kValueText);
  texts_.clear();
}


void TreeNode::SetImageIndex(int index) {
  {
    std::lock_guard l(mu_);
    imageIndex_ = index;
  }
  Changed(NodeRole::kImage);
}
void TreeNode::SetCheckBoxKind(CheckKind kind) {
  {
    std::lock_guard l(mu_);
    checkKind_ = kind;
  }
  Changed(NodeRole::kCheck);
}
void TreeNode::SetCheckState(uint8_t state) {
  {
    std::lock_guard l(mu_);
    checkState_ = state;
  }
  Changed(NodeRole::kCheck);
}
void TreeNode::SetExpanded(bool on) {
  {
    std::lock_guard l(mu_);
    expanded_ = on;
  }
  Changed(NodeRole::kExpanded);
}
void TreeNode::SetData(std::shared_ptr<TNetObject> data) {
  std::lock_guard l(mu_);
  data_ = std::move(data);
}

NetTree::NetTree() : displayLock_(platform::NamedLock::Open("TreeSync")) {}

NetTree::~NetTree() {
  // Nodes may outlive the tree in a holder's copy; cut their way back to it.
  for (const auto& node : DepthFirst()) {
    node->tree_ = nullptr;
    node->parent_ = nullptr;
  }
}

// Polling threads notify after every value text: the lock is held to pick the list, not
// while observers run, so notices of different threads run side by side.
template <class F>
void NetTree::Notify(F f) {
  std::shared_ptr<ObserverList> list;
  {
    std::lock_guard l(observersMu_);
    if (observers_->observers.empty()) return;
    list = observers_;
    ++list->notifying;
  }
  for (TreeObserver* o : list->observers) f(o);
  std::lock_guard l(observersMu_);
  if (--list->notifying == 0) observersIdle_.notify_all();
}

void NetTree::AddObserver(TreeObserver* observer) {
  std::lock_guard l(observersMu_);
  auto list = std::make_shared<ObserverList>();
  list->observers = observers_->observers;
  list->observers.push_back(observer);
  observers_ = std::move(list);
}

void NetTree::RemoveObserver(TreeObserver* observer) {
  std::unique_lock l(observersMu_);
  const std::shared_ptr<ObserverList> old = observers_;
  auto list = std::make_shared<ObserverList>();
  list->observers = old->observers;
  list->observers.erase(std::remove(list->observers.begin(), list->observers.end(), observer),
                        list->observers.end());
  observers_ = std::move(list);
  observersIdle_.wait(l, [&] { return old->notifying == 0; });
}

std::vector<std::shared_ptr<TreeNode>>& NetTree::ListOf(TreeNode* parent) {
  return parent ? parent->children_ : roots_;
}

std::vector<std::shared_ptr<TreeNode>> NetTree::Children(const TreeNode* parent) const {
  std::shared_lock l(structure_);
  return parent ? parent->children_ : roots_;
}

size_t NetTree::ChildCount(const TreeNode* parent) const {
  std::shared_lock l(structure_);
  return parent ? parent->children_.size() : roots_.size();
}

std::shared_ptr<TreeNode> NetTree::Child(const TreeNode* parent, size_t row) const {
  std::shared_lock l(structure_);
  const auto& list = parent ? parent->children_ : roots_;
  return row < list.size() ? list[row] : nullptr;
}

int NetTree::IndexOf(const TreeNode* node) const {
  if (!node || node->tree_ != this) return -1;
  std::shared_lock l(structure_);
  const auto& list = node->parent_ ? node->parent_->children_ : roots_;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].get() == node) return static_cast<int>(i);
  }
  return -1;
}

size_t NetTree::Count() const {
  std::shared_lock l(structure_);
  return count_;
}

void NetTree::Collect(const TreeNode* parent, std::vector<std::shared_ptr<TreeNode>>* out) const {
  // Iterative, so a deep or huge tree cannot exhaust the stack.
  std::vector<std::pair<const std::vector<std::shared_ptr<TreeNode>>*, size_t>> stack;
  stack.emplace_back(parent ? &parent->children_ : &roots_, 0);
  while (!stack.empty()) {
    auto& [list, i] = stack.back();
    if (i == list->size()) {
      stack.pop_back();
      continue;
    }
    const auto& node = (*list)[i++];
    out->push_back(node);
    if (!node->children_.empty()) stack.emplace_back(&node->children_, 0);
  }
}

std::vector<std::shared_ptr<TreeNode>> NetTree::DepthFirst() const {
  std::shared_lock l(structure_);
  std::vector<std::shared_ptr<TreeNode>> out;
  out.reserve(count_);
  Collect(nullptr, &out);
  return out;
}

std::vector<std::shared_ptr<TreeNode>> NetTree::NodesOfLevel(int level) const {
  std::vector<std::shared_ptr<TreeNode>> out;
  for (auto& n : DepthFirst()) {
    if (n->Level() == level) out.push_back(std::move(n));
  }
  return out;
}

void NetTree::RunOnOwner(const std::function<void()>& edit) {
  const platform::TargetId owner = owner_;
  if (owner == 0 || !platform::InvokeOnOwner(owner, edit)) edit();
}

TreeNode* NetTree::AddChild(TreeNode* parent) {
  TreeNode* added = nullptr;
  RunOnOwner([&] { added = AddChildHere(parent); });
  return added;
}

TreeNode* NetTree::AddChildHere(TreeNode* parent) {
  if (parent && parent->tree_ != this) return nullptr;
  const int row = static_cast<int>(ChildCount(parent));
  Notify([&](TreeObserver* o) { o->NodeInserting(parent, row); });
  auto node = std::shared_ptr<TreeNode>(new TreeNode(this, parent, parent ? parent->level_ + 1 : 0));
  {
    std::unique_lock l(structure_);
    ListOf(parent).push_back(node);
    ++count_;
  }
  Notify([&](TreeObserver* o) { o->NodeInserted(parent, row); });
  return node.get();
}

TreeNode* NetTree::AddSibling(TreeNode* node) {
  if (!node || node->tree_ != this) return nullptr;
  return AddChild(node->parent_);
}

void NetTree::Delete(TreeNode* node) {
  RunOnOwner([&] { DeleteHere(node); });
}

void NetTree::DeleteHere(TreeNode* node) {
  if (!node || node->tree_ != this) return;
  const int row = IndexOf(node);
  if (row < 0) return;
  TreeNode* parent = node->parent_;
  const int level = node->level_;
  Notify([&](TreeObserver* o) { o->NodeRemoving(parent, row); });
  std::shared_ptr<TreeNode> keep;  // released after the lock, with the subtree
  {
    std::unique_lock l(structure_);
    auto& list = ListOf(parent);
    keep = list[static_cast<size_t>(row)];
    std::vector<std::shared_ptr<TreeNode>> subtree;
    Collect(node, &subtree);
    count_ -= subtree.size() + 1;
    node->attached_ = false;
    for (const auto& n : subtree) n->attached_ = false;
    list.erase(list.begin() + row);
  }
  Notify([&](TreeObserver* o) { o->NodeRemoved(parent, row, level); });
}

void NetTree::DeleteChildren(TreeNode* node) {
  RunOnOwner([&] {
    while (ChildCount(node) > 0) DeleteHere(Child(node, ChildCount(node) - 1).get());
  });
}

std::vector<std::shared_ptr<TreeNode>> NetTree::Clear() {
  std::vector<std::shared_ptr<TreeNode>> all;
  RunOnOwner([&] { all = ClearHere(); });
  return all;
}

std::vector<std::shared_ptr<TreeNode>> NetTree::ClearHere() {
  Notify([](TreeObserver* o) { o->TreeResetting(); });
  std::vector<std::shared_ptr<TreeNode>> all;
  {
    std::unique_lock l(structure_);
    Collect(nullptr, &all);
    for (const auto& n : all) n->attached_ = false;
    roots_.clear();
    count_ = 0;
  }
  Notify([](TreeObserver* o) { o->TreeReset(); });
  return all;
}

}  // namespace korvel

