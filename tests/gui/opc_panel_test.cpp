// The OPC status panel following a real OPC UA client: tree nodes and event lines in the order
// the client's requests made them, the information boxes, and the shutdown request.
#include <QAction>
#include <QListWidget>
#include <QTreeWidget>
#include <QtTest>
#include <atomic>
#include <memory>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/dev_u.h"
#include "network/net_u.h"
#include "network/thsingleOPC_u.h"
#include "opc/OpcPanel.h"
#include "opc/OpcServerUnit.h"
#include "opc/opc_loopback.h"
#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/server.h"
#include "opcua/status_codes.h"

using korvel::TOPCVarnexServer;
using opcua::NodeId;
namespace status = opcua::status;

namespace {

// Runs a real opcua::Server on a loopback configuration over a small network (COM1, instrument A
// with channels x and y) and connects opcua::Client instances to it. An OpcPanel attached to the
// same TOPCVarnexServer shows clients, groups and items as tree nodes and each request as a log
// line. The server, the tree and the panel are created once in initTestCase and shared by all
// tests. Each client test therefore waits for the tree to empty before it returns and compares
// only log lines added after it started. InformationBox and ErrorBox are replaced so their texts
// are collected. kWaitMs bounds every wait.
constexpr int kWaitMs = 30000;

QStringList Titles(QTreeWidgetItem* parent) {
  QStringList out;
  for (int i = 0; i < parent->childCount(); ++i) out << parent->child(i)->text(0);
  return out;
}

QStringList Lines(QListWidget* log) {
  QStringList out;
  for (int i = 0; i < log->count(); ++i) out << log->item(i)->text();
  return out;
}

}  // namespace

class OpcPanelTest : public QObject {
  Q_OBJECT

  korvel::NetTree tree_;
  TOPCVarnexServer items_;
  std::unique_ptr<opcua::Server> server_;
  std::unique_ptr<OpcPanel> panel_;
  QStringList infos_, errors_;

