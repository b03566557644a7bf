/*
 * Builds the inspector page: the session's groups on the left above a panel with the chosen
 * group's settings, and the chosen group's items, with value, time stamp and quality, on the
 * right. Every change goes through inspector_, and the views are then updated from session_. rows_
 * maps each shown TOPCItem to its row, so that news of a data change refreshes only that row. The
 * inspector's wake callback queues OnNews on this widget's event loop, which then drains the
 * changed items and the async write results. ConnectionChanged attaches or detaches the inspector
 * as the main window connects or disconnects.
 */
#include "uGroupsPage.h"

#include <QDateTime>
#include <QGridLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "OPCGroupDlg.h"
#include "dOPCBrowseDlg.h"
#include "dOPCServerDlg.h"
#include "opcua/status_codes.h"
#include "quality_u.h"
#include "uSelGroupDlg.h"

namespace {

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Date and time with seconds: a value's time stamp is read to the second.
QString TimeText(int64_t unixMs) {
  // A zero time stamp shows as an empty cell.
  if (unixMs == 0) return {};
  const QDateTime t = QDateTime::fromMSecsSinceEpoch(unixMs);
  // The date follows the system's short format, while the time is always 24-hour with seconds.
  return QLocale::system().toString(t.date(), QLocale::ShortFormat) + " " + t.time().toString("HH:mm:ss");
}

}  // namespace

TInspecDlg::TInspecDlg(TMainDlg& main)
    : main_(main),
      session_(main.Session()),
      connection_(main.Connection()),
      inspector_(main.Session(), main.Connection()),
      position_(main.Connection()) {
  setWindowTitle("OPC Inspector");
  // The dialogs are held as replaceable functions; the defaults open modal dialogs parented to
  // this page.
  EditGroup = [this](opcprobe::TGroupSettings& s) { return TEditGroupDlg::Execute(s, this); };
  ChooseGroup = [this](const QStringList& groups) { return TSelGroupDlg::Execute(groups, this); };
  BrowseItems = [this](opcprobe::TBrowsePosition& p) {
    return TdOPCDlgBrowse::Execute(p, connection_, this);
  };
  AskValue = [this](QString& value) {
    bool ok = false;
    // value is the initial text; getText sets ok to false when the operator cancels.
    value = QInputDialog::getText(this, "Write new Value", "new Value", QLineEdit::Normal, value, &ok);
    return ok;
  };
  ShowMessage = [this](const QString& text) { QMessageBox::information(this, windowTitle(), text); };
  // Installs the remote-server chooser on the main window, so its dialog is parented to this page.
  main.ChooseRemoteServer = [this](QString& computer, QString& server) {
    return TdopcServerBrowseDlg::Execute(computer, server, this);
  };

  ItemView = new QTreeWidget;
  ItemView->setColumnCount(6);
  ItemView->setHeaderLabels({"ItemId", "Accesspath", "Active", "Value", "Time", "Quality"});
  ItemView->setRootIsDecorated(false);
  ItemView->setUniformRowHeights(true);
  ItemView->setToolTip("click right mousekey to edit Items");
  // Wide enough that all six columns show in the main window's first size.
  const struct {
    int column, width;
  } widths[] = {{kColItemId, 185}, {kColAccessPath, 75}, {kColActive, 45},
                {kColValue, 75},   {kColTime, 135},      {kColQuality, 55}};
  for (const auto& w : widths) ItemView->header()->resizeSection(w.column, w.width);
  // The time column is sized from the measured width of a sample time text plus a 16-pixel margin,
  // so it follows the font rather than a fixed number.
  const QString longTime = TimeText(QDateTime(QDate(2026, 12, 28), QTime(23, 59, 59)).toMSecsSinceEpoch());
  ItemView->header()->resizeSection(kColTime, ItemView->fontMetrics().horizontalAdvance(longTime) + 16);

  auto* splitter = new QSplitter;
  splitter->addWidget(BuildGroupSide());
  splitter->addWidget(ItemView);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({170, 630});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);
  BuildMenus();

  // Any change of the current group lists that group's items again.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] { ShowItems(); });
  inspector_.SetWake([this] {
    // Queued with this page as context, so OnNews runs on this widget's thread, whatever thread
    // calls the wake function.
    QMetaObject::invokeMethod(
        this, [this] { OnNews(); }, Qt::QueuedConnection);
  });
  main.SetInspector(this);
}

// Clearing the wake function stops a later wake from queuing a call on this destroyed page.
TInspecDlg::~TInspecDlg() { inspector_.SetWake({}); }

