/*
 * Builds the network editor window: a toolbar generated from kTools; a splitter holding the tree
 * panel (the main view plus a hidden panel for an external tree); a property panel with one page
 * per level; and a hidden OPC panel. Two NetTreeModel instances feed the views, and both route
 * check clicks to TreeItemChecked and removals to NodeDeleted. Editor notifications update state_,
 * from which Switches decides which toolbar and popup actions are enabled. A selection change
 * notifies listeners, then fills and shows the page for the node's level. Add and delete commands
 * act on the selected node. The splitter sizes are placed only once the splitter has a real width.
 */
#include "nettree_u.h"

#include <QAction>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSplitter>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <mutex>

#include "editor/editcmd_u.h"
#include "editor/fchan_u.h"
#include "editor/fcom_u.h"
#include "editor/fdev_u.h"
#include "editor/fnet_u.h"
#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "shell/asker_u.h"
#include "network/options_u.h"
#include "network/thcycle_u.h"

using korvel::TreeNode;

namespace {

// This is the minimum width of both views and the smallest tree width SetTreeWidth accepts.
constexpr int kPanelWidth = 256;
constexpr int kExtPanelHeight = 187;
// PlacePanels gives the OPC panel its default width; the maximum caps what the operator can drag
// it to.
constexpr int kOpcPanelWidth = 273, kOpcPanelMaxWidth = 420;
// Wide enough for a polled value such as "-10.8719242".
constexpr int kValueColumnWidth = 96;
// Narrower than the default so that a channel three levels deep keeps its caption in 256 px.
constexpr int kIndentation = 14;

// The toolbar in order. A null name is an unnamed separator; `sw` is the switch that enables
// the control (-1: always on); `edit` marks what restricted access hides.
struct ToolDef {
  const char* name;
  const char* hint;
  const char* glyph;
  // This is an index into the set returned by Switches; MakeToolbar records it in switched_.
  int sw;
  bool edit;
};
// Entries without a hint become separators. The named "Spacer" separators are marked edit, so they
// hide together with the edit tools they separate.
constexpr ToolDef kTools[] = {
    {"btnNew", "Новая конфигурация сети (Ctrl+N)", "new", korvel::kSwNew, false},
    {"btnOpen", "Загрузить конфигурацию сети из файла (Ctrl+O)", "open", korvel::kSwOpen, false},
    {"btnSave", "Сохранить конфигурацию сети в файл (Ctrl+S)", "save", korvel::kSwSave, false},
    {"btnClose", "Закрыть файл конфигурации сети (Ctrl+X)", "close", korvel::kSwClose, false},
    {nullptr, nullptr, nullptr, -1, false},
    {"btnRun", "Начать сбор данных", "run", korvel::kSwRun, false},
    {"btnStop", "Pause", "stop", korvel::kSwStop, false},
    {"Spacer01", nullptr, nullptr, -1, true},
    {"btnComAdd", "Добавить COM-порт", "com_add", korvel::kSwComAdd, true},
    {"btnComDel", "Удалить COM-порт", "com_del", korvel::kSwComDel, true},
    {"Spacer02", nullptr, nullptr, -1, true},
    {"btnDevAdd", "Добавить прибор", "dev_add", korvel::kSwDevAdd, true},
    {"btnDevDel", "Удалить прибор", "dev_del", korvel::kSwDevDel, true},
    {"Spacer03", nullptr, nullptr, -1, true},
    {"btnChanAdd", "Добавить канал", "chan_add", korvel::kSwChanAdd, true},
    {"btnChanDel", "Удалить канал", "chan_del", korvel::kSwChanDel, true},
    {nullptr, nullptr, nullptr, -1, false},
    {"btnSearch", "Автоконфигурация сети", "search", korvel::kSwSearch, false},
    {"btnClear", "Очистить конфигурацию сети", "clear", korvel::kSwClear, false},
    {"btnInfo", "Отображение картинок", "info", korvel::kSwInfo, false},
    {"btnSettings", "Настройки программы", "settings", -1, false},
    {nullptr, nullptr, nullptr, -1, false},
    {"OPCStartBtn", "Запуск OPC сервера", "opc_start", -1, false},
    {"OPCshowBtn", "Показать статус OPC подключений", "opc_show", -1, false},
    {"EmulBtn", "Эмуляция", "emul", -1, false},
    {nullptr, nullptr, nullptr, -1, false},
    {"btnExit", "Выход из программы (Alt+X)", "exit", -1, false},
    {"btnHelp", "Справка (F1)", "help", -1, false},
};

// Icons are resolved from the resource registered by Q_INIT_RESOURCE in the constructor; the name
// is the file stem.
QIcon Glyph(const char* name) { return QIcon(QStringLiteral(":/editor/icons/%1.svg").arg(QLatin1String(name))); }

bool AskWithBox(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, korvel::BoxTitle(QMessageBox::Question), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  // No is the default, so pressing Enter does not confirm a deletion.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

TfrmNetTree::TfrmNetTree(korvel::NetTree& tree, korvel::NetTree& extTree, QWidget* parent)
    : QWidget(parent), tree_(tree), extTree_(extTree) {
  // This must run before Glyph builds any icon from the resource.
  Q_INIT_RESOURCE(nettree);
  setObjectName(QStringLiteral("frmNetTree"));
  // This is the default question box. Pages reach it through asker_ (see MakePages), so a later
  // SetAsker applies to them too.
  asker_ = [this](const QString& q) { return AskWithBox(this, q); };

  // Both models are children of this window, so they are destroyed after its own members.
  model_ = new NetTreeModel(tree_, this);
  extModel_ = new NetTreeModel(extTree_, this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  MakeToolbar();
  layout->addWidget(tbMain_);

  splitter_ = new QSplitter(Qt::Horizontal, this);
  splitter_->setObjectName(QStringLiteral("Splitter1"));
  // Neither panel can be dragged down to zero width.
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_, 1);

  panel1_ = new QWidget(splitter_);
  panel1_->setObjectName(QStringLiteral("Panel1"));
  auto* left = new QVBoxLayout(panel1_);
  left->setContentsMargins(0, 0, 0, 0);
  left->setSpacing(0);

  // Shared by both views, so they behave alike apart from selection handling.
  const auto makeView = [this](QWidget* owner, NetTreeModel* model, const char* name) {
    auto* view = new QTreeView(owner);
    view->setObjectName(QLatin1String(name));
    view->setModel(model);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Every row is one line: without this the view measures rows one by one and a window of
    // 10,000 changing channels stalls for tenths of a second.
    view->setUniformRowHeights(true);
    view->setMinimumWidth(kPanelWidth);
    view->setIndentation(kIndentation);
    // The last section does not stretch, because FitColumns sets column 0 from the viewport width.
    view->header()->setStretchLastSection(false);
    view->setColumnWidth(1, kValueColumnWidth);
    // The viewport filter feeds FitColumns on resize and TreeMouseReleased on clicks.
    view->viewport()->installEventFilter(this);
    // One handler serves both trees; TreeItemChecked finds the owning tree through node->Tree().
    model->SetCheckHandler([this](TreeNode* node, Qt::CheckState clicked) { TreeItemChecked(node, clicked); });
    connect(model, &NetTreeModel::nodeRemoved, this, &TfrmNetTree::NodeDeleted);
    return view;
  };
  treeView_ = makeView(panel1_, model_, "Tree");
  left->addWidget(treeView_, 1);
  // Only the main view's selection drives the property pages and notifications.
  connect(treeView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { TreeSelectionChanged(); });
  // A reset drops the selection without a selection change.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { TreeSelectionChanged(); });
  treeView_->setContextMenuPolicy(Qt::CustomContextMenu);
  // pm1_ is created later, in MakePopup; the lambda only dereferences it when a menu is requested.
  connect(treeView_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pm1_->popup(treeView_->viewport()->mapToGlobal(pos)); });

  extPanel_ = new QWidget(panel1_);
  extPanel_->setObjectName(QStringLiteral("pnl_ExtOPChanels"));
  extPanel_->setFixedHeight(kExtPanelHeight);
  auto* extLayout = new QVBoxLayout(extPanel_);
  extLayout->setContentsMargins(0, 2, 0, 0);
  extLayout->setSpacing(2);
  auto* extLabel = new QLabel(QStringLiteral("Каналы внешнего ОРС сервера"), extPanel_);
  extLayout->addWidget(extLabel);
  extView_ = makeView(extPanel_, extModel_, "ExtTree");
  extLayout->addWidget(extView_, 1);
  extPanel_->hide();
  left->addWidget(extPanel_);

  auto* panel = new QFrame(splitter_);
  panel->setFrameShape(QFrame::StyledPanel);
  panel_ = panel;
  panel_->setObjectName(QStringLiteral("Panel"));
  // SetPropertyPage adds the pages to this layout.
  new QVBoxLayout(panel_);

  auto* opcPanel = new QFrame(splitter_);
  opcPanel->setFrameShape(QFrame::StyledPanel);
  opcPanel_ = opcPanel;
  opcPanel_->setObjectName(QStringLiteral("OPCPanel"));
  opcPanel_->setMaximumWidth(kOpcPanelMaxWidth);
  new QVBoxLayout(opcPanel_);
  opcPanel_->hide();

  // Only the middle property panel takes spare width when the window grows.
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setStretchFactor(2, 0);
  // The filter catches the splitter's first real resize (see eventFilter).
  splitter_->installEventFilter(this);
  connect(splitter_, &QSplitter::splitterMoved, this, [this] {
    // The width is recorded only while the tree panel is visible, so a hidden panel's width is
    // never kept.
    if (panel1_->isVisible()) treeWidth_ = panel1_->width();
  });

  // Order matters here. MakePopup adds its actions to treeView_; MakePages needs panel_'s layout;
  // and UpdateActions needs switched_ and the popup items filled in.
  MakePopup();
  MakePages();
  SetTreeVisible(false);
  UpdateActions();
}

TfrmNetTree::~TfrmNetTree() {
  // A page's worker may still hand edits to this thread: the pages end while all else stands.
  for (QWidget*& page : pages_) {
    // Each slot is nulled after deletion so that no later lookup reaches a deleted page.
    delete page;
    page = nullptr;
  }
  // The models go after this window's own members, as its children: nothing they report on
  // the way may reach it.
  model_->SetCheckHandler(nullptr);
  extModel_->SetCheckHandler(nullptr);
  // Signals such as nodeRemoved or modelReset, sent while the models are destroyed, no longer
  // reach this window's slots.
  disconnect(model_, nullptr, this, nullptr);
  disconnect(extModel_, nullptr, this, nullptr);
  disconnect(treeView_->selectionModel(), nullptr, this, nullptr);
}

void TfrmNetTree::MakeToolbar() {
  tbMain_ = new QToolBar(this);
  tbMain_->setObjectName(QStringLiteral("tbMain"));
  tbMain_->setIconSize(QSize(24, 24));
  tbMain_->setMovable(false);
  for (const ToolDef& def : kTools) {
    // An entry without a hint becomes a separator.
    if (!def.hint) {
      QAction* sep = tbMain_->addSeparator();
      if (def.name) sep->setObjectName(QLatin1String(def.name));
      if (def.edit) editTools_.push_back(sep);
      continue;
    }
    QAction* a = tbMain_->addAction(Glyph(def.glyph), QString::fromUtf8(def.hint));
    a->setObjectName(QLatin1String(def.name));
    a->setToolTip(QString::fromUtf8(def.hint));
    // Only actions with a switch are enabled and disabled by UpdateActions.
    if (def.sw >= 0) switched_.emplace_back(a, def.sw);
    if (def.edit) editTools_.push_back(a);
  }
  // Both start hidden, and nothing in this window shows them.
  Tool("btnSearch")->setVisible(false);
  Tool("btnClear")->setVisible(false);
  // These actions are checkable, so triggered(bool) delivers the new checked state.
  for (const char* toggle : {"btnInfo", "OPCStartBtn", "OPCshowBtn", "EmulBtn"}) Tool(toggle)->setCheckable(true);
  Tool("EmulBtn")->setVisible(false);

  connect(Tool("btnNew"), &QAction::triggered, this, &TfrmNetTree::NewRequested);
  connect(Tool("btnOpen"), &QAction::triggered, this, &TfrmNetTree::OpenRequested);
  connect(Tool("btnSave"), &QAction::triggered, this, &TfrmNetTree::SaveRequested);
  connect(Tool("btnClose"), &QAction::triggered, this, &TfrmNetTree::CloseRequested);
  connect(Tool("btnRun"), &QAction::triggered, this, &TfrmNetTree::StartCollection);
  connect(Tool("btnStop"), &QAction::triggered, this, &TfrmNetTree::StopCollection);
  connect(Tool("btnComAdd"), &QAction::triggered, this, [this] { AddCommand(korvel::kSelectPort); });
  connect(Tool("btnComDel"), &QAction::triggered, this, [this] { DeleteCommand(korvel::kSelectPort); });
  connect(Tool("btnDevAdd"), &QAction::triggered, this, [this] { AddCommand(korvel::kSelectDevice); });
  connect(Tool("btnDevDel"), &QAction::triggered, this, [this] { DeleteCommand(korvel::kSelectDevice); });
  connect(Tool("btnChanAdd"), &QAction::triggered, this, [this] { AddCommand(korvel::kSelectChannel); });
  connect(Tool("btnChanDel"), &QAction::triggered, this, [this] { DeleteCommand(korvel::kSelectChannel); });
  connect(Tool("btnInfo"), &QAction::triggered, this, &TfrmNetTree::SetImagesShown);
  connect(Tool("btnSettings"), &QAction::triggered, this, &TfrmNetTree::SettingsRequested);
  // The button's look is updated here before outside listeners learn of the toggle.
  connect(Tool("OPCStartBtn"), &QAction::triggered, this, [this](bool down) {
    SetOpcStarted(down);
    emit OpcStartToggled(down);
  });
  connect(Tool("OPCshowBtn"), &QAction::triggered, this, [this](bool down) {
    SetOpcPanelShown(down);
    emit OpcShowToggled(down);
  });
  // Polling threads read the emulation state at every instrument.
  connect(Tool("EmulBtn"), &QAction::toggled, this, [](bool down) { korvel::Options().Emulation = down; });
  connect(Tool("btnExit"), &QAction::triggered, this, &TfrmNetTree::ExitRequested);
  connect(Tool("btnHelp"), &QAction::triggered, this, &TfrmNetTree::HelpRequested);
}

void TfrmNetTree::MakePopup() {
  pm1_ = new QMenu(this);
  pm1_->setObjectName(QStringLiteral("PM1"));
  // Indexed by popup item, in the same order as PopupCaption.
  static constexpr const char* kShortcuts[] = {"Shift+Ins", "Shift+Del", "Ctrl+Ins", "Ctrl+Del", "Alt+Ins", "Alt+Del"};
  for (int i = 0; i < korvel::kPopupItems; ++i) {
    // A separator comes before each level's pair of items.
    if (i == 2 || i == 4) pm1_->addSeparator();
    QAction* a = pm1_->addAction(QString::fromUtf8(korvel::PopupCaption(i, false)));
    a->setObjectName(QStringLiteral("PM1M%1").arg(i));
    a->setShortcut(QKeySequence(QLatin1String(kShortcuts[i])));
    // The shortcuts work wherever the tree has the focus, also with the menu closed.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    treeView_->addAction(a);
    // Items come in add/delete pairs per level: items 0 and 1 act on kSelectPort, items 2 and 3 on
    // kSelectPort + 1, and items 4 and 5 on kSelectPort + 2.
    const int level = korvel::kSelectPort + i / 2;
    if (i % 2 == 0)
      connect(a, &QAction::triggered, this, [this, level] { AddCommand(level); });
    else
      connect(a, &QAction::triggered, this, [this, level] { DeleteCommand(level); });
    pm1Items_[i] = a;
    // The popup switches follow the toolbar ones, starting at kSwPopupFirst.
    switched_.emplace_back(a, korvel::kSwPopupFirst + i);
  }
}

QAction* TfrmNetTree::Tool(const char* name) const {
  // Actions created by addAction are direct children of the toolbar; an unknown name gives
  // nullptr.
  return tbMain_->findChild<QAction*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
}

void TfrmNetTree::ShowEditor(bool editAllowed, korvel::ProjectStateKind state) {
  state_.editAllowed = editAllowed;
  state_.project = state;
  // Other listeners receive the new state through the notifier before this window refreshes.
  korvel::Notifier().ProjectState(state);
  korvel::Notifier().EditState(editAllowed);
  show();
  UpdateActions();
}

void TfrmNetTree::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing reports the initial empty selection.
  if (firstShown_) return;
  firstShown_ = true;
  korvel::Notifier().Select(korvel::kSelectNothing, 0);
}

