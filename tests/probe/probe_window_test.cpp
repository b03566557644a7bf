// opcprobe's main window and explorer page against the real server: `OPCKorvel --headless`
// polling a simulated thermometer. The functions run in order: the server is shut down last.
#include <QSignalSpy>
#include <QtTest>
#include <fstream>

#include "opcua/child_process.h"
#include "platform/cp1251.h"
#include "platform/ini_file.h"
#include "platform/server_registry.h"
#include "process_stats.h"
#include "sessionfile_u.h"
#include "simulator.h"
#include "temp_dir.h"
#include "uExplorer.h"
#include "uOPCMain.h"

namespace {

// The name the headless program registers its endpoint under. Tests look it up and type it into
// the server combo.
constexpr const char* kProgId = "OPCKorvel.TOPCVarnexServer.2";

// The project for the headless program, written in CP1251 with CRLF line ends. Its port COM1 is
// the port on which initTestCase adds the simulated instrument.
constexpr const char* kProject =
    "[Net Configuration]\r\n"
    "0Item0=|Стенд|127.0.0.1|255.255.255.255|1|\r\n"
    "1Item1=|COM1|9600|0|10|1|\r\n"
    "2Item2=|COM1|9600|Термометр|3|1|0|1|\r\n"
    "3Item3=|COM1|9600|Термометр|3|1|Температура|0|1|0|0|\r\n";

// The inspector side's page as the main window sees it: it records what it is told.
class FakeInspector : public TInspectorPage {
 public:
  // Returns a widget made once per fake. Per the field's comment, the window takes ownership of
  // it.
  QWidget* Page() override { return page; }
  void Rebuild() override { ++rebuilds; }
  void RefreshGroupPanel() override { ++panelRefreshes; }
  void ConnectionChanged(bool active) override { changes << active; }
  void ItemsFromExplorer(const QStringList& ids) override { handedOver << ids; }

  QWidget* page = new QWidget;  // the window takes it
  // Each counter and list is only appended to. Tests compare them, or their last entry, after a
  // window call.
  int rebuilds = 0;
  int panelRefreshes = 0;
  QList<bool> changes;
  QList<QStringList> handedOver;
};

// Searches direct children only, matching column 0 exactly. Returns nullptr when nothing matches.
QTreeWidgetItem* Child(QTreeWidgetItem* parent, const QString& text) {
  for (int i = 0; i < parent->childCount(); ++i) {
    if (parent->child(i)->text(0) == text) return parent->child(i);
  }
  return nullptr;
}

QTreeWidgetItem* TopLevel(QTreeWidget* tree, const QString& text) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
  }
  return nullptr;
}

std::string LastServer() {
  platform::IniFile ini(TMainDlg::SettingsFile());
  std::string error;
  ini.Load(&error);
  return ini.ReadString("SERVER", "LAST", "<none>");
}

}  // namespace

// The test functions share one headless program. From connectShowsStatusBranchesAndLeaves on, they
// also share its connected window, so they rely on running in their declared order.
class ProbeWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void blankServerNameIsRefused();
  void lastServerIsWrittenEvenWhenTheConnectFails();
  void serverListIsKeptAfterTheFirstOpening();
  void connectShowsStatusBranchesAndLeaves();
  void handOverSendsTheSelectedLeavesOnly();
  void browsePositionStaysAtTheRootWhenGoingUp();
  void sessionIsSavedAndLoadedBack();
  void damagedSessionIsRefused();
  void serverShutdownEmptiesThePanel();

 private:
  // One window per test function, made after the environment is set.
  void MakeWindow();
  // Receives what the current window would show in a message box. MakeWindow clears it.
  QStringList messages_;
  TempDir dir_;
  korvel::sim::Simulator sim_;
  opcua_test::ChildProcess program_;
  std::unique_ptr<TMainDlg> main_;
  std::unique_ptr<FakeInspector> inspector_;
};

