// The network tree's Qt model and the message pump, without widgets.
#include <QAbstractItemModelTester>
#include <QPixmap>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <thread>

#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "editor/qt_message_pump.h"
#include "network/net_tree.h"
#include "network/notify_u.h"

using namespace korvel;

namespace {

// Exercises NetTreeModel on a bare NetTree, with no widgets involved. Each test creates the model
// first and only then builds a small network with BuildSmallNet, so every assertion depends on the
// model following edits made to the tree after it was created. The tests edit nodes, check states,
// images and subtrees directly on the tree. They then read rows, indexes, roles, dataChanged and
// nodeRemoved back through the model. The last test sends messages to a QtMessagePump from other
// std::threads and expects its handler to run on the GUI thread only.
struct SmallNet {
  TreeNode* net = nullptr;
  TreeNode* port = nullptr;
  TreeNode* dev = nullptr;
  TreeNode* chan = nullptr;
};

// A network, one port, one instrument with two channels (the last one is `chan`).
SmallNet BuildSmallNet(NetTree& tree) {
  SmallNet n;
  n.net = AddNetNode(tree);
  n.port = AddPortNode(tree, n.net);
  n.dev = AddDeviceNode(tree, n.port);
  AddChannelNode(tree, n.dev);
  n.chan = AddChannelNode(tree, n.dev);
  return n;
}

// Takes the first argument of each recorded nodeRemoved emission as an int, which is the removed
// node's level. A list such as {3, 2, 1} then shows both the order of removal and the depth of
// each node.
QList<int> Levels(const QSignalSpy& spy) {
  QList<int> levels;
  for (const auto& args : spy) levels << args.at(0).toInt();
  return levels;
}

}  // namespace

class TreeModelTest : public QObject {
  Q_OBJECT

 private slots:
  void followsEveryStructuralChange();
  void checkBoxes_data();
  void checkBoxes();
  void aClickGoesToTheHandlerAndStoresNothing();
  void imagesOnAndOff();
  void removalsReportEveryNodeWithItsLevel();
  void sendsFromOtherThreadsAreHandledOnTheGuiThread();
};

void TreeModelTest::followsEveryStructuralChange() {
  NetTree tree;
  NetTreeModel model(tree);
  // The tester watches every signal the model emits for as long as `tester` lives and fails
  // through QtTest, so every later tree edit in this test is also checked structurally.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Дерево сети"));
  QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Значение"));

  const SmallNet n = BuildSmallNet(tree);
  // Given a port as its parent, AddPortNode still places the new port under the network, which is
  // why the network then reports 2 rows.
  AddPortNode(tree, n.port);  // a sibling
  QCOMPARE(model.rowCount(), 1);
  const QModelIndex net = model.index(0, 0);
  QCOMPARE(model.rowCount(net), 2);
  // IndexOf, NodeAt and parent() must agree on the same node, so a column-0 index can be turned
  // back into its node and into its parent's index.
  const QModelIndex dev = model.IndexOf(n.dev);
  QCOMPARE(model.rowCount(dev), 2);
  QCOMPARE(model.NodeAt(dev), n.dev);
  QCOMPARE(model.parent(dev), model.IndexOf(n.port));
  QCOMPARE(model.data(dev).toString(), QString("Прибор"));
  QCOMPARE(model.data(model.index(1, 0, dev)).toString(), QString("Канал"));
  QCOMPARE(model.rowCount(model.index(0, 1, dev)), 0);  // only the first column has children

  // The caption is changed on the node alone; data() must show it without any call on the model.
  n.chan->SetCaption("Температура");
  QCOMPARE(model.data(model.IndexOf(n.chan)).toString(), QString("Температура"));

  tree.Delete(n.chan);
  QCOMPARE(model.rowCount(dev), 1);
  tree.Delete(n.port);  // with its subtree
  QCOMPARE(model.rowCount(net), 1);
  ClearNetTree(tree);  // a reset and one fresh network
  QCOMPARE(model.rowCount(), 1);
  QCOMPARE(model.rowCount(model.index(0, 0)), 0);
}