intptr_t TfrmNetTree::OnEditorNotification(const platform::Message& m) {
  // Every page sees every message, whether or not it changes state_.
  for (TfPage* page : Pages()) page->OnEditorNotification(m);
  // When the message leaves the state as it was, nothing is refreshed.
  if (!korvel::ApplyNotification(state_, m)) return 0;
  UpdateActions();
  if (m.id == korvel::MessageId(korvel::EditorMessage::kSelect)) UpdatePopupCaptions();
  return 0;
}

void TfrmNetTree::UpdatePopupCaptions() {
  // Captions keep the form built in MakePopup until a node has been selected once.
  if (!firstSelectionSeen_) return;
  for (int i = 0; i < korvel::kPopupItems; ++i) pm1Items_[i]->setText(QString::fromUtf8(korvel::PopupCaption(i, true)));
}

void TfrmNetTree::UpdateActions() {
  // The switch set is derived afresh from state_ on each call.
  const korvel::SwitchSet on = korvel::Switches(state_);
  treeView_->setEnabled(on[korvel::kSwTree]);
  for (const auto& [action, sw] : switched_) action->setEnabled(on[sw]);
  // Visibility comes last, because access rules hide actions regardless of their switches.
  ApplyAccessVisibility();
  const korvel::PaneView project = korvel::ProjectPane(state_.project);
  emit ProjectPaneChanged(project.image, QString::fromUtf8(project.text));
  const korvel::PaneView exchange = korvel::ExchangePane(state_);
  emit ExchangePaneChanged(exchange.image, QString::fromUtf8(exchange.text));
  emit ActionsUpdated();
}