// Sets the private folders and port map, starts a simulated instrument on COM1 at address 1,
// writes the project and ini files, and starts the program headless on a free port.
void ProbeWindowTest::initTestCase() {
  // A private registry, settings folder and single-instance lock.
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_ / "data").string()));
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_ / "config").string()));
  qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(dir_.path().string()));
  qputenv("SERLINK_PORTS", QByteArray::fromStdString((dir_ / "ports.ini").string()));

  korvel::sim::InstrumentConfig thermometer;
  thermometer.address = 1;
  thermometer.type = 3;
  thermometer.defaultValue.value = 12.5;
  std::string error;
  QVERIFY2(sim_.AddInstrument("COM1", thermometer, &error), error.c_str());
  // The port map is written to the file that SERLINK_PORTS names.
  QVERIFY2(sim_.WritePortMap(dir_ / "ports.ini", &error), error.c_str());
  QVERIFY2(sim_.Start(&error), error.c_str());
  std::ofstream(dir_ / "stand.net", std::ios::binary) << platform::Utf8ToCp1251(kProject).value();
  // The program's ini, with Load, AutoRun and LoadOPC set to 1.
  std::ofstream(dir_ / "Korvel.ini", std::ios::binary) << "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=1\r\n";
  QVERIFY(program_.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(), "--port",
                          std::to_string(FreeLoopbackPort()), "--project", (dir_ / "stand.net").string()}));
  // The program registers its endpoint once it is open.
  QTRY_VERIFY_WITH_TIMEOUT(platform::LookupEndpointUrl(kProgId).has_value(), 20000);
}

// The old window is destroyed before inspector_ is replaced. Otherwise it would briefly point at a
// deleted FakeInspector.
void ProbeWindowTest::MakeWindow() {
  main_.reset();
  inspector_ = std::make_unique<FakeInspector>();
  main_ = std::make_unique<TMainDlg>();
  main_->ShowMessage = [this](const QString& text) { messages_ << text; };
  main_->SetInspector(inspector_.get());
  messages_.clear();
}

// Empty, blank and tab-only names are refused with a message. The error line is left as it was, no
// connection is made, and no last server is written.
void ProbeWindowTest::blankServerNameIsRefused() {
  MakeWindow();
  for (const QString blank : {"", "   ", "\t"}) {
    main_->ServerCombo->setEditText(blank);
    main_->lErrorinfo->setText("earlier error");
    main_->ConnectClick();
    QCOMPARE(messages_.takeLast(), QString("first select OPC Server"));
    QCOMPARE(main_->lErrorinfo->text(), QString("earlier error"));
    QVERIFY(!main_->Session().Active);
    QCOMPARE(LastServer(), std::string("<none>"));
  }
}

// An unused loopback port and an unregistered name both fail to connect. Each is still saved as
// the last server, and the next window offers the last one.
void ProbeWindowTest::lastServerIsWrittenEvenWhenTheConnectFails() {
  MakeWindow();
  QCOMPARE(main_->LServer->text(), QString("not connected"));
  const QString nobody = QString("opc.tcp://127.0.0.1:%1").arg(FreeLoopbackPort());
  for (const QString& server : {nobody, QString("No.Such.Server.1")}) {
    main_->ServerCombo->setEditText(server);
    main_->ConnectClick();
    QVERIFY(!main_->Session().Active);
    QCOMPARE(QString::fromStdString(LastServer()), server);
    QVERIFY2(!main_->lErrorinfo->text().isEmpty(), "the reason is shown in the error line");
  }
  // The next start offers it again.
  MakeWindow();
  QCOMPARE(main_->ServerCombo->currentText(), QString("No.Such.Server.1"));
}

// The combo's list is filled when it first opens and kept after that. A server registered later
// does not appear, and text typed before opening is kept.
void ProbeWindowTest::serverListIsKeptAfterTheFirstOpening() {
  MakeWindow();
  main_->ServerCombo->setEditText("typed");
  main_->ServerCombo->showPopup();
  main_->ServerCombo->hidePopup();
  QStringList first;
  for (int i = 0; i < main_->ServerCombo->count(); ++i) first << main_->ServerCombo->itemText(i);
  QVERIFY2(first.contains(kProgId), qPrintable(first.join(", ")));
  QCOMPARE(main_->ServerCombo->currentText(), QString("typed"));

  QVERIFY(platform::RegisterServer({"Later.Server.1", "opc.tcp://localhost:1", "", "", {}}));
  main_->ServerCombo->showPopup();
  main_->ServerCombo->hidePopup();
  QStringList second;
  for (int i = 0; i < main_->ServerCombo->count(); ++i) second << main_->ServerCombo->itemText(i);
  QCOMPARE(second, first);
  // Unregistering leaves the registry as the later tests expect it.
  platform::UnregisterServer("Later.Server.1");
}

