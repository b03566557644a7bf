/*
 * Adapts a NetTree to Qt's item model. Each index carries its TreeNode as the internal pointer,
 * and rows come from the tree's IndexOf, Child and ChildCount, with nullptr standing for the
 * invisible root. As the tree's observer, the model brackets every insert, removal and reset with
 * Qt's begin/end calls, and records the levels of the nodes going so that nodeRemoved fires only
 * after the views have caught up. Attribute changes made on the GUI thread emit dataChanged at
 * once. Value texts, and changes from other threads, go into a mutex-guarded dirty map that a
 * single-shot timer drains, emitting one dataChanged per run of adjacent rows under each parent.
 */
#include "net_tree_model.h"

#include <QMetaObject>
#include <QThread>

using korvel::NodeRole;
using korvel::TreeNode;

namespace {

// The tree stores 0 unchecked, 1 checked, 2 grayed.
Qt::CheckState ToQt(uint8_t state) {
  // Any value other than 0 and 2 falls through to Checked.
  switch (state) {
    case 0: return Qt::Unchecked;
    case 2: return Qt::PartiallyChecked;
    default: return Qt::Checked;
  }
}

// Inverse of ToQt: every Qt state except Unchecked and PartiallyChecked is stored as 1.
uint8_t FromQt(Qt::CheckState state) {
  switch (state) {
    case Qt::Unchecked: return 0;
    case Qt::PartiallyChecked: return 2;
    default: return 1;
  }
}

}  // namespace

NetTreeModel::NetTreeModel(korvel::NetTree& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  // Single-shot, and MarkDirty starts it only for the first change after a flush, so later changes
  // never push the flush further back: a value text waits at most about kValueFlushMs.
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kValueFlushMs);
  connect(&flushTimer_, &QTimer::timeout, this, &NetTreeModel::FlushValueTexts);
  // From here on every tree change reaches this model; the destructor deregisters it.
  tree_.AddObserver(this);
}

NetTreeModel::~NetTreeModel() { tree_.RemoveObserver(this); }

TreeNode* NetTreeModel::NodeAt(const QModelIndex& index) const {
  // The root index maps to nullptr, which this model passes to the tree as the parent of top-level
  // nodes.
  return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : nullptr;
}

QModelIndex NetTreeModel::IndexOf(const TreeNode* node, int column) const {
  if (!node) return {};
  const int row = tree_.IndexOf(node);
  // A node the tree cannot place, such as one already detached, gets no index.
  if (row < 0) return {};
  // createIndex keeps a non-const void pointer; the index does not own the node and is valid only
  // while the node stays in the tree.
  return createIndex(row, column, const_cast<TreeNode*>(node));
}

QModelIndex NetTreeModel::index(int row, int column, const QModelIndex& parent) const {
  // hasIndex checks the row and column against rowCount and columnCount before the tree is asked.
  if (!hasIndex(row, column, parent)) return {};
  const auto child = tree_.Child(NodeAt(parent), static_cast<size_t>(row));
  return child ? createIndex(row, column, child.get()) : QModelIndex();
}

QModelIndex NetTreeModel::parent(const QModelIndex& child) const {
  const TreeNode* node = NodeAt(child);
  // A null parent gives the invalid index, which Qt reads as the root.
  return node ? IndexOf(node->Parent()) : QModelIndex();
}

int NetTreeModel::rowCount(const QModelIndex& parent) const {
  // Following Qt convention, only column 0 has children.
  if (parent.column() > 0) return 0;
  return static_cast<int>(tree_.ChildCount(NodeAt(parent)));
}

int NetTreeModel::columnCount(const QModelIndex&) const { return 2; }

QVariant NetTreeModel::data(const QModelIndex& index, int role) const {
  const TreeNode* node = NodeAt(index);
  if (!node) return {};
  // The value column carries display text only: no image and no check box.
  if (index.column() == kValueColumn) {
    return role == Qt::DisplayRole ? QVariant(QString::fromStdString(node->ValueText())) : QVariant();
  }
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(node->Caption());
    case Qt::DecorationRole: {
      const int image = node->ImageIndex();
      // An empty image list, as when images are switched off, puts every index out of range, so no
      // icon is shown.
      if (image >= 0 && image < images_.size()) return images_[image];
      return {};
    }
    case Qt::CheckStateRole:
      if (node->CheckBoxKind() == korvel::CheckKind::kNone) return {};
      return static_cast<int>(ToQt(node->CheckState()));
    default:
      return {};
  }
}

