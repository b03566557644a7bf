/*
 * Shows the OPC server's clients, groups and items as a three-level tree, with an event list below
 * it, fed from the server's activity queue. Attach gives the server a wake-up that posts
 * TakeActivity to the panel's thread. TakeActivity drains the queue, and Apply changes the tree
 * one record at a time, in the order the server pushed them. The maps clients_, groups_ and items_
 * point at nodes of the tree and must be updated whenever a node is deleted, or they keep pointers
 * to freed nodes. A double click asks the server for the node's current details and shows them
 * through InformationBox or ErrorBox.
 */
#include "opc/OpcPanel.h"

#include <QAction>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <unordered_set>

#include "main_u.h"
#include "opc/OpcServerUnit.h"

using korvel::OpcActivity;

namespace {

// What a node stands for: its kind and the server's IDs of the client, group and item.
enum Role { kKindRole = Qt::UserRole, kClientRole, kGroupRole, kItemRole };

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The kind and the three IDs are stored on the node itself; ShowNodeInfo, ForgetGroupItems and
// RemoveClient read them back through Id instead of searching the maps.
QTreeWidgetItem* MakeNode(int kind, const QString& title, uint32_t client, uint32_t group = 0, uint32_t item = 0) {
  auto* node = new QTreeWidgetItem(QStringList{title});
  node->setToolTip(0, title);  // the panel is narrow; long item IDs are cut
  node->setData(0, kKindRole, kind);
  node->setData(0, kClientRole, client);
  node->setData(0, kGroupRole, group);
  node->setData(0, kItemRole, item);
  return node;
}

// Reads back an ID that MakeNode stored; IDs a node was made without, such as the item role of a
// group node, read as 0.
uint32_t Id(const QTreeWidgetItem* node, Role role) { return node->data(0, role).toUInt(); }

}  // namespace

OpcPanel::OpcPanel(QWidget* parent) : QWidget(parent) {
  setObjectName("OPCPanel");
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("TreeView");
  tree_->setHeaderHidden(true);
  tree_->setColumnCount(1);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setExpandsOnDoubleClick(false);  // the double click opens the information box
  tree_->setUniformRowHeights(true);      // a group may hold tens of thousands of items
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  tree_->setContextMenuPolicy(Qt::ActionsContextMenu);

  log_ = new QListWidget(this);
  log_->setObjectName("DebugLog");
  log_->setUniformItemSizes(true);

  shutdownAction_ = new QAction("Попросить клиентов отключиться", this);
  shutdownAction_->setObjectName("ShutdownRequest");
  shutdownAction_->setToolTip("Сообщить всем OPC клиентам об остановке сервера и закрыть их сеансы");
  shutdownAction_->setEnabled(false);
  tree_->addAction(shutdownAction_);
  auto* shutdownButton = new QPushButton(shutdownAction_->text(), this);
  shutdownButton->setObjectName("btnShutdownRequest");
  shutdownButton->setToolTip(shutdownAction_->toolTip());
  shutdownButton->setEnabled(false);
  // The button copies the action's enabled state, so Attach and Detach switch both the context
  // menu entry and the button.
  connect(shutdownAction_, &QAction::changed, shutdownButton,
          [this, shutdownButton] { shutdownButton->setEnabled(shutdownAction_->isEnabled()); });
  // The click goes through the action, so the menu entry and the button reach ShutdownRequest by
  // the same path.
  connect(shutdownButton, &QPushButton::clicked, shutdownAction_, &QAction::trigger);
  connect(shutdownAction_, &QAction::triggered, this, &OpcPanel::ShutdownRequest);

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(tree_);
  split->addWidget(log_);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  split->setChildrenCollapsible(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(split, 1);
  layout->addWidget(shutdownButton);

  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node) { ShowNodeInfo(node); });

  // These are the default boxes; ShowNodeInfo calls them through these members.
  InformationBox = [](QWidget* parent, const QString& text) {
    // QLabel would draw the carriage return of the box's line breaks as a glyph.
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    QMessageBox::information(parent, "Информация", shown, QMessageBox::Ok);
  };
  ErrorBox = [](QWidget* parent, const QString& text) { QMessageBox::critical(parent, "Ошибка", text, QMessageBox::Ok); };
}

