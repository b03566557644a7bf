// The network tree editor over a small project: check-box cascade, delete flows and the
// marks the OPC items then read, restricted access, the switches that follow the project and
// exchange states, selection and popup captions.
#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolBar>
#include <QTreeView>
#include <memory>

#include "editor/editcmd_u.h"
#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "editor/nettree_u.h"
#include "editor/qt_message_pump.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/options_u.h"
#include "network/thcycle_u.h"
#include "network/thsingleOPC_u.h"
#include "opc/OpcServerUnit.h"
#include "shown_editor.h"

using korvel::TreeNode;

namespace {

// Drives TfrmNetTree, the network tree editor, over a fixture that init() rebuilds before every
// test: a checked network with port COM1, instrument A with channels x and y, and instrument B
// with channel z. Notifier() messages reach the editor through a QtMessagePump whose handler calls
// OnEditorNotification. Delete questions go to an asker that records the text in asked_ and
// replies answer_. The tests act as an operator would, by selecting rows, clicking boxes, pressing
// shortcuts and triggering actions found by object name. They then check check states, node
// counts, TreeChanged, State() and widget visibility. TextOf reads an OPC item's value as a
// string, or "<not text>".
std::string TextOf(const opcua::ItemValue& v) {
  const auto* s = v.value.get<opcua::String>();
  return s ? *s : "<not text>";
}

}  // namespace

class NetTreeEditorTest : public QObject {
  Q_OBJECT

  std::unique_ptr<korvel::NetTree> tree_, ext_;
  // The pump's handler calls editor_, so cleanup() resets Notifier() and destroys editor_ before
  // the pump.
  std::unique_ptr<QtMessagePump> pump_;
  std::unique_ptr<TfrmNetTree> editor_;
  // Network → port COM1 → instrument A (channels x, y) and instrument B (channel z).
  TreeNode *net_ = nullptr, *port_ = nullptr, *a_ = nullptr, *b_ = nullptr;
  TreeNode *x_ = nullptr, *y_ = nullptr, *z_ = nullptr;
  // asked_ records each question the editor put, and answer_ is the reply given to it. init()
  // resets answer_ to true.
  QStringList asked_;
  bool answer_ = true;

  // Looked up by object name each call: the view is "Tree", and tools are actions inside the
  // "tbMain" toolbar.
  QTreeView* View() const { return editor_->findChild<QTreeView*>(QStringLiteral("Tree")); }
  QAction* Tool(const char* name) const {
    return editor_->findChild<QToolBar*>(QStringLiteral("tbMain"))->findChild<QAction*>(QLatin1String(name));
  }
  // Column 0, the only column with a box or children.
  QModelIndex IndexOf(TreeNode* node) const { return editor_->Model()->IndexOf(node); }
  void Select(TreeNode* node) { View()->setCurrentIndex(IndexOf(node)); }
  // What the view does when the operator clicks the box: it asks the model to store the next
  // state of the cycle.
  void Click(TreeNode* node, Qt::CheckState next) {
    editor_->Model()->setData(IndexOf(node), next, Qt::CheckStateRole);
  }
  // A real mouse click on the node's check box.
  void MouseClickBox(TreeNode* node) {
    QTreeView* view = View();
    const QModelIndex index = IndexOf(node);
    // Scrolling first puts the item's rectangle inside the viewport, so the click lands on it.
    view->scrollTo(index);
    // The option describes the item as the view paints it, with check indicator and text, so the
    // style returns the same box rectangle the view tests clicks against.
    QStyleOptionViewItem opt;
    opt.initFrom(view->viewport());
    opt.rect = view->visualRect(index);
    opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    opt.text = index.data().toString();
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
  }
  // The tree's own state: 0 unchecked, 1 checked, 2 grayed.
  static uint8_t Check(TreeNode* node) { return node->CheckState(); }