void TfrmNetTree::ApplyAccessVisibility() {
  const bool full = state_.fullAccess;
  for (QAction* a : editTools_) a->setVisible(full);
  // A hidden action takes its shortcut with it, so the popup's keys go too.
  for (QAction* a : pm1Items_) a->setVisible(full);
  // With restricted access, right-clicking the tree opens no menu.
  treeView_->setContextMenuPolicy(full ? Qt::CustomContextMenu : Qt::NoContextMenu);
}

bool TfrmNetTree::SwitchOn(int n) const {
  // Out-of-range switch numbers read as off.
  return n >= 0 && n < korvel::kSwitchCount && korvel::Switches(state_)[n];
}

// ---- tree events -----------------------------------------------------------------------

TreeNode* TfrmNetTree::SelectedNode() const {
  // The view uses single selection of whole rows, so there is at most one row.
  const QModelIndexList rows = treeView_->selectionModel()->selectedRows();
  return rows.isEmpty() ? nullptr : model_->NodeAt(rows.first());
}

int TfrmNetTree::SelectedCount() const { return static_cast<int>(treeView_->selectionModel()->selectedRows().size()); }

void TfrmNetTree::TreeSelectionChanged() {
  TreeNode* node = SelectedNode();
  // Nothing is selected, so every property page is hidden.
  if (!node) {
    korvel::Notifier().Select(korvel::kSelectNothing, 0);
    ShowPropertyPage(-1);
    return;
  }
  firstSelectionSeen_ = true;
  // The controls change as the values go in: nothing of that may reach the node.
  for (TfPage* page : Pages()) page->SetFilling(true);
  // Listeners learn of the selection before the page is filled.
  korvel::Notifier().Select(node->Level(), SelectedCount());
  ShowPropertyPage(node->Level());
  for (TfPage* page : Pages())
    if (page->PageLevel() == node->Level()) page->ShowNode(node);
  // Filling is turned off only after every page has been brought up to date.
  for (TfPage* page : Pages()) page->SetFilling(false);
}