// Detach clears the server's wake-up, so once the panel is destroyed no new wake-up can be posted
// to it.
OpcPanel::~OpcPanel() { Detach(); }

void OpcPanel::Attach(korvel::TOPCVarnexServer& server) {
  // A panel records from one server at a time; the previous server stops recording and drops the
  // records still waiting.
  Detach();
  server_ = &server;
  // Posted to this object's thread; a wake-up still queued when the panel goes is dropped
  // with it.
  server.Activity.SetReader([this] { QMetaObject::invokeMethod(this, &OpcPanel::TakeActivity, Qt::QueuedConnection); });
  shutdownAction_->setEnabled(true);
}

void OpcPanel::Detach() {
  if (!server_) return;
  // After SetReader(nullptr) returns, the server's I/O thread no longer calls the wake-up, and its
  // pending records are dropped.
  server_->Activity.SetReader(nullptr);
  server_ = nullptr;
  shutdownAction_->setEnabled(false);
}

void OpcPanel::TakeActivity() {
  // A wake-up posted before Detach can still arrive afterwards; with no server it does nothing.
  if (!server_) return;
  const std::vector<OpcActivity> batch = server_->Activity.TakeAll();
  for (const OpcActivity& a : batch) Apply(a);
  // The list scrolls only when records came, so an empty wake-up leaves the user's scroll position
  // alone.
  if (!batch.empty()) log_->scrollToBottom();
}

void OpcPanel::Apply(const OpcActivity& a) {
  using Kind = OpcActivity::Kind;
  switch (a.kind) {
    case Kind::kClientAttached: {
      RemoveClient(a.client);  // a session ID is never reused; should it be, the old node goes
      QTreeWidgetItem* node = MakeNode(kClientNode, Q(korvel::NewClientTitle(a.when)), a.client);
      tree_->addTopLevelItem(node);
      clients_[a.client] = node;
      break;
    }
    case Kind::kClientDetached: RemoveClient(a.client); break;
    case Kind::kClientNamed:
      // A name for a client without a node is ignored; its log line is still added below.
      if (auto it = clients_.find(a.client); it != clients_.end()) {
        it->second->setText(0, Q(korvel::NamedClientTitle(a.name)));
        it->second->setToolTip(0, it->second->text(0));
      }
      break;
    case Kind::kGroupCreated: {
      auto client = clients_.find(a.client);
      if (client == clients_.end()) break;  // came before the panel
      // An existing group with the same client and group ID is removed first, so the map never
      // points at two nodes for one key.
      RemoveGroup({a.client, a.group});
      QTreeWidgetItem* node = MakeNode(kGroupNode, Q(a.name), a.client, a.group);
      client->second->addChild(node);
      client->second->setExpanded(true);
      groups_[{a.client, a.group}] = node;
      break;
    }
    case Kind::kGroupDeleted: RemoveGroup({a.client, a.group}); break;
    case Kind::kItemsCreated: AddItems(a); break;
    case Kind::kItemsDeleted: RemoveItems(a); break;
  }
  // Every record adds its log line, even when the tree change above was skipped.
  AddLogLine(Q(a.logLine));
}

void OpcPanel::AddItems(const OpcActivity& a) {
  // Items for a group the panel never showed are dropped.
  auto group = groups_.find({a.client, a.group});
  if (group == groups_.end()) return;
  QList<QTreeWidgetItem*> nodes;
  nodes.reserve(static_cast<qsizetype>(a.items.size()));
  for (const auto& [item, itemId] : a.items) {
    // items_ is keyed by group and item only, without the client, so two items of the same group
    // and item IDs under different clients share one slot.
    auto& slot = items_[{a.group, item}];
    if (slot) continue;  // already shown
    slot = MakeNode(kItemNode, Q(itemId), a.client, a.group, item);
    nodes.append(slot);
  }
  group->second->addChildren(nodes);  // at once: one insertion for the whole request
  group->second->setExpanded(true);
}