bool NetTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TreeNode* node = NodeAt(index);
  if (!node || role != Qt::CheckStateRole || index.column() != kTreeColumn ||
      node->CheckBoxKind() == korvel::CheckKind::kNone) {
    return false;
  }
  // This is the state the view cycled to, not necessarily what ends up stored.
  const auto clicked = static_cast<Qt::CheckState>(value.toInt());
  if (checkHandler_) {
    // With a handler installed, the node is left alone here. The view shows whatever the node
    // holds once NodeChanged reports it.
    checkHandler_(node, clicked);
  } else {
    node->SetCheckState(FromQt(clicked));
  }
  return true;
}

Qt::ItemFlags NetTreeModel::flags(const QModelIndex& index) const {
  const TreeNode* node = NodeAt(index);
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Cells in the value column are selectable but never checkable.
  if (index.column() != kTreeColumn) return f;
  switch (node->CheckBoxKind()) {
    case korvel::CheckKind::kNone: break;
    case korvel::CheckKind::kTwoState: f |= Qt::ItemIsUserCheckable; break;
    case korvel::CheckKind::kThreeState: f |= Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate; break;
  }
  return f;
}

QVariant NetTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kTreeColumn) return QStringLiteral("Дерево сети");
  if (section == kValueColumn) return QStringLiteral("Значение");
  return {};
}

void NetTreeModel::SetImages(QList<QIcon> images) {
  images_ = std::move(images);
  // Images are looked up by index, so any row may now show another icon.
  EmitForEveryRow(kTreeColumn, {Qt::DecorationRole});
}

// One dataChanged per parent: every row of the tree may show another image.
void NetTreeModel::EmitForEveryRow(int column, const QList<int>& roles) {
  // The nullptr entry stands for the root, so top-level rows are included.
  std::vector<const TreeNode*> parents{nullptr};
  for (const auto& node : tree_.DepthFirst()) {
    if (tree_.ChildCount(node.get()) > 0) parents.push_back(node.get());
  }
  for (const TreeNode* p : parents) {
    const int rows = static_cast<int>(tree_.ChildCount(p));
    if (rows == 0) continue;
    const QModelIndex parent = IndexOf(p);
    // The range covers rows 0 to rows−1 of this parent, in one column only.
    emit dataChanged(index(0, column, parent), index(rows - 1, column, parent), roles);
  }
}

void NetTreeModel::NodeInserting(TreeNode* parent, int row) {
  // Each insertion announces exactly one row.
  beginInsertRows(IndexOf(parent), row, row);
}

void NetTreeModel::NodeInserted(TreeNode*, int) { endInsertRows(); }

// Descendants before their node, as the tree's node-deletion event reports them.
void NetTreeModel::CollectLevels(const TreeNode* top, std::vector<int>* levels) const {
  // Post-order traversal. For example, deleting a device with two channels yields [channel level,
  // channel level, device level].
  for (const auto& child : tree_.Children(top)) CollectLevels(child.get(), levels);
  // For a whole-tree reset, top is null and adds no level of its own.
  if (top) levels->push_back(top->Level());
}

void NetTreeModel::NodeRemoving(TreeNode* parent, int row) {
  removing_.clear();
  // The levels are collected before removal, while the subtree can still be walked.
  CollectLevels(tree_.Child(parent, static_cast<size_t>(row)).get(), &removing_);
  beginRemoveRows(IndexOf(parent), row, row);
}

void NetTreeModel::NodeRemoved(TreeNode*, int, int) {
  endRemoveRows();
  // The vector is moved out first, so a slot that triggers another removal refills removing_
  // without disturbing this loop.
  const std::vector<int> levels = std::move(removing_);
  removing_.clear();
  for (int level : levels) emit nodeRemoved(level);
}

void NetTreeModel::TreeResetting() {
  removing_.clear();
  // Every node goes on a reset, so the whole tree is walked from the root.
  CollectLevels(nullptr, &removing_);
  beginResetModel();
}