void TfrmNetTree::MakePages() {
  const auto place = [this](TfPage* page) {
    // The page calls through asker_, not a copy of it, so a later SetAsker also reaches pages
    // already placed.
    page->SetAsker([this](const QString& q) { return asker_(q); });
    // Each page is placed in pages_ by its own level, whatever the order of creation.
    SetPropertyPage(page->PageLevel(), page);
  };
  place(new TfNet(tree_, panel_));
  place(new TfCOM(tree_, panel_));
  place(new TfDev(tree_, panel_));
  place(new TfChan(tree_, panel_));
}

std::vector<TfPage*> TfrmNetTree::Pages() const {
  std::vector<TfPage*> pages;
  for (QWidget* w : pages_)
    if (auto* page = qobject_cast<TfPage*>(w)) pages.push_back(page);
  return pages;
}

void TfrmNetTree::TreeMouseReleased(QTreeView* view, const QPoint& pos) {
  const QModelIndex index = view->indexAt(pos);
  // A click on empty space clears the selection, and the selection handler then hides the pages.
  if (!index.isValid()) {
    view->clearSelection();
    return;
  }
  view->setCurrentIndex(index);
  // Shows the property panel even when SetTreeVisible has hidden it.
  panel_->setVisible(true);
}

void TfrmNetTree::TreeItemChecked(TreeNode* node, Qt::CheckState clicked) {
  // The model stores nothing itself: refusing a click is leaving the node as it was.
  if (!node || !state_.fullAccess) return;
  // A user click only checks or unchecks; grayed comes from the children alone.
  const uint8_t state = clicked == Qt::Unchecked ? 0 : 1;
  // The node's own tree is used, so an external channel is checked in extTree_. A node belonging
  // to no tree is ignored.
  if (korvel::NetTree* owner = node->Tree()) korvel::ApplyNodeCheck(*owner, node, state);
}

