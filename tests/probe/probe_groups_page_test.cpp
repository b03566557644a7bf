// The inspector page and its dialogs against our server in-process with a small item server.
#include <QKeyEvent>
#include <QtTest>

#include "OPCGroupDlg.h"
#include "dOPCBrowseDlg.h"
#include "dOPCServerDlg.h"
#include "opcua/status_codes.h"
#include "probe_server.h"
#include "temp_dir.h"
#include "uGroupsPage.h"
#include "uOPCMain.h"
#include "uSelGroupDlg.h"

namespace st = opcua::status;

namespace {

// Only the name and update rate are set. Every other field keeps the default that TGroupSettings
// gives it.
opcprobe::TGroupSettings Named(const std::string& name, int32_t rate = 100) {
  opcprobe::TGroupSettings s;
  s.Name = name;
  s.UpdateRate = rate;
  return s;
}

// Collects the text of every row in row order, so a test can compare a listing with an exact
// QStringList. An empty list gives an empty QStringList.
QStringList Names(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

}  // namespace

// init and cleanup give each test function a fresh main window and inspector page. The item server
// started in initTestCase is shared by all of them, so values written in one test stay for the
// tests after it.
class ProbeInspectorTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void editGroupRefusesBlankNamesAndBadNumbers();
  void updateRateIsRememberedForTheNextGroup();
  void twoGroupsOfOneNameAlwaysHitTheFirst();
  void propertiesNeedAChosenExistingGroup();
  void rowsFollowDataChangesAndOnly192IsGood();
  void writesShowTheirOutcomeInTheErrorLine();
  void itemMenuNeedsAChosenGroupAndNothingChosenDoesNothing();
  void itemsToGroupSelectsTheFirstAndGivesTheName();
  void itemBrowserListsFiltersAndGoesUp();
  void serverSelectionListsServersUnderTheirCategories();

 private:
  void Connect();
  // Both go through QTreeWidget::topLevelItem, which returns nullptr for an index past the end. A
  // test that asks for a row that never arrived fails on that null instead of reading another row.
  QTreeWidgetItem* Node(int i) { return page_->TreeView1->topLevelItem(i); }
  QTreeWidgetItem* Row(int i) { return page_->ItemView->topLevelItem(i); }
  // Adds a group named `name` through "Add Group...".
  void AddGroup(const std::string& name, int32_t rate = 100);

  // Its "data" and "config" subfolders become the XDG homes, so settings written by the window
  // land in this temporary folder.
  TempDir dir_;
  // Started once in initTestCase and kept running for every test function.
  probe_test::ProbeServer server_;
  std::unique_ptr<TMainDlg> main_;
  TInspecDlg* page_ = nullptr;  // owned by the main window
  // Receives everything the page and the window would have shown as message boxes. It is cleared
  // in init, so each test sees only its own messages.
  QStringList messages_;
};

// The XDG variables are set here, before init makes the first window, so every window reads and
// writes inside dir_.
void ProbeInspectorTest::initTestCase() {
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_ / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_ / "config").string()));
  QVERIFY(server_.Start());
}

// The page is handed the window when it is made. Resetting main_ in cleanup is the only teardown,
// and page_ is left dangling until the next init replaces it.
void ProbeInspectorTest::init() {
  main_ = std::make_unique<TMainDlg>();
  page_ = new TInspecDlg(*main_);
  messages_.clear();
  // Swapping the message box for a recorder keeps the tests free of modal dialogs. The window gets
  // the same recorder, so messages from both sides land in one list in the order they were shown.
  page_->ShowMessage = [this](const QString& text) { messages_ << text; };
  main_->ShowMessage = page_->ShowMessage;
}

void ProbeInspectorTest::cleanup() { main_.reset(); }

// On failure, the window's error line becomes the test's failure message, which shows why the
// connect was refused.
void ProbeInspectorTest::Connect() {
  main_->ServerCombo->setEditText(QString::fromStdString(server_.url));
  main_->ConnectClick();
  QVERIFY2(main_->Session().Active, qPrintable(main_->lErrorinfo->text()));
}

