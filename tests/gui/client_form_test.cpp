// The client bridge window in the main window, against node-opcua's bridge peer: captions and
// option interlocks, connect with the item list and the external-channel panel, a ticked
// external channel following a value, the browse dialog, the server selection, the disconnect
// and the settings the window leaves.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>
#include <memory>
#include <sys/stat.h>

#include "editor/net_tree_model.h"
#include "editor/nettree_u.h"
#include "env_guard.h"
#include "mainform_u.h"
#include "network/chan_u.h"
#include "network/notify_u.h"
#include "opc/OPClientForm.h"
#include "opc/ServerSelectDlg.h"
#include "opcua/child_process.h"
#include "opcua/client.h"
#include "opcua/status_codes.h"
#include "platform/server_registry.h"
#include "process_stats.h"
#include "scripted_asker.h"
#include "started_main_window.h"

using namespace korvel;
using namespace std::chrono_literals;

namespace {

// Looks a widget up by object name and aborts the run naming it when it is absent, so a renamed
// widget fails loudly instead of the caller dereferencing null.
template <class T>
T* Child(QWidget* root, const char* name) {
  T* w = root->findChild<T*>(QLatin1String(name));
  if (!w) qFatal("no child %s", name);
  return w;
}

// Collects one column of the top-level rows only, in display order; child rows are left out, which
// is why the browse check reads the folder's children separately.
QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

// Matches by prefix because the log lines carry more text after their leading word; returns true
// as soon as any line matches.
bool LogHas(QListWidget* log, const QString& prefix) {
  for (int i = 0; i < log->count(); ++i)
    if (log->item(i)->text().startsWith(prefix)) return true;
  return false;
}

}  // namespace

// Each slot drives the client window of a newly started main window against a peer server process
// started afresh for that slot.
class ClientFormTest : public QObject {
  Q_OBJECT

 private:
  // Holds the ini file the window writes; it is recreated in every init so slots share no
  // settings.
  std::unique_ptr<QTemporaryDir> dir_;
  // Records the message boxes the window raises; it is reset per slot so box counts start at zero.
  ScriptedAsker asker_;
  // The child process serving the bridge address space; init creates it and cleanup destroys it.
  std::unique_ptr<opcua_test::ChildProcess> peer_;
  // The peer's endpoint, built from the free loopback port; it is typed into the server field and
  // is also the external tree's root text.
  std::string url_;

  // Each call builds a new main window over the temporary directory and the scripted asker; the
  // unique_ptr ends it when the slot returns.
  std::unique_ptr<TfrmMain> Started() { return StartedMainWindow(dir_->path(), asker_); }