// Listeners get the removed node's level with the selection count that remains.
void TfrmNetTree::NodeDeleted(int level) { korvel::Notifier().Select(level, SelectedCount()); }

void TfrmNetTree::FitColumns(QTreeView* view) {
  // The tree column takes all width the value column leaves. For example, a 300 px viewport gives
  // 300 − 96 − 1 = 203 px.
  view->setColumnWidth(0, view->viewport()->width() - view->columnWidth(1) - 1);
}

bool TfrmNetTree::eventFilter(QObject* watched, QEvent* event) {
  // Sizes given before the splitter had a width are scaled away; the first real width
  // places the panels, later ones keep what the operator dragged.
  if (watched == splitter_ && event->type() == QEvent::Resize && !splitterPlaced_ && splitter_->width() > 0) {
    // The flag is set first, so PlacePanels no longer returns early.
    splitterPlaced_ = true;
    PlacePanels();
  }
  for (QTreeView* view : {treeView_, extView_}) {
    // The views stay null until makeView returns them, and the filter is installed before that.
    if (!view) continue;
    if (watched != view->viewport()) continue;
    if (event->type() == QEvent::Resize) {
      FitColumns(view);
    } else if (event->type() == QEvent::MouseButtonRelease) {
      // Before the view toggles a clicked check box.
      TreeMouseReleased(view, static_cast<QMouseEvent*>(event)->position().toPoint());
    }
  }
  // Events are never consumed, so the views still handle the clicks themselves.
  return QWidget::eventFilter(watched, event);
}