// The callback captures name and rate by reference, so it is valid only during this call. Tests
// that reach EditGroup later, such as through PropertiesClick, install their own callback first.
void ProbeInspectorTest::AddGroup(const std::string& name, int32_t rate) {
  page_->EditGroup = [&](opcprobe::TGroupSettings& s) {
    s.Name = name;
    s.UpdateRate = rate;
    return true;
  };
  page_->AddGroupClick();
}

// Each row fills the three edits of a fresh dialog, presses OK, and checks both the result and all
// messages joined together. Blank names and a dead band of 101 or -1 are refused without a
// message. A non-integer rate and a comma decimal are refused with the message in the row.
void ProbeInspectorTest::editGroupRefusesBlankNamesAndBadNumbers() {
  const struct {
    const char* name;
    const char* rate;
    const char* deadBand;
    bool accepted;
    const char* message;
  } cases[] = {
      {"", "1000", "0", false, ""},
      {"   ", "1000", "0", false, ""},
      {" lead", "500", "1.5", true, ""},
      {"g", "fast", "0", false, "'fast' is not a valid integer value"},
      {"g", "1000", "1,5", false, "'1,5' is not a valid floating point value"},
      {"g", "1000", "101", false, ""},
      {"g", "1000", "-1", false, ""},
  };
  for (const auto& c : cases) {
    TEditGroupDlg dialog;
    QStringList shown;
    dialog.ShowMessage = [&](const QString& t) { shown << t; };
    // The locale, time bias and dead band are set to non-defaults. In the accepted row, this
    // proves that fields with no edit of their own pass through the dialog unchanged.
    opcprobe::TGroupSettings in = Named("old");
    in.LocaleId = 1049;
    in.TimeBias = 180;
    in.DeadBand = 2.5f;
    dialog.SetSettings(in);
    // A dead band of 2.5 is shown with two decimals.
    QCOMPARE(dialog.eDeadBand->text(), QString("2.50"));
    dialog.eGroupName->setText(c.name);
    dialog.eUpdateRate->setText(c.rate);
    dialog.eDeadBand->setText(c.deadBand);
    // Unchecking Active lets the accepted row prove that Settings().Active comes from the
    // checkbox.
    dialog.cActive->setChecked(false);
    dialog.bOk->click();
    QCOMPARE(dialog.result() == QDialog::Accepted, c.accepted);
    QCOMPARE(shown.join(""), QString(c.message));
    // Only the " lead" row is accepted, which is why 500 and 1.5 are written out here.
    if (c.accepted) {
      QCOMPARE(dialog.Settings().Name, std::string(c.name));  // the leading blank is kept
      QCOMPARE(dialog.Settings().UpdateRate, 500);
      QCOMPARE(dialog.Settings().DeadBand, 1.5f);
      QVERIFY(!dialog.Settings().Active);
      QCOMPARE(dialog.Settings().LocaleId, 1049u);
      QCOMPARE(dialog.Settings().TimeBias, 180);
    }
  }
}

// The callback records the settings it is offered before editing them. The first group is offered
// rate 1000. The second is offered the 500 typed for the first, but no name. The group just added
// becomes the current node.
void ProbeInspectorTest::updateRateIsRememberedForTheNextGroup() {
  QList<opcprobe::TGroupSettings> offered;
  page_->EditGroup = [&](opcprobe::TGroupSettings& s) {
    offered << s;
    // offered already holds the new entry here, so the groups are named g1 and g2.
    s.Name = "g" + std::to_string(offered.size());
    s.UpdateRate = 500;
    return true;
  };
  page_->AddGroupClick();
  page_->AddGroupClick();
  QCOMPARE(offered.size(), 2);
  QCOMPARE(offered[0].UpdateRate, 1000);
  QCOMPARE(offered[1].UpdateRate, 500);
  QCOMPARE(offered[1].Name, std::string());
  QCOMPARE(page_->TreeView1->currentItem()->text(0), QString("g2"));
  page_->EditGroup = [](opcprobe::TGroupSettings&) { return false; };  // cancelled: nothing added
  page_->AddGroupClick();
  // Groups are kept in the session even without a connection, and the cancelled third add leaves
  // the count at 2.
  QCOMPARE(main_->Session().Groups.size(), size_t{2});
}