// The group's kept children are put back at once: taking items out one by one costs the
// group's size for each of them.
void OpcPanel::RemoveItems(const OpcActivity& a) {
  auto group = groups_.find({a.client, a.group});
  if (group == groups_.end() || a.items.empty()) return;
  std::unordered_set<const QTreeWidgetItem*> gone;
  for (const auto& [item, itemId] : a.items)
    if (auto it = items_.find({a.group, item}); it != items_.end()) {
      gone.insert(it->second);
      items_.erase(it);
    }
  // Only when at least one child really goes is the group's whole child list taken out and put
  // back.
  if (gone.empty()) return;
  QList<QTreeWidgetItem*> kept;
  // takeChildren detaches every child; the ones in gone are freed, and the rest go back in their
  // old order with one insertion.
  for (QTreeWidgetItem* child : group->second->takeChildren())
    if (gone.count(child)) delete child;
    else kept.append(child);
  group->second->addChildren(kept);
}

void OpcPanel::ForgetGroupItems(QTreeWidgetItem* group) {
  // Only the map entries are erased here; the child nodes are freed when their group node is
  // deleted.
  for (int i = 0; i < group->childCount(); ++i) items_.erase({Id(group, kGroupRole), Id(group->child(i), kItemRole)});
}

void OpcPanel::RemoveGroup(const GroupKey& key) {
  auto it = groups_.find(key);
  if (it == groups_.end()) return;
  ForgetGroupItems(it->second);
  // Deleting a QTreeWidgetItem takes it out of its parent and deletes its children too, which is
  // why ForgetGroupItems must run first.
  delete it->second;
  groups_.erase(it);
}

void OpcPanel::RemoveClient(uint32_t client) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return;
  // Each group's map entries are erased before the client node is deleted, because deleting it
  // frees the group and item nodes as well.
  for (int i = 0; i < it->second->childCount(); ++i) {
    QTreeWidgetItem* group = it->second->child(i);
    ForgetGroupItems(group);
    groups_.erase({client, Id(group, kGroupRole)});
  }
  delete it->second;
  clients_.erase(it);
}

void OpcPanel::AddLogLine(const QString& line) {
  auto* item = new QListWidgetItem(line);
  item->setToolTip(line);
  log_->addItem(item);
  const int excess = log_->count() - kMaxLogLines;
  // The oldest lines go first: one line over kMaxLogLines removes row 0.
  if (excess > 0) log_->model()->removeRows(0, excess);
}

void OpcPanel::ShowNodeInfo(QTreeWidgetItem* node) {
  if (!node) return;
  korvel::InfoObject object;
  // Without a server the object stays a monostate, and the error box is shown.
  if (server_) {
    const uint32_t client = Id(node, kClientRole), group = Id(node, kGroupRole), item = Id(node, kItemRole);
    switch (node->data(0, kKindRole).toInt()) {
      case kClientNode:
        if (auto info = server_->ClientInfo(client)) object = *info;
        break;
      case kGroupNode:
        if (auto info = server_->GroupInfo(client, group)) object = *info;
        break;
      case kItemNode:
        if (auto info = server_->ItemInfo(client, group, item)) object = *info;
        break;
      default: break;
    }
  }
  // An object the server no longer knows (its removal is still on the way here) is of none of
  // the kinds either.
  if (const auto text = korvel::InfoText(object)) InformationBox(this, Q(*text));
  else ErrorBox(this, korvel::kUnknownInfoObject);
}

void OpcPanel::ShutdownRequest() {
  // Without an attached server the request does nothing; the action is disabled then anyway.
  if (server_) server_->ShutdownRequest(korvel::kShutdownReason);
}