QWidget* TInspecDlg::BuildGroupSide() {
  TreeView1 = new QTreeWidget;
  TreeView1->setHeaderHidden(true);
  TreeView1->setRootIsDecorated(false);
  TreeView1->setToolTip("click right mousekey to edit groups");
  LName = new QLabel;
  LUpdate = new QLabel;
  LDeadBand = new QLabel;
  LActive = new QLabel;
  auto* panel = new QWidget;
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(4, 4, 4, 4);
  grid->addWidget(Caption("Groupstate", true), 0, 0);
  grid->addWidget(LName, 0, 1);
  grid->addWidget(Caption("Updaterate"), 1, 0);
  grid->addWidget(LUpdate, 1, 1);
  grid->addWidget(Caption("Deadband"), 2, 0);
  grid->addWidget(LDeadBand, 2, 1);
  grid->addWidget(Caption("Active"), 3, 0);
  grid->addWidget(LActive, 3, 1);
  grid->setColumnStretch(1, 1);
  auto* side = new QWidget;
  auto* layout = new QVBoxLayout(side);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(TreeView1, 1);
  layout->addWidget(panel);
  return side;
}

void TInspecDlg::BuildMenus() {
  GroupPopup = new QMenu(this);
  GroupPopup->addAction("Add Group...", this, &TInspecDlg::AddGroupClick);
  GroupPopup->addAction("Remove Group", this, &TInspecDlg::RemoveGroupClick);
  GroupPopup->addAction("Remove all Groups", this, &TInspecDlg::RemoveAllGroupsClick);
  GroupPopup->addAction("Properties...", this, &TInspecDlg::PropertiesClick);
  TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(TreeView1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { GroupPopup->popup(TreeView1->viewport()->mapToGlobal(p)); });

  ItemPopup = new QMenu(this);
  miAddItem = ItemPopup->addAction("Add Item..", this, &TInspecDlg::AddItemClick);
  miRemoveItem = ItemPopup->addAction("Remove Item", this, &TInspecDlg::RemoveItemClick);
  miRemoveAllItems = ItemPopup->addAction("Remove all Items", this, &TInspecDlg::RemoveAllItemsClick);
  miActive = ItemPopup->addAction("Active", this, &TInspecDlg::ActiveClick);
  miActive->setCheckable(true);
  miSyncWrite = ItemPopup->addAction("Sync Write Value...", this, &TInspecDlg::SyncWriteClick);
  miAsyncWrite = ItemPopup->addAction("Async Write Value...", this, &TInspecDlg::AsyncWriteClick);
  // Enabled and checked states are recomputed each time the menu opens.
  connect(ItemPopup, &QMenu::aboutToShow, this, &TInspecDlg::ItemPopupShow);
  ItemView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ItemView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { ItemPopup->popup(ItemView->viewport()->mapToGlobal(p)); });
}

// ---- views ----

opcprobe::TOPCGroup* TInspecDlg::ChosenGroup() const {
  const QTreeWidgetItem* node = TreeView1->currentItem();
  // The tree holds only names, so the group is looked up by the node's text; the result is null
  // when there is no current node or no group of that name.
  return node ? session_.FindGroup(node->text(0).toStdString()) : nullptr;
}

opcprobe::TOPCItem* TInspecDlg::ItemOf(QTreeWidgetItem* row) {
  // AddRow stored a raw pointer to the item here; the group owns the item, not the row.
  return row ? static_cast<opcprobe::TOPCItem*>(row->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

opcprobe::TOPCItem* TInspecDlg::ChosenItem() const { return ItemOf(ItemView->currentItem()); }

void TInspecDlg::Rebuild() {
  // Rows go first, so that no row outlives the tree it was listed for.
  ClearRows();
  TreeView1->clear();
  for (const auto& group : session_.Groups)
    TreeView1->addTopLevelItem(new QTreeWidgetItem({Text(group->Settings.Name)}));
  if (TreeView1->topLevelItemCount() > 0) {
    TreeView1->setCurrentItem(TreeView1->topLevelItem(0));
    TreeView1->setFocus();
  }
  // setCurrentItem above already lists the items; this call also covers a tree with no groups.
  ShowItems();
  RefreshGroupPanel();
}

void TInspecDlg::RefreshGroupPanel() {
  // The panel stays empty while the session is inactive, even if a group is chosen.
  const opcprobe::TOPCGroup* group = session_.Active ? ChosenGroup() : nullptr;
  if (!group) {
    for (QLabel* l : {LName, LUpdate, LDeadBand, LActive}) l->clear();
    return;
  }
  const opcprobe::TGroupPanel panel = opcprobe::PanelOf(group->Settings);
  LName->setText(Text(panel.Name));
  LUpdate->setText(Text(panel.UpdateRate));
  LDeadBand->setText(Text(panel.DeadBand));
  LActive->setText(Text(panel.Active));
}

void TInspecDlg::ClearRows() {
  rows_.clear();  // first: no data change may reach a row that goes
  ItemView->clear();
}

void TInspecDlg::ShowItems() {
  ClearRows();
  if (opcprobe::TOPCGroup* group = ChosenGroup()) {
    // Rows get raw pointers, while the items stay owned by group->Items.
    for (const auto& item : group->Items) AddRow(item.get());
  }
}

void TInspecDlg::AddRow(opcprobe::TOPCItem* item) {
  auto* row = new QTreeWidgetItem;
  row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(item)));
  FillRow(row, *item);
  ItemView->addTopLevelItem(row);
  // Keyed by item pointer, so OnNews can find the row of a changed item.
  rows_[item] = row;
}