// Both groups are named "twin". Each command started from the second node changes the first group:
// adding items, Properties and Remove. Once the first group is removed, the second is the only one
// left.
void ProbeInspectorTest::twoGroupsOfOneNameAlwaysHitTheFirst() {
  Connect();
  AddGroup("twin");
  AddGroup("twin");
  auto& groups = main_->Session().Groups;
  opcprobe::TOPCGroup* first = groups[0].get();
  opcprobe::TOPCGroup* second = groups[1].get();
  QCOMPARE(page_->TreeView1->currentItem(), Node(1));

  // The second name is also "twin", so the item lands in the first group even though the second
  // was chosen.
  page_->ChooseGroup = [](const QStringList& names) { return names.value(1); };
  page_->ItemsFromExplorer({"ns=1;s=Probe.Value"});
  QCOMPARE(first->Items.size(), size_t{1});
  QVERIFY(second->Items.empty());
  QCOMPARE(page_->ItemView->topLevelItemCount(), 1);  // the second node shows the first group

  page_->EditGroup = [](opcprobe::TGroupSettings& s) {
    s.UpdateRate = 250;
    return true;
  };
  // Properties acts on the group found under the current node's name, which is the first twin. The
  // second group keeps its rate of 100.
  page_->PropertiesClick();
  QCOMPARE(first->Settings.UpdateRate, 250);
  QCOMPARE(second->Settings.UpdateRate, 100);

  // Node 1 is current, yet groups[0] is the one removed, along with one tree node.
  page_->RemoveGroupClick();
  QCOMPARE(groups.size(), size_t{1});
  QCOMPARE(groups[0].get(), second);
  QCOMPARE(page_->TreeView1->topLevelItemCount(), 1);

  // An empty name from ChooseGroup adds nothing, as the next check shows.
  page_->ChooseGroup = [](const QStringList&) { return QString(); };  // cancelled
  page_->ItemsFromExplorer({"ns=1;s=Probe.Value"});
  QVERIFY(second->Items.empty());
  page_->RemoveAllGroupsClick();
  QCOMPARE(page_->TreeView1->topLevelItemCount(), 0);
  QVERIFY(groups.empty());
}

// Without a current node, the message is "First select Group". A node whose text names no group in
// the session gives "ERROR".
void ProbeInspectorTest::propertiesNeedAChosenExistingGroup() {
  page_->PropertiesClick();
  QCOMPARE(messages_, QStringList{"First select Group"});
  page_->TreeView1->addTopLevelItem(new QTreeWidgetItem({"no such group"}));
  page_->TreeView1->setCurrentItem(Node(0));
  page_->PropertiesClick();
  QCOMPARE(messages_.last(), QString("ERROR"));
}