 private slots:
  void init() {
    struct stat st;
    // Skips rather than fails when the peer's library directory is absent, because the peer script
    // cannot run without it.
    if (stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) != 0) QSKIP("node-opcua not installed");
    dir_ = std::make_unique<QTemporaryDir>();
    asker_ = ScriptedAsker{};
    const uint16_t port = FreeLoopbackPort();
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port);
    peer_ = std::make_unique<opcua_test::ChildProcess>();
    QVERIFY(peer_->start({"node", KORVEL_INTEROP_DIR "/bridge_server.js", std::to_string(port)}));
    // Waits up to sixty seconds for the peer to print READY before any slot connects; on timeout
    // the peer's output becomes the failure message.
    QVERIFY2(peer_->waitForOutput("READY", 60s), peer_->output().c_str());
  }
  // Both exchange states are cleared too, so a flag left set cannot make the next window refuse to
  // close.
  void cleanup() {
    peer_.reset();
    Notifier().SingleExState(false);
    Notifier().CycleExState(false);
  }

  void connectFollowBrowseDisconnect() {
    auto w = Started();
    TOPClientForm& form = w->ClientForm();
    form.show();
    QCOMPARE(form.windowTitle(), QStringLiteral("Varnex OPC Client"));
    auto* connectButton = Child<QPushButton>(&form, "ConnectButton");
    auto* disconnectButton = Child<QPushButton>(&form, "DisconnectButton");
    auto* browseButton = Child<QPushButton>(&form, "BrowseButton");
    QCOMPARE(connectButton->text(), QStringLiteral("Connect"));
    QCOMPARE(disconnectButton->text(), QStringLiteral("Disconnect"));
    QCOMPARE(browseButton->text(), QStringLiteral("Пролистать"));
    auto* items = Child<QTreeWidget>(&form, "ItemList");
    QCOMPARE(items->headerItem()->text(0), QStringLiteral("Элемент"));
    QCOMPARE(items->headerItem()->text(3), QStringLiteral("Время"));
    // Before connecting only Connect is usable; the three buttons swap states after connecting and
    // swap back after disconnecting.
    QVERIFY(connectButton->isEnabled() && !disconnectButton->isEnabled() && !browseButton->isEnabled());

    // The interlocks, clicked as the operator does.
    auto* autoLoad = Child<QCheckBox>(&form, "ch_AutoLoadLastServPar");
    auto* autoStart = Child<QCheckBox>(&form, "ch_AutoStartOPCClient");
    auto* translate = Child<QCheckBox>(&form, "ch_OPCChannelTranslate");
    QCOMPARE(autoStart->text(), QStringLiteral("АвтоConnect при входе в программу"));
    autoStart->click();
    // Ticking auto start also ticks auto load, and unticking auto load below clears both, so auto
    // start never stays on alone.
    QVERIFY(autoStart->isChecked() && autoLoad->isChecked());
    autoLoad->click();
    QVERIFY(!autoStart->isChecked() && !autoLoad->isChecked());
    QWidget* panel = w->Editor().ExtChannelsPanel();
    // Ticked while disconnected, the translate option only shows its effect at connect, when the
    // panel appears.
    translate->click();  // not connected: the panel stays hidden
    QVERIFY(panel->isHidden());

    // Connect: the rows in the server's order, the log line, the panel.
    Child<QLineEdit>(&form, "OPCServerName")->setText(QString::fromStdString(url_));
    connectButton->click();
    // An empty box list means the connect raised no message; if one appeared, its text is printed
    // as the failure.
    QVERIFY2(asker_.boxes.isEmpty(), qPrintable(asker_.boxes.value(0).text));
    QVERIFY(!connectButton->isEnabled() && disconnectButton->isEnabled() && browseButton->isEnabled());
    // The last row has no dotted name and is listed by its numeric node id.
    QCOMPARE(Column(items, 0), (QStringList{"A.x", "A.y", "B.z", "ns=1;i=5001"}));
    QVERIFY(!panel->isHidden());
    auto* log = Child<QListWidget>(&form, "MsgLog");
    QTRY_VERIFY(LogHas(log, QStringLiteral("Connected: ")));
    // The first value arrives from the server asynchronously, so the check retries until the row
    // fills.
    QTRY_COMPARE(items->topLevelItem(0)->text(1), QStringLiteral("1.5"));
    QCOMPARE(items->topLevelItem(0)->text(2), QStringLiteral("Good limit ok"));

    // The channels start unticked; ticked in the external tree, A.x follows the server.
    NetTreeModel* model = w->Editor().ExtModel();
    const QModelIndex root = model->index(0, 0);
    QCOMPARE(root.data().toString(), QString::fromStdString(url_));
    // Takes the first child at each of two levels below the root; the node reached holds the x
    // channel.
    const QModelIndex a = model->index(0, 0, model->index(0, 0, root));
    const QModelIndex x = model->index(0, 0, a);
    QCOMPARE(x.data().toString(), QStringLiteral("x"));
    QCOMPARE(x.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // setData must accept the check state for the external tree to start following this channel.
    QVERIFY(model->setData(x, Qt::Checked, Qt::CheckStateRole));
    {
      // A second client writes through its own session inside a scope, so it is gone before the
      // window's update is awaited.
      opcua::Client writer;
      QCOMPARE(writer.connect(url_, "writer"), opcua::status::Good);
      QCOMPARE(writer.write(opcua::NodeId(1, "A.x"), opcua::Variant::of<double>(4.5)), opcua::status::Good);
    }
    QTRY_COMPARE(items->topLevelItem(0)->text(1), QStringLiteral("4.5"));
    QTRY_COMPARE(model->index(0, NetTreeModel::kValueColumn, a).data().toString(), QStringLiteral("4.5"));
    // Walks first children four levels down the external tree, mirroring the model path root,
    // first child, a, x, to reach the channel object itself.
    auto chan = w->Shell().ExtTree().Child(w->Shell().ExtTree().Child(nullptr, 0).get(), 0);
    chan = w->Shell().ExtTree().Child(w->Shell().ExtTree().Child(chan.get(), 0).get(), 0);
    // Checking the value as float 4.5 and the quality as good shows the write reached the channel
    // data, not only the displayed text.
    QCOMPARE(chan->DataAs<TChan>()->Value(), 4.5f);
    QCOMPARE(int(chan->DataAs<TChan>()->Quality()), int(kQualityGood));

    // The browse dialog: the folders, an item's value; Close ends it.
    QStringList top, underA, properties;
    // The handler is registered before the click that opens the modal dialog; it reads the dialog
    // and presses Close, so the click returns. A null modal leaves the lists empty, failing the
    // comparisons instead of crashing.
    OnNextModal([&](QWidget* modal) {
      if (!modal) return;
      auto* tree = Child<QTreeWidget>(modal, "ItemBrowser");
      top = Column(tree, 0);
      QTreeWidgetItem* folderA = tree->topLevelItem(0);
      if (folderA) {
        folderA->setExpanded(true);
        for (int i = 0; i < folderA->childCount(); ++i) underA << folderA->child(i)->text(0);
        // Selecting x fills the property view, which is then read as name=value pairs.
        if (folderA->childCount() > 0) tree->setCurrentItem(folderA->child(0));
      }
      auto* props = Child<QTreeWidget>(modal, "PropertyView");
      for (int i = 0; i < props->topLevelItemCount(); ++i)
        properties << props->topLevelItem(i)->text(0) + "=" + props->topLevelItem(i)->text(1);
      Child<QPushButton>(modal, "CloseButton")->click();
    });
    browseButton->click();
    QCOMPARE(top, (QStringList{"A", "B"}));
    QCOMPARE(underA, (QStringList{"x", "y"}));
    QVERIFY2(properties.contains(QStringLiteral("Item ID=A.x")), qPrintable(properties.join('|')));
    QVERIFY2(properties.contains(QStringLiteral("Value=4.5")), qPrintable(properties.join('|')));

    // Disconnect: the log, the buttons, the panel; the tree keeps its last values.
    disconnectButton->click();
    QVERIFY(connectButton->isEnabled() && !disconnectButton->isEnabled() && !browseButton->isEnabled());
    // The disconnect log line can arrive later, so it is polled.
    QTRY_VERIFY(LogHas(log, QStringLiteral("Disconnected: ")));
    QVERIFY(panel->isHidden());
    QCOMPARE(chan->DataAs<TChan>()->Value(), 4.5f);

    // Closing copies the boxes back; the fields go to the settings file at the end.
    form.close();
    QVERIFY(w->Shell().Settings().OPChannelsTranslate);
    QVERIFY(!w->Shell().Settings().OPCClientAutoStart);
    QVERIFY(w->Shell().ShutDown());
    // Read as Latin-1 after ShutDown; both the server field and the translate switch must appear
    // in it.
    QFile ini(dir_->filePath(QStringLiteral("Korvel.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(ini.readAll());
    QVERIFY2(text.contains(QStringLiteral("OPClientServerID=") + QString::fromStdString(url_)), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("OPChannelsTranslate=1")), qPrintable(text));
  }

  void serverSelectionListsTheRegistryAndPutsTheChoiceInTheField() {
    // Points XDG_DATA_HOME at the temporary directory before the peer is registered and the window
    // started.
    EnvGuard xdg("XDG_DATA_HOME", dir_->path().toStdString());
    QVERIFY(platform::RegisterServer(
        {"Peer.Bridge.1", url_, "bridge peer", "node-opcua", {platform::kCategoryDA1, platform::kCategoryDA2}}));
    auto w = Started();
    TOPClientForm& form = w->ClientForm();
    QStringList header, first;
    OnNextModal([&](QWidget* modal) {
      if (!modal) return;
      auto* list = Child<QTreeWidget>(modal, "ServerList");
      for (int c = 0; c < list->columnCount(); ++c) header << list->headerItem()->text(c);
      if (QTreeWidgetItem* row = list->topLevelItem(0))
        for (int c = 0; c < list->columnCount(); ++c) first << row->text(c);
      Child<QPushButton>(modal, "OKButton")->click();
    });
    // The button handler is called directly; the modal handler reads the list and presses OK,
    // which puts the Prog ID, not the URL, into the field.
    form.OPCServerNameButtonClick();
    QCOMPARE(header, (QStringList{"Prog ID", "User", "DA Support", "Vendor"}));
    QCOMPARE(first, (QStringList{"Peer.Bridge.1", "bridge peer", "1.0, 2.0", "node-opcua"}));
    QCOMPARE(form.ServerName(), std::string("Peer.Bridge.1"));

    // Cancel leaves the field; the search asked the host typed.
    std::string asked;
    // Replaces the network search with a stub that records the host it was given and returns one
    // remote server, so no real lookup runs.
    form.ServerSearch = [&](const std::string& host, std::vector<platform::FoundServer>& out, std::string*) {
      asked = host;
      out = {{"far", "Far.Server.1", "urn:far", platform::kCategoryDA20, ""}};
      return true;
    };
    Child<QLineEdit>(&form, "CompNameE")->setText(QStringLiteral("far-host"));
    OnNextModal([](QWidget* modal) {
      if (modal) Child<QPushButton>(modal, "CancelButton")->click();
    });
    form.OPCServerNameButtonClick();
    QCOMPARE(asked, std::string("far-host"));
    QCOMPARE(form.ServerName(), std::string("Peer.Bridge.1"));
  }

  void aFailedConnectIsShownAndLeavesItDisconnected() {
    auto w = Started();
    TOPClientForm& form = w->ClientForm();
    form.show();
    // No server name is typed, so the connect is rejected with exactly one box and nothing is
    // listed.
    Child<QPushButton>(&form, "ConnectButton")->click();
    QCOMPARE(asker_.boxes.size(), 1);
    QCOMPARE(asker_.boxes[0].text, QStringLiteral("Server ProgID must be specified"));
    QVERIFY(Child<QPushButton>(&form, "ConnectButton")->isEnabled());
    QCOMPARE(Child<QTreeWidget>(&form, "ItemList")->topLevelItemCount(), 0);
  }
};

QTEST_MAIN(ClientFormTest)
#include "client_form_test.moc"