void TInspecDlg::FillRow(QTreeWidgetItem* row, const opcprobe::TOPCItem& item) {
  const opcprobe::TItemRow r = opcprobe::RowOf(item);
  row->setText(kColItemId, Text(r.ItemId));
  row->setText(kColAccessPath, Text(r.AccessPath));
  row->setText(kColActive, Text(r.Active));
  row->setTextAlignment(kColActive, Qt::AlignCenter);
  row->setText(kColValue, Text(r.Value));
  // The time shows "-" when the item has no value yet, and is empty when a value has a zero stamp.
  row->setText(kColTime, r.HasValue ? TimeText(r.TimeStampMs) : "-");
  row->setText(kColQuality, Text(r.Quality));
  // The quality cell's tool tip gives the status name behind the short quality text.
  row->setToolTip(kColQuality, Text(r.StatusName));
}

void TInspecDlg::OnNews() {
  const opcprobe::TInspector::TNews news = inspector_.TakeNews();
  // Changed items without a row, such as those of another group or ones already removed, are
  // skipped.
  for (const opcprobe::TOPCItem* item : news.Changed) {
    const auto row = rows_.find(item);
    if (row != rows_.end()) FillRow(row->second, *item);
  }
  // One message for each async write result: Good is reported as OK, any other status as ERROR.
  for (uint32_t status : news.WriteResults)
    main_.ShowErrorInfo(status == opcua::status::Good ? "Async write values OK" : "Async write values ERROR");
}

void TInspecDlg::ShowErrors(const std::string& errors) {
  // Errors on several lines are joined with "; " so they fit the one-line error info; an empty
  // text shows nothing.
  if (!errors.empty()) main_.ShowErrorInfo(Text(errors).replace('\n', "; "));
}

void TInspecDlg::ConnectionChanged(bool active) {
  if (!active) {
    inspector_.Detach();
    // After detaching, the panel is refreshed, and it empties when the session is no longer
    // active.
    RefreshGroupPanel();
    return;
  }
  position_.ToRoot();  // a position of another server means nothing here
  std::vector<std::string> errors;
  inspector_.Attach(&errors);
  std::string joined;
  // Example: errors {"a", "b"} become "a\nb", which ShowErrors then shows as "a; b".
  for (const std::string& e : errors) joined += (joined.empty() ? "" : "\n") + e;
  ShowErrors(joined);
  for (const auto& [item, row] : rows_) FillRow(row, *item);  // items the server refused
  RefreshGroupPanel();
}

// ---- groups ----

void TInspecDlg::AddGroupClick() {
  opcprobe::TGroupSettings settings = session_.GroupDefault;
  // Starts from the session's default settings with the name cleared, so the dialog asks for a new
  // name.
  settings.Name.clear();
  if (!EditGroup(settings)) return;
  std::string error;
  // The tree node below is added whatever error text AddGroup returns; the error is shown.
  inspector_.AddGroup(settings, &error);
  ShowErrors(error);
  auto* node = new QTreeWidgetItem({Text(settings.Name)});
  TreeView1->addTopLevelItem(node);
  // Making the new node current lists its items through currentItemChanged.
  TreeView1->setCurrentItem(node);
  TreeView1->setFocus();
}

void TInspecDlg::PropertiesClick() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) {
    // No node is chosen at all, as opposed to the case below, where a node's name matches no
    // group.
    ShowMessage("First select Group");
    return;
  }
  opcprobe::TOPCGroup* group = ChosenGroup();
  if (!group) {
    ShowMessage("ERROR");
    return;
  }
  opcprobe::TGroupSettings settings = group->Settings;
  if (!EditGroup(settings)) return;
  std::string error;
  inspector_.SetGroupSettings(*group, settings, &error);
  ShowErrors(error);
  // The node takes the name just set, so that ChosenGroup keeps finding the group by its text.
  node->setText(0, Text(settings.Name));
  RefreshGroupPanel();
}