// Items added before connecting show "-" placeholders until the first data change. Among the
// statuses in the table, only Good gives the text "good". The tooltip carries the status name.
// Probe.Missing is unknown to the item server, so its row stays bad.
void ProbeInspectorTest::rowsFollowDataChangesAndOnly192IsGood() {
  // Starts Probe.Value from a known value with Good status, because the item server is shared
  // across tests.
  server_.items.SetValue("Probe.Value", opcua::Variant::of<double>(1.0));
  AddGroup("g");  // made before connecting: it is made on the server at connect
  page_->ChooseGroup = [](const QStringList& names) { return names.value(0); };
  page_->ItemsFromExplorer({"ns=1;s=Probe.Value", "ns=1;s=Probe.Missing"});
  QCOMPARE(page_->ItemView->topLevelItemCount(), 2);
  for (int col : {TInspecDlg::kColValue, TInspecDlg::kColTime, TInspecDlg::kColQuality})
    QCOMPARE(Row(0)->text(col), QString("-"));
  QCOMPARE(Row(0)->text(TInspecDlg::kColActive), QString("X"));
  Connect();
  // Data changes arrive asynchronously from the server's sampling. QTRY_COMPARE keeps processing
  // events until the row shows them.
  QTRY_COMPARE(Row(0)->text(TInspecDlg::kColQuality), QString("good"));
  // The Double 1.0 is shown as "1".
  QCOMPARE(Row(0)->text(TInspecDlg::kColValue), QString("1"));
  QVERIFY(!Row(0)->text(TInspecDlg::kColTime).isEmpty());
  QCOMPARE(Row(0)->toolTip(TInspecDlg::kColQuality), QString("Good"));
  QCOMPARE(Row(1)->text(TInspecDlg::kColQuality), QString("bad"));
  // The item server answers BadNodeIdUnknown for any string id it does not hold. The row stays in
  // the view with that status.
  QCOMPARE(Row(1)->toolTip(TInspecDlg::kColQuality), QString("BadNodeIdUnknown"));
  QVERIFY(main_->lErrorinfo->text().contains("BadNodeIdUnknown"));

  const struct {
    double value;
    uint32_t status;
    const char* quality;
    const char* tip;
  } cases[] = {{2, st::GoodLocalOverride, "bad", "GoodLocalOverride"},  // 216
               {3, st::Bad, "bad", "Bad"},                              // 0
               {4, st::BadDeviceFailure, "bad", "BadDeviceFailure"},
               {5, st::Good, "good", "Good"}};
  for (const auto& c : cases) {
    // Each tooltip in the table is different, so waiting on the tooltip shows that this row's
    // sample has arrived before the quality text is checked. GoodLocalOverride still reads "bad".
    server_.items.SetValue("Probe.Value", opcua::Variant::of<double>(c.value), c.status);
    QTRY_COMPARE(Row(0)->toolTip(TInspecDlg::kColQuality), QString(c.tip));
    QCOMPARE(Row(0)->text(TInspecDlg::kColQuality), QString(c.quality));
  }
  QCOMPARE(Row(0)->text(TInspecDlg::kColValue), QString("5"));

  // An inactive item hears nothing more; its row says so.
  page_->ItemView->setCurrentItem(Row(0));
  // With row 0 current, ActiveClick turns the item inactive, and its Active column becomes a
  // blank.
  page_->ActiveClick();
  QCOMPARE(Row(0)->text(TInspecDlg::kColActive), QString(" "));
  // The panel shows group "g": rate 100 from AddGroup's default, a dead band of 0 with two
  // decimals, and "active". The group stays active while its item does not.
  page_->RefreshGroupPanel();
  QCOMPARE(page_->LUpdate->text(), QString("100"));
  QCOMPARE(page_->LDeadBand->text(), QString("0.00"));
  QCOMPARE(page_->LActive->text(), QString("active"));
  // Only the current row, Probe.Value, is removed. The Probe.Missing row remains in both the view
  // and the session.
  page_->RemoveItemClick();
  QCOMPARE(page_->ItemView->topLevelItemCount(), 1);
  QCOMPARE(main_->Session().Groups[0]->Items.size(), size_t{1});
  main_->DisconnectClick();
  QCOMPARE(page_->LName->text(), QString());
}