// ---- commands --------------------------------------------------------------------------

void TfrmNetTree::AddCommand(int level) {
  TreeNode* at = SelectedNode();
  // Without a selection there is nothing to add to.
  if (!at) return;
  // Page workers change the tree while holding TreeLock, so the factories run under it too.
  std::lock_guard lock(tree_.TreeLock);
  switch (level) {
    // A factory given a parent of the wrong level returns nullptr, so nothing is added.
    case korvel::kSelectPort: korvel::AddPortNode(tree_, at); break;
    case korvel::kSelectDevice: korvel::AddDeviceNode(tree_, at); break;
    case korvel::kSelectChannel: korvel::AddChannelNode(tree_, at); break;
    default: break;
  }
}

void TfrmNetTree::DeleteCommand(int level) {
  TreeNode* node = SelectedNode();
  // The command acts only when the selected node is of the command's level.
  if (!node || node->Level() != level) return;
  // The question is indexed directly by the node's level.
  static constexpr const char* kQuestions[] = {"", "Удалить COM-порт?", "Удалить прибор?", "Удалить канал?"};
  if (asker_(QString::fromUtf8(kQuestions[level]))) {
    switch (level) {
      case korvel::kSelectPort: korvel::DeletePortNode(tree_, node); break;
      case korvel::kSelectDevice: korvel::DeleteDeviceNode(tree_, node); break;
      case korvel::kSelectChannel: korvel::DeleteChannelNode(tree_, node); break;
      default: break;
    }
  }
  // The selection handler then reports nothing selected and hides the pages.
  treeView_->clearSelection();
}

void TfrmNetTree::StartCollection() {
  // The button is disabled at once, so a second click cannot start collection again;
  // ActionsUpdated lets listeners mirror the change.
  Tool("btnRun")->setEnabled(false);
  emit ActionsUpdated();
  korvel::StartCollection(tree_);
  // The cycle notification has set the switches; stop follows them.
  UpdateActions();
}

void TfrmNetTree::StopCollection() {
  // This mirrors StartCollection: disable the button, stop, then re-derive the switches.
  Tool("btnStop")->setEnabled(false);
  emit ActionsUpdated();
  korvel::StopCollection(tree_);
  UpdateActions();
}