  // Built from the port the started server reports, so Url() is usable only after initTestCase.
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(server_->port()); }
  QTreeWidget* Tree() const { return panel_->TreeView(); }
  QListWidget* Log() const { return panel_->DebugLog(); }
  // Port COM1, instrument "A" with channels x and y.
  void BuildNetwork() {
    // The port's parent is a fresh network.
    korvel::TreeNode* port = korvel::AddPortNode(tree_, korvel::AddNetNode(tree_));
    korvel::TreeNode* dev = korvel::AddDeviceNode(tree_, port);
    dev->DataAs<korvel::TDev>()->SetName("A");
    for (const char* name : {"x", "y"}) {
      auto chan = korvel::AddChannelNode(tree_, dev)->DataAs<korvel::TChan>();
      chan->BindToInstrument(dev->DataAs<korvel::TDev>().get());
      chan->SetName(name);
    }
    // The item tables are built once the network is complete. TreeChanged is raised before
    // RebuildItemTables, as in the editor's delete test.
    korvel::TreeChanged = true;
    items_.SetTree(&tree_);
    items_.RebuildItemTables();
    items_.FServerEnabled = true;
  }
  void DoubleClick(QTreeWidgetItem* node) {
    // Scrolling puts the item's rectangle inside the viewport, so the clicks land on it.
    Tree()->scrollToItem(node);
    const QPoint at = Tree()->visualItemRect(node).center();
    // A view takes a double click only on the node the press of the same click chose.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, {}, at);
  }

 private slots:
  void initTestCase() {
    BuildNetwork();
    panel_ = std::make_unique<OpcPanel>();
    // Both boxes only record their text, and init() clears the records before each test.
    panel_->InformationBox = [this](QWidget*, const QString& text) { infos_ << text; };
    panel_->ErrorBox = [this](QWidget*, const QString& text) { errors_ << text; };
    panel_->resize(273, 500);
    panel_->show();
    // The panel is attached to the items before the server starts, so it sees the first
    // connection.
    panel_->Attach(items_);
    server_ = std::make_unique<opcua::Server>(korvel_test::LoopbackConfig());
    server_->setAppNamespace(&items_);
    QCOMPARE(server_->start(), status::Good);
  }
  void cleanupTestCase() {
    // The server stops and the exchange threads are waited for before the panel is destroyed.
    server_->stop();
    korvel::TThreadOPCSingle::WaitAll(std::chrono::seconds(60));
    panel_.reset();
  }
  void init() {
    infos_.clear();
    errors_.clear();
  }

  void treeAndLogFollowTheClientInOrder() {
    // Only log lines added after this point are compared.
    const int firstLine = Log()->count();
    opcua::Client unnamed, probe;
    QCOMPARE(unnamed.connect(Url(), ""), status::Good);
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount(), 1, kWaitMs);
    // An unnamed client's caption ends in a date and time, so only its shape is checked.
    const QRegularExpression attached(R"(^Подключился новый клиент \d\d\.\d\d\.\d{4} \d{1,2}:\d\d:\d\d$)");
    QVERIFY2(attached.match(Tree()->topLevelItem(0)->text(0)).hasMatch(), qPrintable(Tree()->topLevelItem(0)->text(0)));

    QCOMPARE(probe.connect(Url(), "probe"), status::Good);
    uint32_t sub = 0, x = 0;
    QCOMPARE(probe.createSubscription(200, [](uint32_t, const opcua::DataValue&) {}, sub), status::Good);
    QCOMPARE(probe.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 7, x), status::Good);
    // Both items are added in one request, which the log shows as a single line with a count of 2.
    QVERIFY(korvel_test::MonitorItems(probe, sub, {"COM1.A[1].y", "COM1.A[1].Device exchange"}) != 0);
    const QString group = QString::number(sub);
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount(), 2, kWaitMs);
    QTreeWidgetItem* client = Tree()->topLevelItem(1);
    // -1 stands for "group not there yet", so the wait continues until the group exists and holds
    // three items.
    QTRY_COMPARE_WITH_TIMEOUT(client->childCount() == 1 ? client->child(0)->childCount() : -1, 3, kWaitMs);
    QCOMPARE(client->text(0), QString("Клиент probe"));
    QCOMPARE(Titles(client), QStringList{group});
    QCOMPARE(Titles(client->child(0)), (QStringList{"COM1.A[1].x", "COM1.A[1].y", "COM1.A[1].Device exchange"}));

    QCOMPARE(probe.removeMonitoredItem(sub, x), status::Good);
    QTRY_COMPARE_WITH_TIMEOUT(Titles(client->child(0)), (QStringList{"COM1.A[1].y", "COM1.A[1].Device exchange"}),
                              kWaitMs);
    QCOMPARE(probe.deleteSubscription(sub), status::Good);
    QTRY_COMPARE_WITH_TIMEOUT(client->childCount(), 0, kWaitMs);
    probe.disconnect();
    unnamed.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount(), 0, kWaitMs);

    // Worked: two connects give two lines, and only the named client adds a naming line. The
    // single item and the pair added in one request give one line each, as do the removals of x
    // and of the remaining two, the group deletion and both disconnects.
    const QStringList expected = {
        "Клиент подключился: OK",
        "Клиент подключился: OK",
        "Клиент сообщил своё имя: Ok",
        "Создана группа " + group + ": OK",
        "Создан канал COM1.A[1].x: OK",
        "Создано каналов: 2 (группа " + group + "): OK",
        "Удалён канал COM1.A[1].x: OK",
        "Удалено каналов: 2 (группа " + group + "): OK",
        "Удалена группа " + group + ": OK",
        "Клиент отключился: OK",
        "Клиент отключился: OK",
    };
    QCOMPARE(Lines(Log()).mid(firstLine), expected);
  }

  void doubleClickShowsTheInformationOfEachKind() {
    opcua::Client probe;
    QCOMPARE(probe.connect(Url(), "probe"), status::Good);
    std::atomic<int> changes{0};
    uint32_t sub = 0, x = 0, y = 0;
    // The 250 ms publishing interval and item handles 0x2a and 0x2b appear in the information
    // texts below.
    QCOMPARE(probe.createSubscription(250, [&](uint32_t, const opcua::DataValue&) { ++changes; }, sub), status::Good);
    QCOMPARE(probe.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 0x2a, x), status::Good);
    QCOMPARE(probe.addMonitoredItem(sub, NodeId(1, "COM1.A[1].Device exchange"), 100, 0x2b, y), status::Good);
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount() == 1 && Tree()->topLevelItem(0)->childCount() == 1
                                  ? Tree()->topLevelItem(0)->child(0)->childCount()
                                  : -1,
                              2, kWaitMs);
    // A data change must arrive first, so the items carry an update time.
    QTRY_VERIFY_WITH_TIMEOUT(changes > 0, kWaitMs);
    QTreeWidgetItem* client = Tree()->topLevelItem(0);
    QTreeWidgetItem* group = client->child(0);

    // One double click for each kind of node: the client, its group, item x and the Device
    // exchange item.
    for (QTreeWidgetItem* node : {client, group, group->child(0), group->child(1)}) DoubleClick(node);
    QCOMPARE(errors_, QStringList{});
    QCOMPARE(infos_.size(), 4);
    const QRegularExpression clientText("^Имя: probe\n\rПоследнее обновление: \\d{1,2}:\\d\\d:\\d\\d\n\rСостояние: 0$");
    QVERIFY2(clientText.match(infos_[0]).hasMatch(), qPrintable(infos_[0]));
    // The group's client pointer is the subscription id as eight hex digits.
    const QString hex = QString("%1").arg(sub, 8, 16, QChar('0'));
    QCOMPARE(infos_[1], "Имя: " + QString::number(sub) +
                            "\n\rОткрытая группа: No\n\rАктивна: Yes\n\rЧастота обновления: 250"
                            "\n\rУказатель клиента: $" + hex +
                            "\n\rДоступна: Yes\n\rЧисло злементов: 2\n\rСоединения\n\r - DA2: Yes"
                            "\n\r - DA1 (Data): No\n\r - DA1 (Datatime): No\n\r - DA1 (WriteComplete): No");
    const QRegularExpression itemText(
        "^Имя канала: COM1\\.A\\[1\\]\\.x\n\rНомер канала: " + QString("%1").arg(x, 8, 16, QChar('0')) +
        "\n\rУказатель клиента: 0000002a\n\rАктивна: Yes\n\rЗапрашиваемый тип: Empty\n\rТип данных: OleStr"
        "\n\rПоследнее обновление: \\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d\n\rПрава доступа: \"только чтение\"$");
    QVERIFY2(itemText.match(infos_[2]).hasMatch(), qPrintable(infos_[2]));
    // x is read-only, while the Device exchange item also allows writing.
    QVERIFY2(infos_[3].endsWith("\n\rПрава доступа: \"только чтение\",\"чтение и запись\""), qPrintable(infos_[3]));

    // An item the server has dropped while its node still waits for the event.
    QCOMPARE(probe.removeMonitoredItem(sub, x), status::Good);
    // The node is still shown after the server dropped the item, so asking for its information
    // gives the error text.
    panel_->ShowNodeInfo(group->child(0));
    QCOMPARE(errors_, QStringList{"Unknown Info Object"});
    probe.disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount(), 0, kWaitMs);
  }

  void shutdownRequestAsksTheClientsToGo() {
    opcua::Client probe;
    std::atomic<bool> told{false};
    probe.onServerShutdown([&](const std::string&) { told = true; });
    QCOMPARE(probe.connect(Url(), "probe"), status::Good);
    uint32_t sub = 0, x = 0;
    QCOMPARE(probe.createSubscription(100, [](uint32_t, const opcua::DataValue&) {}, sub), status::Good);
    QCOMPARE(probe.addMonitoredItem(sub, NodeId(1, "COM1.A[1].y"), 100, 1, x), status::Good);
    // Waiting until the creation line is the newest one keeps that line out of the comparison
    // below.
    QTRY_COMPARE_WITH_TIMEOUT(Log()->item(Log()->count() - 1)->text(), QString("Создан канал COM1.A[1].y: OK"), kWaitMs);
    const int firstLine = Log()->count();

    QVERIFY(panel_->ShutdownRequestAction()->isEnabled());
    // The shutdown request reaches the client through onServerShutdown, and the server's removal
    // of its item, its group and the connection is logged.
    panel_->ShutdownRequestAction()->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(told.load(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Tree()->topLevelItemCount(), 0, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(Log()).mid(firstLine),
                              (QStringList{"Удалено каналов: 1 (группа " + QString::number(sub) + "): OK",
                                           "Удалена группа " + QString::number(sub) + ": OK", "Клиент отключился: OK"}),
                              kWaitMs);
  }

  void eventListKeepsTheNewestLines() {
    // Five lines more than the panel keeps.
    const int total = OpcPanel::kMaxLogLines + 5;
    for (int i = 0; i < total; ++i) {
      korvel::OpcActivity a;
      a.kind = korvel::OpcActivity::Kind::kClientNamed;  // of no client shown: a line alone
      a.logLine = "line " + std::to_string(i);
      items_.Activity.Push(std::move(a));
    }
    QTRY_COMPARE_WITH_TIMEOUT(Log()->item(Log()->count() - 1)->text(), QString("line %1").arg(total - 1), kWaitMs);
    QCOMPARE(Log()->count(), OpcPanel::kMaxLogLines);
    QCOMPARE(Log()->item(0)->text(), QString("line 5"));
  }
};

QTEST_MAIN(OpcPanelTest)
#include "opc_panel_test.moc"