// A sync write that succeeds leaves the error line empty. Typing "abc" into a Double item gets
// BadTypeMismatch, because the item server refuses any write whose Variant type differs from the
// stored one. Async writes report only OK or ERROR.
void ProbeInspectorTest::writesShowTheirOutcomeInTheErrorLine() {
  Connect();
  AddGroup("w");
  page_->ChooseGroup = [](const QStringList& names) { return names.value(0); };
  page_->ItemsFromExplorer({"ns=1;s=Probe.Setpoint"});
  page_->ItemView->setCurrentItem(Row(0));
  QString typed;
  page_->AskValue = [&](QString& value) {
    value = typed;
    return true;
  };
  const struct {
    bool async;
    const char* text;
    const char* line;
  } cases[] = {{false, "42.5", ""},
               {false, "abc", "Sync write value ERROR: BadTypeMismatch"},
               {true, "7", "Async write values OK"},
               {true, "x7", "Async write values ERROR"}};
  for (const auto& c : cases) {
    // Clearing the line first makes QTRY_COMPARE wait for this write's outcome, not a line left by
    // the case before.
    main_->lErrorinfo->clear();
    typed = c.text;
    c.async ? page_->AsyncWriteClick() : page_->SyncWriteClick();
    QTRY_COMPARE(main_->lErrorinfo->text(), QString(c.line));
  }
  // The async "7" is stored as a Double, so the typed text was converted to the item's type before
  // writing.
  QCOMPARE(server_.items.Value("Probe.Setpoint"), opcua::Variant::of<double>(7));
  page_->AskValue = [](QString&) { return false; };  // cancelled: nothing written
  page_->SyncWriteClick();
  QCOMPARE(server_.items.Value("Probe.Setpoint"), opcua::Variant::of<double>(7));
}

// With no group, every action in the item menu is disabled. With a group, all are enabled.
// miActive follows the current row: unchecked with no row, checked for an active item.
void ProbeInspectorTest::itemMenuNeedsAChosenGroupAndNothingChosenDoesNothing() {
  page_->ItemPopupShow();
  for (QAction* a : page_->ItemPopup->actions()) QVERIFY(!a->isEnabled());
  AddGroup("g");
  page_->ItemPopupShow();
  for (QAction* a : page_->ItemPopup->actions()) QVERIFY(a->isEnabled());
  QVERIFY(!page_->miActive->isChecked());
  page_->ChooseGroup = [](const QStringList& names) { return names.value(0); };
  page_->ItemsFromExplorer({"ns=1;s=Probe.Value"});
  page_->ItemView->setCurrentItem(Row(0));
  page_->ItemPopupShow();
  QVERIFY(page_->miActive->isChecked());

  // No row chosen: the row commands do nothing; not connected: "Add Item.." browses nothing.
  page_->ItemView->setCurrentItem(nullptr);
  bool asked = false;
  // Assigning inside the return sets the flag on any call, so the check after the clicks catches
  // any command that asked.
  page_->AskValue = [&](QString&) { return asked = true; };
  page_->BrowseItems = [&](opcprobe::TBrowsePosition&) {
    asked = true;
    return QStringList{"ns=1;s=Probe.Text"};
  };
  page_->RemoveItemClick();
  page_->ActiveClick();
  page_->SyncWriteClick();
  // This test never connects, so "Add Item..." must not reach BrowseItems.
  page_->AddItemClick();
  QVERIFY(!asked);
  // The single item is still there, so RemoveItemClick did nothing with no row chosen.
  QCOMPARE(main_->Session().Groups[0]->Items.size(), size_t{1});
  // Unlike RemoveItemClick, removing all items needs no chosen row.
  page_->RemoveAllItemsClick();
  QCOMPARE(page_->ItemView->topLevelItemCount(), 0);
  QVERIFY(main_->Session().Groups[0]->Items.empty());
}

// The first row is preselected. Names are returned exactly as given, leading blank included, and
// duplicates are listed. A double-click accepts the dialog, and an empty list gives an empty name.
void ProbeInspectorTest::itemsToGroupSelectsTheFirstAndGivesTheName() {
  TSelGroupDlg dialog;
  dialog.SetGroups({"first", " second", "first"});
  QCOMPARE(dialog.SelectedGroup(), QString("first"));
  dialog.GroupList->setCurrentRow(1);
  QCOMPARE(dialog.SelectedGroup(), QString(" second"));
  emit dialog.GroupList->itemDoubleClicked(dialog.GroupList->item(1));
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  TSelGroupDlg empty;
  empty.SetGroups({});
  QCOMPARE(empty.SelectedGroup(), QString());
}

