/*
 * Shows the connected server's address space as a tree of branches and, for the chosen branch, its
 * leaves as a list. Build walks down from the root through the recursive AddBranches, storing each
 * branch's NodeId as text in its item so that it can be parsed back for later browses. Changing
 * the current branch browses that node again for its leaves. A double click, or the context-menu
 * action on selected leaves, emits ItemsToInspector through the event queue, and the receiver then
 * reads SelectedItemIds.
 */
#include "uExplorer.h"

#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

constexpr int kNodeRole = Qt::UserRole;  // the NodeId's text form

QString Text(const std::string& s) { return QString::fromStdString(s); }

opcua::NodeId NodeOf(const QTreeWidgetItem* item) {
  opcua::NodeId id;
  // The result of parse is not checked; the id is returned as parse left it.
  opcua::NodeId::parse(item->data(0, kNodeRole).toString().toStdString(), id);
  return id;
}

// A caption above a view, as one column.
QWidget* Captioned(const QString& caption, QWidget* view) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(new QLabel(caption));
  layout->addWidget(view);
  return box;
}

}  // namespace

TExplorerDlg::TExplorerDlg(opcprobe::TOPCConnection& connection, QWidget* parent)
    : QWidget(parent), connection_(connection) {
  setWindowTitle("OPC Explorer");
  TreeView1 = new QTreeWidget;
  TreeView1->setHeaderHidden(true);
  ListBox1 = new QListWidget;
  ListBox1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListBox1->setContextMenuPolicy(Qt::CustomContextMenu);

  auto* splitter = new QSplitter;
  splitter->addWidget(Captioned("Path (Branches)", TreeView1));
  splitter->addWidget(Captioned("Items (Leafs)", ListBox1));
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter);

  connect(TreeView1, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current) { ListLeaves(current); });
  connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TExplorerDlg::ItemsToInspectorClick);
  connect(ListBox1, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu menu;
    menu.addAction("Items to Inspector...", this, &TExplorerDlg::ItemsToInspectorClick);
    menu.exec(ListBox1->viewport()->mapToGlobal(at));
  });
}

bool TExplorerDlg::Build(std::string* error) {
  Clear();
  // Resetting the counter makes kMaxBranches a cap on each build rather than on all builds
  // together.
  branches_ = 0;
  bool ok = true;
  // A null parent puts the root's branches at the top level. ok is shared by reference, so a
  // single failed browse anywhere makes Build return false while the other subtrees are still
  // built.
  AddBranches(nullptr, opcprobe::TOPCConnection::RootNode(), 0, error, ok);
  // Making the first branch current fires currentItemChanged, which lists that branch's leaves.
  if (TreeView1->topLevelItemCount() > 0) TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
  return ok;
}

void TExplorerDlg::AddBranches(QTreeWidgetItem* parent, const opcua::NodeId& node, int depth,
                               std::string* error, bool& ok) {
  std::vector<opcprobe::TBrowseEntry> branches;
  // Asks for branches only. On failure this node gets no children, but its siblings are still
  // built by the caller's loop.
  if (!connection_.Browse(node, &branches, nullptr, error)) {
    ok = false;
    return;
  }
  for (const auto& b : branches) {
    // A branch that is its own ancestor would be built for ever.
    bool loops = b.Node == node;
    // Compares against every ancestor. Example: for A → B → A, the second A matches the
    // grandparent and is skipped.
    for (const QTreeWidgetItem* up = parent; up && !loops; up = up->parent()) loops = NodeOf(up) == b.Node;
    // Once the cap is reached, the remaining entries are skipped, and so are any deeper calls.
    if (loops || branches_ >= kMaxBranches) continue;
    ++branches_;
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(TreeView1);
    item->setText(0, Text(b.Name));
    item->setData(0, kNodeRole, Text(b.Node.toString()));
    // The call at depth d creates items at level d+1, so with kMaxDepth 32 the tree has at most 32
    // levels.
    if (depth + 1 < kMaxDepth) AddBranches(item, b.Node, depth + 1, error, ok);
  }
}

void TExplorerDlg::ListLeaves(QTreeWidgetItem* branch) {
  ListBox1->clear();
  // The list is cleared first, so a missing branch or a lost connection leaves it empty rather
  // than stale.
  if (!branch || !connection_.Connected()) return;
  std::vector<opcprobe::TBrowseEntry> leaves;
  // A failed leaf browse leaves the list empty without a message.
  if (!connection_.Browse(NodeOf(branch), nullptr, &leaves, nullptr)) return;
  for (const auto& leaf : leaves) {
    auto* row = new QListWidgetItem(Text(leaf.Name), ListBox1);
    // SelectedItemIds reads this text form back as the item ID.
    row->setData(kNodeRole, Text(leaf.Node.toString()));
    row->setToolTip(Text(leaf.Node.toString()));
  }
}

void TExplorerDlg::Clear() {
  TreeView1->clear();
  ListBox1->clear();
}

QStringList TExplorerDlg::SelectedItemIds() const {
  QStringList ids;
  for (int i = 0; i < ListBox1->count(); ++i) {
    // Walking by index yields the IDs in list order.
    if (ListBox1->item(i)->isSelected()) ids << ListBox1->item(i)->data(kNodeRole).toString();
  }
  return ids;
}

void TExplorerDlg::ItemsToInspectorClick() {
  if (ListBox1->selectedItems().isEmpty()) return;
  // Queued, so the signal is delivered after the current double click or context-menu handling has
  // returned.
  QMetaObject::invokeMethod(this, &TExplorerDlg::ItemsToInspector, Qt::QueuedConnection);
}