// Connecting notifies the inspector once with true. A second click while connected sends nothing.
// One timer tick fills the status labels and refreshes the inspector's group panel once.
void ProbeWindowTest::connectShowsStatusBranchesAndLeaves() {
  MakeWindow();
  main_->ServerCombo->setEditText(kProgId);
  main_->ConnectClick();
  QVERIFY2(main_->Session().Active, qPrintable(main_->lErrorinfo->text()));
  QCOMPARE(main_->lErrorinfo->text(), QString());
  QCOMPARE(inspector_->changes, QList<bool>{true});
  QCOMPARE(QString::fromStdString(LastServer()), QString(kProgId));
  main_->ConnectClick();
  QCOMPARE(inspector_->changes, QList<bool>{true});  // connected already: kept as it is

  main_->Timer1Timer();
  QCOMPARE(main_->LServer->text(), QString(kProgId));
  QCOMPARE(main_->LState->text(), QString("running"));
  QVERIFY2(main_->LInfo->text().startsWith("Varnex`s production Ltd."), qPrintable(main_->LInfo->text()));
  QVERIFY(!main_->LStartTime->text().isEmpty());
  QVERIFY(main_->Timer1->isActive());
  QCOMPARE(inspector_->panelRefreshes, 1);

  QTreeWidget* tree = main_->Explorer()->TreeView1;
  QTreeWidgetItem* com1 = TopLevel(tree, "COM1");
  QVERIFY(com1);
  QVERIFY2(TopLevel(tree, "Server"), "any server's own objects are branches too");
  QTreeWidgetItem* meter = Child(com1, "Термометр[1]");
  QVERIFY(meter);
  tree->setCurrentItem(meter);
  QListWidget* list = main_->Explorer()->ListBox1;
  QStringList leaves;
  for (int i = 0; i < list->count(); ++i) leaves << list->item(i)->text();
  leaves.sort();
  // The channel and the instrument's command item.
  QCOMPARE(leaves, (QStringList{"Device exchange", "Температура"}));
}

// With nothing selected, no ids are sent. The ItemsToInspector signal is delivered queued, so the
// spy counts 0 right after the click. QTRY_COMPARE then waits for the handover to arrive.
void ProbeWindowTest::handOverSendsTheSelectedLeavesOnly() {
  // Continues the connection of the test before.
  TExplorerDlg* explorer = main_->Explorer();
  explorer->ListBox1->clearSelection();
  explorer->ItemsToInspectorClick();
  QCoreApplication::processEvents();
  QVERIFY2(inspector_->handedOver.isEmpty(), "nothing selected posts nothing");

  explorer->ListBox1->findItems("Температура", Qt::MatchExactly).value(0)->setSelected(true);
  QSignalSpy posted(explorer, &TExplorerDlg::ItemsToInspector);
  explorer->ItemsToInspectorClick();
  QCOMPARE(posted.count(), 0);  // queued, as a posted message
  QTRY_COMPARE(inspector_->handedOver.size(), 1);
  QCOMPARE(inspector_->handedOver[0], QStringList{"ns=1;s=COM1.Термометр[1].Температура"});
}

// Up at the root and Enter of an unknown branch return false and leave the position where it was.
// Two steps down reach the instrument's two leaves, and two Up calls return to the root.
void ProbeWindowTest::browsePositionStaysAtTheRootWhenGoingUp() {
  opcprobe::TBrowsePosition position(main_->Connection());
  QVERIFY(position.AtRoot());
  QVERIFY(!position.Up());
  QVERIFY(position.AtRoot());
  QVERIFY(!position.Enter("No such branch"));
  QVERIFY(position.Enter("COM1"));
  QVERIFY(position.Enter("Термометр[1]"));
  std::vector<opcprobe::TBrowseEntry> leaves;
  QVERIFY(position.List(nullptr, &leaves, nullptr));
  QCOMPARE(leaves.size(), size_t{2});
  QVERIFY(position.Up());
  QCOMPARE(position.Path().size(), size_t{1});
  QVERIFY(position.Up());
  QVERIFY(!position.Up());
  QVERIFY(position.AtRoot());
}