// The browser starts at "root", where Backspace changes nothing. In a branch, sub-branches are
// listed first, then leaves in the item server's sorted key order. Data types are chosen by combo
// index: 3, 5, 8 and 11, as noted in the rows.
void ProbeInspectorTest::itemBrowserListsFiltersAndGoesUp() {
  Connect();
  opcprobe::TBrowsePosition position(main_->Connection());
  TdOPCDlgBrowse dialog(position, main_->Connection());
  dialog.show();
  dialog.Start(true);
  QCOMPARE(dialog.ePath->text(), QString("root"));
  QCOMPARE(dialog.cDataType->count(), 32);
  QCOMPARE(dialog.cDataType->itemText(8), QString("BSTR"));
  QVERIFY(Names(dialog.ListView).contains("Probe"));
  const QStringList atRoot = Names(dialog.ListView);
  QTest::keyClick(dialog.ListView, Qt::Key_Backspace);  // at the root: nothing changes
  QCOMPARE(dialog.ePath->text(), QString("root"));
  QCOMPARE(Names(dialog.ListView), atRoot);

  dialog.EnterBranch("Probe");
  QCOMPARE(dialog.ePath->text(), QString("Probe"));
  const QStringList all = {"Sub", "Count", "Flag", "Setpoint", "Text", "Value"};
  QCOMPARE(Names(dialog.ListView), all);
  QCOMPARE(dialog.ListView->currentRow(), 0);

  // "Sub" appears in every row, so the filters apply to leaves only. "s*" keeps Setpoint and
  // "[cf]*" keeps Count and Flag, so matching ignores case. Writable drops the read-only Value.
  // Readable adds no further limit, since every item is readable.
  const struct {
    const char* filter;
    int type;
    bool writable, readable;
    QStringList shown;
  } cases[] = {
      {"", 0, false, false, all},
      {"s*", 0, false, false, {"Sub", "Setpoint"}},
      {"?ext", 0, false, false, {"Sub", "Text"}},
      {"[cf]*", 0, false, false, {"Sub", "Count", "Flag"}},
      {"", 3, false, false, {"Sub", "Count"}},              // I4
      {"", 5, false, false, {"Sub", "Setpoint", "Value"}},  // R8
      {"", 11, false, false, {"Sub", "Flag"}},              // BOOL
      {"", 8, false, false, {"Sub", "Text"}},               // BSTR
      {"", 0, true, false, {"Sub", "Count", "Flag", "Setpoint", "Text"}},
      {"", 0, true, true, {"Sub", "Count", "Flag", "Setpoint", "Text"}},
      {"", 5, true, true, {"Sub", "Setpoint"}},
  };
  for (const auto& c : cases) {
    dialog.eFilter->setText(c.filter);
    dialog.cDataType->setCurrentIndex(c.type);
    dialog.chbxWritable->setChecked(c.writable);
    dialog.chbxReadable->setChecked(c.readable);
    // Refresh is called explicitly to apply the new filter settings.
    dialog.Refresh();
    QCOMPARE(Names(dialog.ListView), c.shown);
  }
  // All filters are reset so that the following steps see the full listing of Probe.
  dialog.eFilter->clear();
  dialog.chbxWritable->setChecked(false);
  dialog.chbxReadable->setChecked(false);
  dialog.cDataType->setCurrentIndex(0);
  dialog.Refresh();

  // Open on a branch enters it; on leaves it closes with their IDs.
  dialog.ListView->setCurrentRow(0);
  dialog.OpenClick();
  QCOMPARE(dialog.ePath->text(), QString("Sub"));
  QCOMPARE(Names(dialog.ListView), QStringList{"Deep"});
  QTest::keyClick(dialog.ListView, Qt::Key_Backspace);
  QCOMPARE(dialog.ePath->text(), QString("Probe"));
  QCOMPARE(dialog.ListView->count(), all.size());
  // Row 1 becomes current without being selected, and the selection is cleared. With no leaf
  // selected, Open neither moves nor closes the dialog.
  dialog.ListView->setCurrentItem(dialog.ListView->item(1), QItemSelectionModel::NoUpdate);
  dialog.ListView->clearSelection();
  dialog.OpenClick();  // no leaf chosen: stays open
  QCOMPARE(dialog.ePath->text(), QString("Probe"));
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  // Rows 1 and 4 are Count and Text. Their ids come back in row order.
  dialog.ListView->item(1)->setSelected(true);
  dialog.ListView->item(4)->setSelected(true);
  dialog.ListView->setCurrentItem(dialog.ListView->item(4), QItemSelectionModel::NoUpdate);
  dialog.OpenClick();
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QCOMPARE(dialog.ItemIds(), (QStringList{"ns=1;s=Probe.Count", "ns=1;s=Probe.Text"}));

  // Not connected: the browser returns nothing.
  main_->DisconnectClick();
  // Execute returns an empty list when there is no connection.
  QVERIFY(TdOPCDlgBrowse::Execute(position, main_->Connection(), nullptr).isEmpty());
}