 private slots:
  // Resets Notifier() and TreeChanged so no state carries over from the previous test, builds the
  // fixture, and then creates the editor, the pump and the asker in that order. The handlers refer
  // to editor_.
  void init() {
    korvel::Notifier().Reset();
    korvel::TreeChanged = false;
    tree_ = std::make_unique<korvel::NetTree>();
    ext_ = std::make_unique<korvel::NetTree>();
    net_ = korvel::AddNetNode(*tree_);
    port_ = korvel::AddPortNode(*tree_, net_);
    a_ = korvel::AddDeviceNode(*tree_, port_);
    b_ = korvel::AddDeviceNode(*tree_, port_);
    x_ = korvel::AddChannelNode(*tree_, a_);
    y_ = korvel::AddChannelNode(*tree_, a_);
    z_ = korvel::AddChannelNode(*tree_, b_);
    a_->DataAs<korvel::TDev>()->SetName("A");
    b_->DataAs<korvel::TDev>()->SetName("B");
    int i = 0;
    for (TreeNode* c : {x_, y_, z_}) {
      auto chan = c->DataAs<korvel::TChan>();
      // Each channel is bound to its own instrument before being named. The OPC ids used later,
      // such as COM1.A[1].x, carry these instrument and channel names.
      chan->BindToInstrument(c->Parent()->DataAs<korvel::TDev>().get());
      chan->SetName(std::string(1, static_cast<char>('x' + i++)));
    }
    // Checks the network with every node under it, so every test starts with all seven boxes at 1.
    korvel::ApplyNodeCheck(*tree_, net_, 1);

    editor_ = std::make_unique<TfrmNetTree>(*tree_, *ext_);
    pump_ = std::make_unique<QtMessagePump>(
        [this](const platform::Message& m) { return editor_->OnEditorNotification(m); });
    // From here on, notifications raised by the tree and by the tests are delivered to
    // OnEditorNotification.
    korvel::Notifier().SetApplicationTarget(pump_->Id());
    asked_.clear();
    answer_ = true;
    editor_->SetAsker([this](const QString& q) {
      asked_ << q;
      return answer_;
    });
    // Visibility checks on tools and property pages need the editor shown.
    QVERIFY(ShowEditorForTest(*editor_));
  }

