// opcprobe's main window against another vendor's server: node-opcua, with its own address
// space, build information and way of shutting down.
#include <sys/stat.h>

#include <QtTest>

#include "opcua/child_process.h"
#include "process_stats.h"
#include "temp_dir.h"
#include "uExplorer.h"
#include "uOPCMain.h"

class ProbeInteropTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    struct stat st;
    if (stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) != 0) {
      QSKIP("node-opcua not installed (scripts/setup.sh)");
    }
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir_ / "config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir_ / "data").string()));
    port_ = FreeLoopbackPort();
    QVERIFY(node_.start({"node", KORVEL_INTEROP_DIR "/server_for_client.js", std::to_string(port_)}));
    QVERIFY2(node_.waitForOutput("READY", std::chrono::seconds(60)), node_.output().c_str());
    main_ = std::make_unique<TMainDlg>();
  }

  void browsesAndShowsTheStatusOfAnyServer() {
    main_->ServerCombo->setEditText(QString("opc.tcp://127.0.0.1:%1").arg(port_));
    main_->ConnectClick();
    QVERIFY2(main_->Session().Active, qPrintable(main_->lErrorinfo->text()));
    main_->Timer1Timer();
    QCOMPARE(main_->LState->text(), QString("running"));
    QVERIFY2(main_->LInfo->text().startsWith("node-opcua, peer"), qPrintable(main_->LInfo->text()));

    QTreeWidget* tree = main_->Explorer()->TreeView1;
    const QList<QTreeWidgetItem*> demo = tree->findItems("Demo", Qt::MatchExactly);
    QCOMPARE(demo.size(), 1);
    tree->setCurrentItem(demo[0]);
    QListWidget* list = main_->Explorer()->ListBox1;
    QCOMPARE(list->count(), 42);  // Counter, Setpoint and V0 to V39
    list->selectAll();
    QCOMPARE(main_->Explorer()->SelectedItemIds().value(0), QString("ns=1;s=Demo.Counter"));
  }

  // node-opcua closes 100 ms after it announced its shutdown: the notice may or may not come
  // first, and the connection ends either way.
  void itsShutdownEndsTheConnection() {
    node_.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!main_->Session().Active, 20000);
    QCOMPARE(main_->LServer->text(), QString("not connected"));
    QVERIFY(main_->lErrorinfo->text() == "Disconnect from Server" || main_->lErrorinfo->text().isEmpty());
    QCOMPARE(main_->Explorer()->TreeView1->topLevelItemCount(), 0);
  }

 private:
  TempDir dir_;
  opcua_test::ChildProcess node_;
  int port_ = 0;
  std::unique_ptr<TMainDlg> main_;  // made once the environment is set
};

QTEST_MAIN(ProbeInteropTest)
#include "probe_interop_test.moc"