// Search is replaced with a stub that records the computer name and returns a fixed list. The name
// is trimmed before searching. A server is listed under each category bit it has. Choosing a
// category node clears both fields. OK with no server chosen rejects the dialog.
void ProbeInspectorTest::serverSelectionListsServersUnderTheirCategories() {
  TdopcServerBrowseDlg dialog;
  QStringList shown;
  std::string asked;
  dialog.ShowMessage = [&](const QString& t) { shown << t; };
  // Varnex has both the DA10 and DA20 bits, so the DA 2.0 node gets two children: Varnex and Peer.
  std::vector<opcprobe::FoundServer> found = {
      {"Varnex", "OPCKorvel.TOPCVarnexServer.2", "opc.tcp://h:4840",
       opcprobe::kCategoryDA10 | opcprobe::kCategoryDA20},
      {"Peer", "opc.tcp://peer:4841", "urn:peer", opcprobe::kCategoryDA20}};
  dialog.Search = [&](const std::string& computer, std::vector<opcprobe::FoundServer>& out, std::string*) {
    asked = computer;
    out = found;
    return true;
  };
  dialog.eComputername->setText(" plant7 ");
  dialog.SearchClick();
  QCOMPARE(asked, std::string("plant7"));
  QCOMPARE(dialog.TreeView1->topLevelItemCount(), 2);
  QTreeWidgetItem* da1 = dialog.TreeView1->topLevelItem(0);
  QTreeWidgetItem* da2 = dialog.TreeView1->topLevelItem(1);
  QCOMPARE(da1->text(0), QString("DA Servers 1.0"));
  QCOMPARE(da2->text(0), QString("DA Servers 2.0"));
  QCOMPARE(da2->childCount(), 2);
  // Choosing Peer fills the name edit from its second field and the id edit from its third.
  dialog.TreeView1->setCurrentItem(da2->child(1));
  QCOMPARE(dialog.eServerName->text(), QString("opc.tcp://peer:4841"));
  QCOMPARE(dialog.eServerClsId->text(), QString("urn:peer"));
  dialog.TreeView1->setCurrentItem(da1);
  QCOMPARE(dialog.eServerName->text(), QString());
  QCOMPARE(dialog.eServerClsId->text(), QString());
  dialog.bOk->click();  // no server chosen: as cancelled
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  dialog.TreeView1->setCurrentItem(da1->child(0));
  dialog.bOk->click();
  QCOMPARE(dialog.result(), int(QDialog::Accepted));
  QVERIFY(shown.isEmpty());

  // The stub now returns an empty list. The tree is emptied and the not-found message is shown
  // once.
  found.clear();
  dialog.SearchClick();
  QCOMPARE(dialog.TreeView1->topLevelItemCount(), 0);
  QCOMPARE(shown, QStringList{"no OPC Server found on selected Computer"});
}

QTEST_MAIN(ProbeInspectorTest)
#include "probe_groups_page_test.moc"