  void cleanup() {
    // Deletes start single-exchange threads, so these are waited for first. Notifier() is reset
    // before the editor and the pump it routes to are destroyed.
    QVERIFY(korvel::TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
    korvel::Notifier().Reset();
    editor_.reset();
    pump_.reset();
    tree_.reset();
    ext_.reset();
  }

  // Worked: unchecking A while B stays checked leaves the port with one checked instrument and one
  // unchecked one, so the port is 2. With B unchecked first, nothing under the port remains
  // checked, so it is 0. The network has only this port and follows it.
  void uncheckingAnInstrumentCascades_data() {
    QTest::addColumn<bool>("otherChecked");
    QTest::addColumn<int>("portAfter");
    QTest::newRow("other instrument checked: port grayed") << true << 2;
    QTest::newRow("no other checked instrument: port unchecked") << false << 0;
  }
  void uncheckingAnInstrumentCascades() {
    QFETCH(bool, otherChecked);
    QFETCH(int, portAfter);
    if (!otherChecked) Click(b_, Qt::Unchecked);
    for (TreeNode* c : {x_, y_}) {
      // A value and quality 192 are set so the test can see that unchecking clears the value text
      // and sets quality 28.
      c->SetValueText("12.5");
      c->DataAs<korvel::TChan>()->SetQuality(192);
    }
    // A real click, so the view's own cycle picks the next state; from checked that is unchecked.
    MouseClickBox(a_);
    QCOMPARE(Check(a_), 0);
    for (TreeNode* c : {x_, y_}) {
      QCOMPARE(Check(c), 0);
      QCOMPARE(c->DataAs<korvel::TChan>()->CheckState(), 0);
      QCOMPARE(c->ValueText(), std::string());
      QCOMPARE(c->DataAs<korvel::TChan>()->Quality(), 28);
    }
    QCOMPARE(int(Check(port_)), portAfter);
    QCOMPARE(int(port_->DataAs<korvel::TCOM>()->CheckState()), portAfter);
    QCOMPARE(int(Check(net_)), portAfter);
    // The model shows tree state 2 as PartiallyChecked and 0 as Unchecked.
    QCOMPARE(editor_->Model()->data(IndexOf(port_), Qt::CheckStateRole).toInt(),
             portAfter == 2 ? int(Qt::PartiallyChecked) : int(Qt::Unchecked));
  }

  // Worked: with A off, checking x alone grays A (2). Checking y too makes every channel of A
  // checked, so A becomes 1. With B also checked, the port and the network become 1 as well.
  void checkingTheLastChannelChecksItsInstrument() {
    Click(a_, Qt::Unchecked);
    Click(x_, Qt::Checked);
    QCOMPARE(Check(a_), 2);
    Click(y_, Qt::Checked);
    QCOMPARE(Check(a_), 1);
    QCOMPARE(a_->DataAs<korvel::TDev>()->CheckState(), 1);
    QCOMPARE(Check(port_), 1);
    QCOMPARE(Check(net_), 1);
  }

  void aClickOnAGrayedOrUncheckedBoxChecks_data() {
    QTest::addColumn<Qt::CheckState>("cycleGives");
    // The three-state cycle offers grayed after unchecked; the operator only checks.
    QTest::newRow("unchecked box, cycle gives grayed") << Qt::PartiallyChecked;
    QTest::newRow("grayed box, cycle gives checked") << Qt::Checked;
  }
  // Unchecking x grays A (2), and the cycle offers Checked. Unchecking A as well leaves it at 0,
  // and the cycle offers PartiallyChecked. In both rows the editor stores 1 and checks both
  // channels.
  void aClickOnAGrayedOrUncheckedBoxChecks() {
    QFETCH(Qt::CheckState, cycleGives);
    Click(x_, Qt::Unchecked);
    if (cycleGives == Qt::PartiallyChecked) Click(a_, Qt::Unchecked);
    QCOMPARE(Check(a_), cycleGives == Qt::PartiallyChecked ? 0 : 2);
    Click(a_, cycleGives);
    QCOMPARE(Check(a_), 1);
    QCOMPARE(Check(x_), 1);
    QCOMPARE(Check(y_), 1);
  }

  // With full access every editing tool and the custom popup are shown. AccessState(false) hides
  // them, switches the popup off, hides PM1M3, btnSearch and btnClear, and keeps btnInfo.
  void restrictedAccessHidesEditingAndKeepsBoxes() {
    const char* editing[] = {"btnComAdd", "btnComDel", "btnDevAdd", "btnDevDel", "btnChanAdd", "btnChanDel",
                             "Spacer01",  "Spacer02",  "Spacer03"};
    for (const char* name : editing) QVERIFY2(Tool(name)->isVisible(), name);
    QCOMPARE(View()->contextMenuPolicy(), Qt::CustomContextMenu);

    korvel::Notifier().AccessState(false);
    for (const char* name : editing) QVERIFY2(!Tool(name)->isVisible(), name);
    QCOMPARE(View()->contextMenuPolicy(), Qt::NoContextMenu);
    QVERIFY(!editor_->findChild<QAction*>(QStringLiteral("PM1M3"))->isVisible());
    for (const char* name : {"btnSearch", "btnClear"}) QVERIFY2(!Tool(name)->isVisible(), name);
    QVERIFY(Tool("btnInfo")->isVisible());

    // The boxes stay visible, but neither a mouse click nor setData changes a state, and the
    // project state read from Notifier() stays as it was.
    const auto before = korvel::Notifier().Project();
    MouseClickBox(a_);
    Click(x_, Qt::Unchecked);
    QCOMPARE(Check(a_), 1);
    QCOMPARE(Check(x_), 1);
    QCOMPARE(editor_->Model()->data(IndexOf(a_), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(korvel::Notifier().Project(), before);
  }

  // Six rows: a port, an instrument and a channel, each answered Yes and No, with the question
  // text expected for each.
  void deleteAsksAndMarks_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QString>("question");
    for (bool yes : {true, false}) {
      const char* answer = yes ? "Yes" : "No";
      QTest::addRow("port, %s", answer) << 1 << yes << QStringLiteral("Удалить COM-порт?");
      QTest::addRow("instrument, %s", answer) << 2 << yes << QStringLiteral("Удалить прибор?");
      QTest::addRow("channel, %s", answer) << 3 << yes << QStringLiteral("Удалить канал?");
    }
  }
  void deleteAsksAndMarks() {
    QFETCH(int, level);
    QFETCH(bool, yes);
    QFETCH(QString, question);
    // A local item server over the same tree, so the deleted channels' OPC items can be read
    // afterwards.
    korvel::TOPCVarnexServer server;
    server.SetTree(tree_.get());
    korvel::TreeChanged = true;
    server.RebuildItemTables();
    server.FServerEnabled = true;
    // An unknown id stops the whole run through qFatal.
    const auto resolve = [&](const char* id) {
      opcua::ItemHandle h = 0;
      uint8_t rights = 0;
      if (!server.ResolveItemId(id, h, rights)) qFatal("no item %s", id);
      return h;
    };
    // x belongs to A and z to B, so z tells a port delete apart from an instrument delete.
    const opcua::ItemHandle hx = resolve("COM1.A[1].x"), hz = resolve("COM1.B[1].z");
    for (TreeNode* c : {x_, y_, z_}) c->DataAs<korvel::TChan>()->SetQuality(192);

    TreeNode* target = level == 1 ? port_ : level == 2 ? a_ : x_;
    const size_t before = tree_->Count();
    // Worked: a port takes itself, A, B, x, y and z, which is 6; A takes itself, x and y, which is
    // 3; a channel takes 1.
    const size_t removed = level == 1 ? 6 : level == 2 ? 3 : 1;
    auto dev = a_->DataAs<korvel::TDev>();
    // Lowered after the rebuild, so afterwards it shows only the delete's effect.
    korvel::TreeChanged = false;
    answer_ = yes;
    Select(target);
    QCOMPARE(editor_->State().selection, level);
    const char* button = level == 1 ? "btnComDel" : level == 2 ? "btnDevDel" : "btnChanDel";
    QVERIFY(Tool(button)->isEnabled());
    Tool(button)->trigger();

    QCOMPARE(asked_, QStringList{question});
    // Yes or No, the selection is cleared and the switches follow it.
    QVERIFY(View()->selectionModel()->selectedRows().isEmpty());
    QCOMPARE(editor_->State().selection, korvel::kSelectNothing);
    QVERIFY(!Tool(button)->isEnabled());
    // A No leaves the tree, TreeChanged, item x and the saved project state untouched.
    if (!yes) {
      QCOMPARE(tree_->Count(), before);
      QVERIFY(!korvel::TreeChanged);
      QCOMPARE(TextOf(server.ReadItem(hx)) == "Deleted", false);
      QCOMPARE(editor_->State().project, korvel::ProjectStateKind::kSaved);
      return;
    }
    QCOMPARE(tree_->Count(), before - removed);
    QVERIFY(korvel::TreeChanged);
    QCOMPARE(editor_->State().project, korvel::ProjectStateKind::kModified);
    // On Yes, item x reads "Deleted" with quality 28, and z does so only when its port went.
    QCOMPARE(TextOf(server.ReadItem(hx)), std::string("Deleted"));
    QCOMPARE(server.ReadItem(hx).quality, 28);
    QCOMPARE(TextOf(server.ReadItem(hz)) == "Deleted", level == 1);
    // dev was taken before the delete, so the instrument's object can still be read after its node
    // has gone. Its command answer is only there once the single-exchange threads have finished.
    if (level == 2) {
      QVERIFY(dev->Deleted());
      QCOMPARE(tree_->ChildCount(port_), size_t{1});
      QVERIFY(korvel::TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
      QCOMPARE(dev->CommandAnswer(), std::string("Deleted"));
    }
  }

  // PM1M5 deletes channels. With an instrument selected it asks nothing and leaves all 7 fixture
  // nodes in place.
  void deleteOfAnotherLevelDoesNothing() {
    Select(a_);
    editor_->findChild<QAction*>(QStringLiteral("PM1M5"))->trigger();  // delete channel
    QVERIFY(asked_.isEmpty());
    QCOMPARE(tree_->Count(), size_t{7});
  }

  // Worked: in "port beside a port", at 1 selects COM1 and parentLevel 0 makes the network the
  // parent. In "instrument on a port", parentLevel equals at, so the selected port is the parent.
  void addCommandsAppendAndKeepTheSelection_data() {
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("popupItem");
    QTest::addColumn<int>("parentLevel");
    QTest::newRow("port on the network") << 0 << 0 << 0;
    QTest::newRow("port beside a port") << 1 << 0 << 0;
    QTest::newRow("instrument on a port") << 1 << 2 << 1;
    QTest::newRow("channel beside a channel") << 3 << 4 << 2;
  }
  void addCommandsAppendAndKeepTheSelection() {
    QFETCH(int, at);
    QFETCH(int, popupItem);
    QFETCH(int, parentLevel);
    TreeNode* node = at == 0 ? net_ : at == 1 ? port_ : at == 2 ? a_ : z_;
    // The new node goes under the selected node when the levels match, otherwise under its parent.
    TreeNode* parent = parentLevel == at ? node : node->Parent();
    const size_t children = tree_->ChildCount(parent);
    Select(node);
    // PM1M0 adds a port, PM1M2 an instrument and PM1M4 a channel.
    QAction* item = editor_->findChild<QAction*>(QStringLiteral("PM1M%1").arg(popupItem));
    QVERIFY(item->isEnabled());
    item->trigger();
    QCOMPARE(tree_->ChildCount(parent), children + 1);
    // After the add, the selection is still on the node that was selected before.
    QCOMPARE(editor_->Model()->NodeAt(View()->selectionModel()->selectedRows().value(0)), node);
    QCOMPARE(editor_->State().project, korvel::ProjectStateKind::kModified);
  }

  // The shortcuts need focus in the view. Shift+Insert on a port adds a second port, and
  // Ctrl+Delete on A asks the instrument question, which is answered No.
  void popupShortcutsWorkInTheTreeWithFullAccessOnly() {
    View()->setFocus();
    Select(port_);
    QTest::keyClick(View(), Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(tree_->ChildCount(net_), size_t{2});
    answer_ = false;
    Select(a_);
    QTest::keyClick(View(), Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(asked_, QStringList{QStringLiteral("Удалить прибор?")});

    // With restricted access, the two Alt shortcuts tried add no channel to A and ask no further
    // question.
    korvel::Notifier().AccessState(false);
    Select(x_);
    QTest::keyClick(View(), Qt::Key_Insert, Qt::AltModifier);
    QCOMPARE(tree_->ChildCount(a_), size_t{2});
    QTest::keyClick(View(), Qt::Key_Delete, Qt::AltModifier);
    QCOMPARE(asked_.size(), 1);
  }

  // A freshly built project counts as saved: Save is off and New is on. Unchecking z is an edit
  // and turns Save on, ProjectState(kSaved) turns it off, and adding a channel turns it on again.
  void saveIsOffOnASavedProjectUntilAnEdit() {
    Select(a_);
    QVERIFY(!editor_->SwitchOn(korvel::kSwSave));
    QVERIFY(!Tool("btnSave")->isEnabled());
    QVERIFY(Tool("btnNew")->isEnabled());
    Click(z_, Qt::Unchecked);
    QVERIFY(editor_->SwitchOn(korvel::kSwSave));
    QVERIFY(Tool("btnSave")->isEnabled());

    korvel::Notifier().ProjectState(korvel::ProjectStateKind::kSaved);
    QVERIFY(!Tool("btnSave")->isEnabled());
    Tool("btnChanAdd")->trigger();
    QVERIFY(Tool("btnSave")->isEnabled());
  }

  // Both pane signals carry a code and a text. kNone gives -1 and the no-project text.
  void statusPanesFollowProjectAndExchange() {
    QSignalSpy project(editor_.get(), &TfrmNetTree::ProjectPaneChanged);
    QSignalSpy exchange(editor_.get(), &TfrmNetTree::ExchangePaneChanged);
    korvel::Notifier().ProjectState(korvel::ProjectStateKind::kNone);
    QCOMPARE(project.last().at(0).toInt(), -1);
    QCOMPARE(project.last().at(1).toString(), QStringLiteral("Нет открытого проекта"));
    QCOMPARE(exchange.last().at(1).toString(), QStringLiteral("нет обмена"));
    korvel::Notifier().TreeChange();
    QCOMPARE(project.last().at(1).toString(), QStringLiteral("Текущий проект изменен"));
    // A running single exchange gives exchange code 2, turns every switch off and disables the
    // view. It is turned off again before the test ends.
    korvel::Notifier().SingleExState(true);
    QCOMPARE(exchange.last().at(0).toInt(), 2);
    QCOMPARE(exchange.last().at(1).toString(), QStringLiteral("есть обмен"));
    for (int sw = 0; sw < korvel::kSwitchCount; ++sw) QVERIFY(!editor_->SwitchOn(sw));
    QVERIFY(!View()->isEnabled());
    korvel::Notifier().SingleExState(false);
  }

  void selectionSendsItsLevelAndShowsItsPage() {
    QWidget* pages[4];
    for (int level = 0; level < 4; ++level) {
      pages[level] = new QWidget;
      editor_->SetPropertyPage(level, pages[level]);
    }
    const char* first = "Добавить COM-порт(ы)";
    // A deleted node is reported with its level, but it is no selection.
    tree_->Delete(z_);
    QCOMPARE(editor_->State().selection, korvel::kSelectChannel);
    // Before any selection PM1M0 has the caption held in `first`. After the selections below it
    // has a different one.
    QCOMPARE(editor_->findChild<QAction*>(QStringLiteral("PM1M0"))->text(), QString::fromUtf8(first));
    TreeNode* nodes[] = {net_, port_, a_, x_};
    for (int level = 0; level < 4; ++level) {
      Select(nodes[level]);
      QCOMPARE(editor_->State().selection, level);
      // Exactly one page is visible, the one registered for the selected level.
      for (int p = 0; p < 4; ++p) QCOMPARE(pages[p]->isVisible(), p == level);
    }
    QCOMPARE(editor_->findChild<QAction*>(QStringLiteral("PM1M0"))->text(), QStringLiteral("Добавить COM-порт"));
    QCOMPARE(editor_->findChild<QAction*>(QStringLiteral("PM1M5"))->text(), QStringLiteral("Удалить канал"));

    // A release over empty space clears the selection.
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, QPoint(5, View()->viewport()->height() - 5));
    QCOMPARE(editor_->State().selection, korvel::kSelectNothing);
    for (QWidget* page : pages) QVERIFY(!page->isVisible());
  }

  // The instrument page is hidden once A is removed by ClearNetTree.
  void aClearedTreeHidesThePageOfTheNodeThatWent() {
    auto* page = new QWidget;
    editor_->SetPropertyPage(korvel::kSelectDevice, page);
    Select(a_);
    QVERIFY(page->isVisible());
    korvel::ClearNetTree(*tree_);  // the fixture's nodes are gone from here on
    QVERIFY(!page->isVisible());
    // The switches follow the level of the last node deleted, the network.
    QCOMPARE(editor_->State().selection, korvel::kSelectNet);
    QVERIFY(!Tool("btnDevDel")->isEnabled());
  }

  void startAndStopCollection() {
    // A port name is set before the run is started.
    port_->DataAs<korvel::TCOM>()->SetPortName("COM39");
    QSignalSpy updated(editor_.get(), &TfrmNetTree::ActionsUpdated);
    QVERIFY(Tool("btnRun")->isEnabled());
    QVERIFY(!Tool("btnStop")->isEnabled());
    // Run sets cyclicExchange, swaps Run and Stop, emits ActionsUpdated and gives the port a cycle
    // thread.
    Tool("btnRun")->trigger();
    QVERIFY(editor_->State().cyclicExchange);
    QVERIFY(!Tool("btnRun")->isEnabled());
    QVERIFY(Tool("btnStop")->isEnabled());
    QVERIFY(updated.count() >= 1);
    auto port = port_->DataAs<korvel::TCOM>();
    QVERIFY(port->CycleThread() != nullptr);

    // Ticking the port off and on stops and starts its polling at once.
    Click(port_, Qt::Unchecked);
    QVERIFY(port->CycleThread() == nullptr);
    // The cycle's PartiallyChecked is stored as checked, and polling starts again.
    Click(port_, Qt::PartiallyChecked);
    QVERIFY(port->CycleThread() != nullptr);

    // Stop clears cyclicExchange and ends the port's thread.
    Tool("btnStop")->trigger();
    QVERIFY(!editor_->State().cyclicExchange);
    QVERIFY(port->CycleThread() == nullptr);
    QVERIFY(Tool("btnRun")->isEnabled());
    QVERIFY(!Tool("btnStop")->isEnabled());
  }

  void nodeDeletionFromEitherTreeSendsItsLevel() {
    // A port in ext_, whose deletion must reach this editor too.
    TreeNode* extPort = korvel::AddPortNode(*ext_, korvel::AddNetNode(*ext_));
    Select(x_);
    ext_->Delete(extPort);
    // The external port's level 1 becomes the selection state, while the view's selected row stays
    // on x.
    QCOMPARE(editor_->State().selection, 1);
    QCOMPARE(editor_->Model()->NodeAt(View()->selectionModel()->selectedRows().value(0)), x_);
    View()->clearSelection();
    tree_->Delete(z_);
    QCOMPARE(editor_->State().selection, korvel::kSelectChannel);
    // The switches follow that level, but a command finds no node to work on.
    QVERIFY(Tool("btnChanDel")->isEnabled());
    Tool("btnChanDel")->trigger();
    QVERIFY(asked_.isEmpty());
  }

  // Triggering OPCStartBtn emits OpcStartToggled(true) once and swaps the tooltip.
  // SetOpcStarted(false) unchecks the button and restores the tooltip without emitting.
  void togglesAndPanels() {
    QSignalSpy opcStart(editor_.get(), &TfrmNetTree::OpcStartToggled);
    Tool("OPCStartBtn")->trigger();
    QCOMPARE(opcStart.count(), 1);
    QCOMPARE(opcStart.last().at(0).toBool(), true);
    QCOMPARE(Tool("OPCStartBtn")->toolTip(), QStringLiteral("Останов OPC сервера"));
    editor_->SetOpcStarted(false);
    QVERIFY(!Tool("OPCStartBtn")->isChecked());
    QCOMPARE(Tool("OPCStartBtn")->toolTip(), QStringLiteral("Запуск OPC сервера"));
    QCOMPARE(opcStart.count(), 1);

    // The OPC panel starts hidden, opens at width 273 with a maximum of 420, and
    // SetOpcPanelShown(false) hides it again.
    QVERIFY(!editor_->OpcPanelPlace()->isVisible());
    Tool("OPCshowBtn")->trigger();
    QVERIFY(editor_->OpcPanelPlace()->isVisible());
    QCOMPARE(editor_->OpcPanelPlace()->width(), 273);
    QCOMPARE(Tool("OPCshowBtn")->toolTip(), QStringLiteral("Закрыть статус OPC подключений"));
    QCOMPARE(editor_->OpcPanelPlace()->maximumWidth(), 420);
    editor_->SetOpcPanelShown(false);
    QVERIFY(!editor_->OpcPanelPlace()->isVisible());
    QCOMPARE(Tool("OPCshowBtn")->toolTip(), QStringLiteral("Показать статус OPC подключений"));

    // The tree width starts at 256, and SetTreeWidth sizes Panel1 to match.
    QCOMPARE(editor_->TreeWidth(), 256);
    editor_->SetTreeWidth(320);
    QCOMPARE(editor_->TreeWidth(), 320);
    QCOMPARE(editor_->findChild<QWidget*>(QStringLiteral("Panel1"))->width(), 320);

    QVERIFY(!Tool("EmulBtn")->isVisible());
    editor_->SetEmulationVisible(true);
    Tool("EmulBtn")->trigger();
    // The toggle sets the global Options().Emulation.
    QVERIFY(korvel::Options().Emulation);
    // Hidden, the toggle could not be released any more.
    editor_->SetEmulationVisible(false);
    QVERIFY(!korvel::Options().Emulation);

    // The external channels panel starts hidden with height 187.
    QWidget* ext = editor_->ExtChannelsPanel();
    QVERIFY(!ext->isVisible());
    QCOMPARE(ext->objectName(), QStringLiteral("pnl_ExtOPChanels"));
    QCOMPARE(ext->height(), 187);
  }

  void columnFitAndImageToggle() {
    QTreeView* view = View();
    // Column 0 takes the viewport width minus column 1 and 1 px. After a resize the widths settle
    // through events, hence QTRY.
    QCOMPARE(view->columnWidth(0), view->viewport()->width() - view->columnWidth(1) - 1);
    editor_->resize(1000, 500);
    QTRY_COMPARE(view->columnWidth(0), view->viewport()->width() - view->columnWidth(1) - 1);

    QVERIFY(editor_->Model()->data(IndexOf(a_), Qt::DecorationRole).isNull());
    // btnInfo is a checkable toggle that switches the node icons on, and a second trigger switches
    // them off.
    Tool("btnInfo")->trigger();
    QVERIFY(Tool("btnInfo")->isChecked());
    QVERIFY(!editor_->Model()->data(IndexOf(a_), Qt::DecorationRole).value<QIcon>().isNull());
    Tool("btnInfo")->trigger();
    QVERIFY(editor_->Model()->data(IndexOf(a_), Qt::DecorationRole).isNull());
  }
};

QTEST_MAIN(NetTreeEditorTest)
#include "nettree_test.moc"