// ---- panels and toggles ----------------------------------------------------------------

void TfrmNetTree::SetImagesShown(bool shown) {
  // Keeps the button in step when this is called from code rather than by a click.
  Tool("btnInfo")->setChecked(shown);
  QList<QIcon> images;
  if (shown) {
    // Image indices of the levels are even; the odd ones repeat them.
    for (const char* name : {"node_net", "node_port", "node_device", "node_channel"}) {
      // Each glyph is added twice, so for example kImagePort (2) and 3 both show the port glyph.
      images.append(Glyph(name));
      images.append(Glyph(name));
    }
  }
  // An empty list removes the icons from both trees.
  model_->SetImages(images);
  extModel_->SetImages(images);
}

void TfrmNetTree::SetEmulationVisible(bool visible) {
  QAction* emul = Tool("EmulBtn");
  // A hidden toggle could not be released again, so hiding it ends emulation.
  if (!visible) emul->setChecked(false);
  // The button is unchecked before it is hidden, so its toggled handler clears the emulation flag.
  emul->setVisible(visible);
}

void TfrmNetTree::SetOpcStarted(bool started) {
  QAction* a = Tool("OPCStartBtn");
  // The checked state, tooltip and icon all switch together.
  a->setChecked(started);
  a->setToolTip(started ? QStringLiteral("Останов OPC сервера") : QStringLiteral("Запуск OPC сервера"));
  a->setIcon(Glyph(started ? "opc_stop" : "opc_start"));
}

void TfrmNetTree::SetOpcPanelShown(bool shown) {
  QAction* a = Tool("OPCshowBtn");
  a->setChecked(shown);
  a->setToolTip(shown ? QStringLiteral("Закрыть статус OPC подключений") : QStringLiteral("Показать статус OPC подключений"));
  a->setIcon(Glyph(shown ? "opc_hide" : "opc_show"));
  // isVisibleTo also works while the window itself is hidden; when nothing changes, the panels are
  // not moved.
  if (opcPanel_->isVisibleTo(this) == shown) return;
  opcPanel_->setVisible(shown);
  PlacePanels();
}

void TfrmNetTree::SetTreeVisible(bool visible) {
  treeView_->setVisible(visible);
  panel_->setVisible(visible);
  // Handle 1 is the one between the tree panel and the property panel.
  splitter_->handle(1)->setVisible(visible);
  PlacePanels();
}

int TfrmNetTree::TreeWidth() const { return treeWidth_; }

void TfrmNetTree::SetTreeWidth(int width) {
  // The width is clamped: a request of 200 is stored as 256.
  treeWidth_ = std::max(width, kPanelWidth);
  PlacePanels();
}

void TfrmNetTree::PlacePanels() {
  const int total = splitter_->width();
  // Until the splitter's first real width arrives, sizes would be scaled away, so nothing is
  // placed.
  if (!splitterPlaced_ || total <= 0) return;
  const int opc = opcPanel_->isVisibleTo(this) ? kOpcPanelWidth : 0;
  // For example, a total of 1000 with tree width 256 and a visible OPC panel gives 256, 471 and
  // 273. max keeps the middle at 0 when the window is narrower.
  splitter_->setSizes({treeWidth_, std::max(0, total - treeWidth_ - opc), opc});
}

QWidget* TfrmNetTree::PropertyPanel() { return panel_; }
QWidget* TfrmNetTree::ExtChannelsPanel() { return extPanel_; }
QWidget* TfrmNetTree::OpcPanelPlace() { return opcPanel_; }

void TfrmNetTree::SetPropertyPage(int level, QWidget* page) {
  // Levels outside pages_ are ignored.
  if (level < 0 || level >= static_cast<int>(pages_.size())) return;
  pages_[level] = page;
  if (page) {
    // The page joins the panel's layout hidden; ShowPropertyPage reveals it.
    panel_->layout()->addWidget(page);
    page->hide();
  }
}

void TfrmNetTree::ShowPropertyPage(int level) {
  // A level of −1, or one without a page, leaves every page hidden.
  for (QWidget* page : pages_)
    if (page) page->hide();
  if (level >= 0 && level < static_cast<int>(pages_.size()) && pages_[level]) pages_[level]->show();
}

// Pages call through asker_, so the new asker applies to them as well.
void TfrmNetTree::SetAsker(Asker asker) { asker_ = std::move(asker); }