// Two groups with the same name, each with a leading blank, plus an inactive item and a default
// rate of 500. This checks that every one of these details survives a save and a reload.
void ProbeWindowTest::sessionIsSavedAndLoadedBack() {
  // Saved while connected: the session comes back connected.
  opcprobe::TOPCSession& session = main_->Session();
  session.GroupDefault.UpdateRate = 500;
  session.AddGroup(" Line 1").AddItem("ns=1;s=COM1.Термометр[1].Температура").Active = false;
  session.AddGroup(" Line 1");
  const QString file = QString::fromStdString((dir_ / "plant.opc").string());
  QVERIFY(main_->SaveSession(file));
  // SessionText is the comparison form, so the reopened session must produce exactly the same
  // text.
  const std::string savedText = opcprobe::SessionText(session);

  main_->NewSession();
  QVERIFY(!main_->Session().Active);
  QVERIFY(main_->Session().Groups.empty());
  QCOMPARE(main_->ServerCombo->currentText(), QString());
  QCOMPARE(main_->Explorer()->TreeView1->topLevelItemCount(), 0);

  // The rebuild count is recorded so the test can show that opening a session rebuilt the
  // inspector.
  const int rebuilds = inspector_->rebuilds;
  QVERIFY(main_->OpenSession(file));
  QVERIFY2(main_->Session().Active, qPrintable(main_->lErrorinfo->text()));
  QCOMPARE(opcprobe::SessionText(main_->Session()), savedText);
  QCOMPARE(main_->ServerCombo->currentText(), QString(kProgId));
  QVERIFY(inspector_->rebuilds > rebuilds);
  QVERIFY(TopLevel(main_->Explorer()->TreeView1, "COM1"));
}

// Another ini file and a session file cut in half are both refused. The error line starts with
// "wrong fileformat", and the session is left unchanged and still connected.
void ProbeWindowTest::damagedSessionIsRefused() {
  const std::string kept = opcprobe::SessionText(main_->Session());
  const struct {
    const char* name;
    std::string bytes;
    QString error;
  } files[] = {
      {"other.opc", "[SERVER]\r\nLAST=x\r\n", "wrong fileformat"},
      {"cut.opc", kept.substr(0, kept.size() / 2), "wrong fileformat: "},
  };
  for (const auto& f : files) {
    std::ofstream(dir_ / f.name, std::ios::binary) << f.bytes;
    QVERIFY(!main_->OpenSession(QString::fromStdString((dir_ / f.name).string())));
    QVERIFY2(main_->lErrorinfo->text().startsWith(f.error), qPrintable(main_->lErrorinfo->text()));
    QCOMPARE(opcprobe::SessionText(main_->Session()), kept);
    QVERIFY(main_->Session().Active);
  }
}

// Runs last, because it ends the shared program. The window must notice the disconnect, clear its
// labels, stop the timer, empty the tree and tell the inspector false.
void ProbeWindowTest::serverShutdownEmptiesThePanel() {
  main_->Timer1Timer();
  QCOMPARE(main_->LState->text(), QString("running"));
  program_.terminate();
  QTRY_COMPARE_WITH_TIMEOUT(main_->lErrorinfo->text(), QString("Disconnect from Server"), 20000);
  QCOMPARE(main_->LServer->text(), QString("not connected"));
  for (QLabel* label : {main_->LState, main_->LInfo, main_->LStartTime, main_->LUpdateTime}) {
    QCOMPARE(label->text(), QString());
  }
  QVERIFY(!main_->Session().Active);
  QVERIFY(!main_->Timer1->isActive());
  QCOMPARE(main_->Explorer()->TreeView1->topLevelItemCount(), 0);
  QCOMPARE(inspector_->changes.last(), false);
  // The terminated program is expected to exit with code 0 within 30 seconds.
  QCOMPARE(program_.wait(std::chrono::seconds(30)), 0);
}

QTEST_MAIN(ProbeWindowTest)
#include "probe_window_test.moc"