// Levels run from 0 (network) to 3 (channel). Only the channel's box is two-state.
void TreeModelTest::checkBoxes_data() {
  QTest::addColumn<int>("level");
  QTest::addColumn<bool>("threeState");
  QTest::newRow("network") << 0 << true;
  QTest::newRow("port") << 1 << true;
  QTest::newRow("instrument") << 2 << true;
  QTest::newRow("channel") << 3 << false;
}

void TreeModelTest::checkBoxes() {
  QFETCH(int, level);
  QFETCH(bool, threeState);
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  // level comes from the data table as 0..3, so the index into the four fixture nodes stays in
  // range.
  TreeNode* node = std::vector<TreeNode*>{n.net, n.port, n.dev, n.chan}[static_cast<size_t>(level)];
  const QModelIndex at = model.IndexOf(node);

  QVERIFY(model.flags(at) & Qt::ItemIsUserCheckable);
  QCOMPARE(bool(model.flags(at) & Qt::ItemIsUserTristate), threeState);
  // Column 1 never carries a box: it has no checkable flag and no CheckStateRole value.
  QVERIFY(!(model.flags(model.IndexOf(node, 1)) & Qt::ItemIsUserCheckable));
  QVERIFY(!model.data(model.IndexOf(node, 1), Qt::CheckStateRole).isValid());

  // The tree's 0, 1, 2 are unchecked, checked, grayed.
  QCOMPARE(model.data(at, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // The tree's state 2 reaches the model as one dataChanged for exactly this index, with
  // CheckStateRole in the roles argument, and reads back as PartiallyChecked.
  node->SetCheckState(2);
  QCOMPARE(model.data(at, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
  QCOMPARE(changed.size(), 1);
  QCOMPARE(changed[0][0].toModelIndex(), at);
  QVERIFY(changed[0][2].value<QList<int>>().contains(Qt::CheckStateRole));

  // Without a handler a click stores the state it cycled to.
  QVERIFY(model.setData(at, int(Qt::Checked), Qt::CheckStateRole));
  QCOMPARE(node->CheckState(), uint8_t(1));
  QVERIFY(model.setData(at, int(Qt::Unchecked), Qt::CheckStateRole));
  QCOMPARE(node->CheckState(), uint8_t(0));
  // setData refuses column 1 and every role other than CheckStateRole.
  QVERIFY(!model.setData(model.IndexOf(node, 1), int(Qt::Checked), Qt::CheckStateRole));
  QVERIFY(!model.setData(at, "x", Qt::EditRole));
}

void TreeModelTest::aClickGoesToTheHandlerAndStoresNothing() {
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  // A node added with a plain AddChild under the channel, rather than through the Add*Node
  // helpers, has no box.
  TreeNode* bare = tree.AddChild(n.chan);  // a node without a box has no check role
  QVERIFY(!(model.flags(model.IndexOf(bare)) & Qt::ItemIsUserCheckable));
  QVERIFY(!model.data(model.IndexOf(bare), Qt::CheckStateRole).isValid());
  QVERIFY(!model.setData(model.IndexOf(bare), int(Qt::Checked), Qt::CheckStateRole));

  TreeNode* clickedNode = nullptr;
  Qt::CheckState clicked = Qt::Unchecked;
  // Once a handler is set, setData passes the node and the requested state to it and returns true.
  // The tree keeps its 0, so what gets stored is left to the handler.
  model.SetCheckHandler([&](TreeNode* node, Qt::CheckState state) {
    clickedNode = node;
    clicked = state;
  });
  QVERIFY(model.setData(model.IndexOf(n.port), int(Qt::PartiallyChecked), Qt::CheckStateRole));
  QCOMPARE(clickedNode, n.port);
  QCOMPARE(clicked, Qt::PartiallyChecked);
  QCOMPARE(n.port->CheckState(), uint8_t(0));
}

void TreeModelTest::imagesOnAndOff() {
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  QVERIFY(!model.data(model.IndexOf(n.port), Qt::DecorationRole).isValid());

  QList<QIcon> images;
  // Eight differently coloured 16×16 icons, so that cacheKey can tell which list entry the model
  // returned.
  for (int i = 0; i < 8; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor::fromHsv(i * 40, 200, 200));
    images << QIcon(pixmap);
  }
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  // With the small net there are four parents of rows (the root, the network, the port and the
  // instrument), hence four dataChanged emissions, each naming DecorationRole.
  model.SetImages(images);
  // Every parent's rows are announced: the network, the port, the instrument, the channels.
  QCOMPARE(changed.size(), 4);
  for (const auto& args : changed) QVERIFY(args[2].value<QList<int>>().contains(Qt::DecorationRole));
  const QVariant portImage = model.data(model.IndexOf(n.port), Qt::DecorationRole);
  QVERIFY(portImage.isValid());
  // The port's icon is the list entry at kImagePort, so the model picks icons by the node's image
  // index.
  QCOMPARE(portImage.value<QIcon>().cacheKey(), images[kImagePort].cacheKey());
  QVERIFY(!model.data(model.IndexOf(n.port, 1), Qt::DecorationRole).isValid());
  n.chan->SetImageIndex(99);  // no such image
  QVERIFY(!model.data(model.IndexOf(n.chan), Qt::DecorationRole).isValid());

  // An empty list switches the icons off for every node.
  model.SetImages({});
  QVERIFY(!model.data(model.IndexOf(n.port), Qt::DecorationRole).isValid());
}

void TreeModelTest::removalsReportEveryNodeWithItsLevel() {
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  // Given an instrument, AddDeviceNode adds a second instrument under the same port.
  TreeNode* dev2 = AddDeviceNode(tree, n.dev);
  AddChannelNode(tree, dev2);
  QSignalSpy removed(&model, &NetTreeModel::nodeRemoved);

  tree.Delete(n.chan);
  QCOMPARE(Levels(removed), QList<int>({3}));
  removed.clear();
  // A subtree: descendants first, the node itself last.
  tree.Delete(n.port);
  // Worked: after `chan` is gone, the port holds dev with one channel and dev2 with one channel,
  // giving 3, 2 and 3, 2, then 1 for the port itself.
  QCOMPARE(Levels(removed), QList<int>({3, 2, 3, 2, 1}));
  removed.clear();
  AddPortNode(tree, n.net);
  // The first port went with its subtree, so Clear meets only the new port and the network: {1,
  // 0}.
  tree.Clear();
  QCOMPARE(Levels(removed), QList<int>({1, 0}));
}

void TreeModelTest::sendsFromOtherThreadsAreHandledOnTheGuiThread() {
  QThread* gui = QThread::currentThread();
  std::atomic<int> handledOnGui{0}, handledElsewhere{0};
  // The handler answers lparam + 1, so 42 for 41 proves that the reply reached the sender, and it
  // counts which thread it ran on.
  QtMessagePump pump([&](const platform::Message& m) -> intptr_t {
    (QThread::currentThread() == gui ? handledOnGui : handledElsewhere)++;
    return m.lparam + 1;
  });
  std::atomic<bool> done{false};
  intptr_t answer = 0;

  // The event loop runs: the send wakes it.
  std::thread sender([&] {
    // The send blocks this thread until the handler has answered. QTRY_VERIFY keeps processing GUI
    // events meanwhile, which is what lets the send be served.
    answer = platform::SendMessage(pump.Id(), MessageId(EditorMessage::kSingleExState), 0, 41);
    done = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
  // join() comes before `answer` is read, so the thread's write to it is visible here.
  sender.join();
  QCOMPARE(answer, intptr_t(42));

  // The GUI thread waits for a thread that sends meanwhile: it is served all the same.
  done = false;
  // With the pump as application target, each SingleExState call becomes a message to the pump.
  // The target is set back to 0 before the pump goes out of scope.
  Notifier().SetApplicationTarget(pump.Id());
  std::thread worker([&] {
    Notifier().SingleExState(true);
    Notifier().SingleExState(false);
    done = true;
    // Wake comes after done is set, so ServeUntil checks its predicate again instead of waiting
    // on.
    pump.Wake();
  });
  // The GUI thread stays in ServeUntil instead of the event loop, and the worker's two
  // notifications are still handled here.
  pump.ServeUntil([&] { return done.load(); });
  worker.join();
  Notifier().SetApplicationTarget(0);
  // 3 counts the earlier send plus the two SingleExState notifications, all of them handled on the
  // GUI thread.
  QCOMPARE(handledOnGui.load(), 3);
  QCOMPARE(handledElsewhere.load(), 0);
}

QTEST_MAIN(TreeModelTest)
#include "net_tree_model_test.moc"