void NetTreeModel::TreeReset() {
  {
    std::lock_guard l(dirtyMu_);
    dirty_.clear();  // every node in it is gone
  }
  endResetModel();
  // Emitted after endResetModel, so slots see a model that is consistent again.
  const std::vector<int> levels = std::move(removing_);
  removing_.clear();
  for (int level : levels) emit nodeRemoved(level);
}

void NetTreeModel::NodeChanged(TreeNode* node, NodeRole role) {
  if (role == NodeRole::kValueText) {
    // Value texts are always deferred, even on the GUI thread, and mark only the value column.
    MarkDirty(node, false);
    return;
  }
  if (QThread::currentThread() != thread()) {
    // Off the GUI thread the role is not kept, so the whole row is redrawn at the flush.
    MarkDirty(node, true);
    return;
  }
  QList<int> roles;
  switch (role) {
    case NodeRole::kCaption: roles = {Qt::DisplayRole}; break;
    case NodeRole::kImage: roles = {Qt::DecorationRole}; break;
    case NodeRole::kCheck: roles = {Qt::CheckStateRole}; break;
    default: return;  // the expanded flag is the view's, not a datum
  }
  const QModelIndex at = IndexOf(node);
  if (at.isValid()) emit dataChanged(at, at, roles);
}

// Any thread. The first change after a flush asks the GUI thread to start the timer.
void NetTreeModel::MarkDirty(TreeNode* node, bool wholeRow) {
  bool first = false;
  {
    std::lock_guard l(dirtyMu_);
    first = dirty_.empty();
    Dirty& d = dirty_[node];
    if (d.node.expired()) d = Dirty{node->weak_from_this(), false};  // new, or a freed node's address
    // wholeRow only accumulates: one attribute change widens the refresh until the next flush.
    d.wholeRow = d.wholeRow || wholeRow;
  }
  if (!first) return;
  // The timer belongs to the GUI thread and must be started there, hence the queued call.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // A manual FlushValueTexts may already have emptied the set while the timer is still
        // running.
        if (!flushTimer_.isActive()) flushTimer_.start();
      },
      Qt::QueuedConnection);
}

// GUI thread: nodes cannot leave the tree meanwhile, so a node still attached has its row.
void NetTreeModel::FlushValueTexts() {
  std::unordered_map<const TreeNode*, Dirty> taken;
  {
    std::lock_guard l(dirtyMu_);
    // The lock is held only for the swap. Changes arriving during emission go into a fresh map and
    // start a new timer cycle.
    taken.swap(dirty_);
  }
  std::unordered_map<TreeNode*, std::unordered_map<const TreeNode*, bool>> byParent;
  for (const auto& [key, d] : taken) {
    const auto node = d.node.lock();
    // Skipped: nodes that were freed, detached, or moved into another tree.
    if (!node || !node->Attached() || node->Tree() != &tree_) continue;
    // Grouping by parent lets each parent's children be scanned once.
    byParent[node->Parent()].emplace(node.get(), d.wholeRow);
  }
  for (const auto& [parent, rows] : byParent) EmitRuns(parent, rows);
}

void NetTreeModel::EmitRuns(TreeNode* parent, const std::unordered_map<const TreeNode*, bool>& rows) {
  const QModelIndex parentIndex = IndexOf(parent);
  const auto children = tree_.Children(parent);
  int first = -1;
  bool whole = false;
  const auto emitRun = [&](int last) {
    // An empty role list tells views that every role changed. Whole-row runs also start at the
    // tree column.
    const QList<int> roles = whole ? QList<int>{} : QList<int>{Qt::DisplayRole};
    emit dataChanged(index(first, whole ? kTreeColumn : kValueColumn, parentIndex),
                     index(last, kValueColumn, parentIndex), roles);
    first = -1;
    whole = false;
  };
  // Children are walked in row order, and consecutive dirty rows form a run. For example, dirty
  // rows 2, 3 and 5 give the runs 2–3 and 5–5.
  for (int row = 0; row < static_cast<int>(children.size()); ++row) {
    const auto it = rows.find(children[static_cast<size_t>(row)].get());
    if (it == rows.end()) {
      if (first >= 0) emitRun(row - 1);
      continue;
    }
    if (first < 0) first = row;
    whole = whole || it->second;
  }
  // This closes a run that reaches the last child.
  if (first >= 0) emitRun(static_cast<int>(children.size()) - 1);
}