void TInspecDlg::RemoveGroupClick() {
  QTreeWidgetItem* node = TreeView1->currentItem();
  if (!node) return;
  // Rows point into this group's items, so they are cleared before the group is removed.
  ClearRows();
  inspector_.RemoveGroup(node->text(0).toStdString());
  delete node;  // the tree chooses another node, whose rows then show
}

void TInspecDlg::RemoveAllGroupsClick() {
  // Groups are removed before the views are emptied.
  inspector_.RemoveAllGroups();
  ClearRows();
  TreeView1->clear();
  RefreshGroupPanel();
}

// ---- items ----

void TInspecDlg::ItemPopupShow() {
  const bool chosen = ChosenGroup() != nullptr;
  // Every item action is disabled while no group is chosen.
  for (QAction* a : ItemPopup->actions()) a->setEnabled(chosen);
  const opcprobe::TOPCItem* item = ChosenItem();
  // The check mark follows the current item's Active flag and is cleared when there is no current
  // item.
  miActive->setChecked(item && item->Active);
}

void TInspecDlg::AddItemClick() {
  opcprobe::TOPCGroup* group = ChosenGroup();
  // Adding items needs both a chosen group and an active session.
  if (!group || !session_.Active) return;
  // The browse dialog gets position_ by reference.
  const QStringList ids = BrowseItems(position_);
  if (ids.isEmpty()) return;
  std::vector<std::string> itemIds;
  for (const QString& id : ids) itemIds.push_back(id.toStdString());
  std::string error;
  // Rows are added only for the items that AddItems returns; any failures come back in error.
  for (opcprobe::TOPCItem* item : inspector_.AddItems(*group, itemIds, &error)) AddRow(item);
  ShowErrors(error);
}

void TInspecDlg::ItemsFromExplorer(const QStringList& itemIds) {
  QStringList names;
  for (const std::string& name : session_.GroupNames()) names << Text(name);
  const QString chosen = ChooseGroup(names);
  // An empty choice means the operator cancelled.
  if (chosen.isEmpty()) return;
  opcprobe::TOPCGroup* group = session_.FindGroup(chosen.toStdString());
  if (!group) return;
  std::vector<std::string> ids;
  for (const QString& id : itemIds) ids.push_back(id.toStdString());
  std::string error;
  const auto added = inspector_.AddItems(*group, ids, &error);
  // Rows are added only when the target group is the one shown; otherwise its items appear when
  // that group is chosen.
  if (group == ChosenGroup()) {
    for (opcprobe::TOPCItem* item : added) AddRow(item);
  }
  ShowErrors(error);
}

void TInspecDlg::ActiveClick() {
  QTreeWidgetItem* row = ItemView->currentItem();
  opcprobe::TOPCItem* item = ItemOf(row);
  if (!item) return;
  std::string error;
  // Toggles the flag, and the row is refreshed afterwards even when an error is reported.
  inspector_.SetItemActive(*item, !item->Active, &error);
  ShowErrors(error);
  FillRow(row, *item);
}

void TInspecDlg::RemoveItemClick() {
  QTreeWidgetItem* row = ItemView->currentItem();
  opcprobe::TOPCGroup* group = ChosenGroup();
  opcprobe::TOPCItem* item = ItemOf(row);
  if (!item || !group) return;
  // The map entry and the row go before the item is removed, so OnNews never reaches a deleted row
  // or a removed item.
  rows_.erase(item);
  delete row;
  inspector_.RemoveItem(*group, item);
}

void TInspecDlg::RemoveAllItemsClick() {
  opcprobe::TOPCGroup* group = ChosenGroup();
  if (!group) return;
  // Rows are cleared before the group's items are removed.
  ClearRows();
  inspector_.RemoveAllItems(*group);
}

void TInspecDlg::Write(bool async) {
  const opcprobe::TOPCItem* item = ChosenItem();
  if (!item) return;
  QString value;
  if (!AskValue(value)) return;
  if (async) {
    inspector_.WriteAsync(*item, value.toStdString());
    OnNews();  // a write that could not be sent is told at once
    return;
  }
  const uint32_t status = inspector_.WriteSync(*item, value.toStdString());
  // Only a status other than Good is reported, with its status name.
  if (status != opcua::status::Good)
    main_.ShowErrorInfo("Sync write value ERROR: " + Text(opcprobe::StatusName(status)));
}

void TInspecDlg::SyncWriteClick() { Write(false); }
void TInspecDlg::AsyncWriteClick() { Write(true); }
