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
#include "editor/editcmd_u.h"
#include "network/dev_u.h"
#include "network/net_tree.h"
#include "network/notify_u.h"

using namespace korvel;

namespace {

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

// An instrument with `count` channels under a fresh network and port.
TreeNode* BuildInstrument(NetTree& tree, int count) {
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  for (int i = 0; i < count; ++i) AddChannelNode(tree, dev);
  return dev;
}

// The rows and columns each dataChanged covered, as "first-last:column" texts.
QStringList Ranges(const QSignalSpy& spy) {
  QStringList ranges;
  for (const auto& args : spy) {
    const auto from = args[0].toModelIndex(), to = args[1].toModelIndex();
    ranges << QString("%1-%2:%3").arg(from.row()).arg(to.row()).arg(from.column());
  }
  return ranges;
}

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
  void staysConsistentWhileAWorkerAndPollingThreadsChangeTheTree();
  void manyValueWritesReachTheViewAsFewUpdates();
  void valueUpdatesCoverRunsOfNeighbouringRows_data();
  void valueUpdatesCoverRunsOfNeighbouringRows();
  void aValueWrittenToANodeThatGoesIsDropped();
};

void TreeModelTest::followsEveryStructuralChange() {
  NetTree tree;
  NetTreeModel model(tree);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Дерево сети"));
  QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Значение"));

  const SmallNet n = BuildSmallNet(tree);
  AddPortNode(tree, n.port);  // a sibling
  QCOMPARE(model.rowCount(), 1);
  const QModelIndex net = model.index(0, 0);
  QCOMPARE(model.rowCount(net), 2);
  const QModelIndex dev = model.IndexOf(n.dev);
  QCOMPARE(model.rowCount(dev), 2);
  QCOMPARE(model.NodeAt(dev), n.dev);
  QCOMPARE(model.parent(dev), model.IndexOf(n.port));
  QCOMPARE(model.data(dev).toString(), QString("Прибор"));
  QCOMPARE(model.data(model.index(1, 0, dev)).toString(), QString("Канал"));
  QCOMPARE(model.rowCount(model.index(0, 1, dev)), 0);  // only the first column has children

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
  TreeNode* node = std::vector<TreeNode*>{n.net, n.port, n.dev, n.chan}[static_cast<size_t>(level)];
  const QModelIndex at = model.IndexOf(node);

  QVERIFY(model.flags(at) & Qt::ItemIsUserCheckable);
  QCOMPARE(bool(model.flags(at) & Qt::ItemIsUserTristate), threeState);
  QVERIFY(!(model.flags(model.IndexOf(node, 1)) & Qt::ItemIsUserCheckable));
  QVERIFY(!model.data(model.IndexOf(node, 1), Qt::CheckStateRole).isValid());

  // The tree's 0, 1, 2 are unchecked, checked, grayed.
  QCOMPARE(model.data(at, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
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
  QVERIFY(!model.setData(model.IndexOf(node, 1), int(Qt::Checked), Qt::CheckStateRole));
  QVERIFY(!model.setData(at, "x", Qt::EditRole));
}

void TreeModelTest::aClickGoesToTheHandlerAndStoresNothing() {
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  TreeNode* bare = tree.AddChild(n.chan);  // a node without a box has no check role
  QVERIFY(!(model.flags(model.IndexOf(bare)) & Qt::ItemIsUserCheckable));
  QVERIFY(!model.data(model.IndexOf(bare), Qt::CheckStateRole).isValid());
  QVERIFY(!model.setData(model.IndexOf(bare), int(Qt::Checked), Qt::CheckStateRole));

  TreeNode* clickedNode = nullptr;
  Qt::CheckState clicked = Qt::Unchecked;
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
  for (int i = 0; i < 8; ++i) {
    QPixmap pixmap(16, 16);
    pixmap.fill(QColor::fromHsv(i * 40, 200, 200));
    images << QIcon(pixmap);
  }
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.SetImages(images);
  // Every parent's rows are announced: the network, the port, the instrument, the channels.
  QCOMPARE(changed.size(), 4);
  for (const auto& args : changed) QVERIFY(args[2].value<QList<int>>().contains(Qt::DecorationRole));
  const QVariant portImage = model.data(model.IndexOf(n.port), Qt::DecorationRole);
  QVERIFY(portImage.isValid());
  QCOMPARE(portImage.value<QIcon>().cacheKey(), images[kImagePort].cacheKey());
  QVERIFY(!model.data(model.IndexOf(n.port, 1), Qt::DecorationRole).isValid());
  n.chan->SetImageIndex(99);  // no such image
  QVERIFY(!model.data(model.IndexOf(n.chan), Qt::DecorationRole).isValid());

  model.SetImages({});
  QVERIFY(!model.data(model.IndexOf(n.port), Qt::DecorationRole).isValid());
}

void TreeModelTest::removalsReportEveryNodeWithItsLevel() {
  NetTree tree;
  NetTreeModel model(tree);
  const SmallNet n = BuildSmallNet(tree);
  TreeNode* dev2 = AddDeviceNode(tree, n.dev);
  AddChannelNode(tree, dev2);
  QSignalSpy removed(&model, &NetTreeModel::nodeRemoved);

  tree.Delete(n.chan);
  QCOMPARE(Levels(removed), QList<int>({3}));
  removed.clear();
  // A subtree: descendants first, the node itself last.
  tree.Delete(n.port);
  QCOMPARE(Levels(removed), QList<int>({3, 2, 3, 2, 1}));
  removed.clear();
  AddPortNode(tree, n.net);
  tree.Clear();
  QCOMPARE(Levels(removed), QList<int>({1, 0}));
}

void TreeModelTest::sendsFromOtherThreadsAreHandledOnTheGuiThread() {
  QThread* gui = QThread::currentThread();
  std::atomic<int> handledOnGui{0}, handledElsewhere{0};
  QtMessagePump pump([&](const platform::Message& m) -> intptr_t {
    (QThread::currentThread() == gui ? handledOnGui : handledElsewhere)++;
    return m.lparam + 1;
  });
  std::atomic<bool> done{false};
  intptr_t answer = 0;

  // The event loop runs: the send wakes it.
  std::thread sender([&] {
    answer = platform::SendMessage(pump.Id(), MessageId(EditorMessage::kSingleExState), 0, 41);
    done = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 10000);
  sender.join();
  QCOMPARE(answer, intptr_t(42));

  // The GUI thread waits for a thread that sends meanwhile: it is served all the same.
  done = false;
  Notifier().SetApplicationTarget(pump.Id());
  std::thread worker([&] {
    Notifier().SingleExState(true);
    Notifier().SingleExState(false);
    done = true;
    pump.Wake();
  });
  pump.ServeUntil([&] { return done.load(); });
  worker.join();
  Notifier().SetApplicationTarget(0);
  QCOMPARE(handledOnGui.load(), 3);
  QCOMPARE(handledElsewhere.load(), 0);
}

// The tree owned by the GUI thread through the pump; a page worker builds and rebuilds
// instruments through the hand-over while two polling-like threads write value texts. The
// tester checks the model after every change; every structural signal comes on the GUI thread.
void TreeModelTest::staysConsistentWhileAWorkerAndPollingThreadsChangeTheTree() {
  NetTree tree;
  QtMessagePump pump([](const platform::Message&) { return intptr_t{0}; });
  tree.SetOwner(pump.Id());
  NetTreeModel model(tree);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  QThread* gui = QThread::currentThread();
  int structuralSignals = 0, offThread = 0;
  const auto structural = [&] {
    ++structuralSignals;
    if (QThread::currentThread() != gui) ++offThread;
  };
  connect(&model, &QAbstractItemModel::rowsInserted, structural);
  connect(&model, &QAbstractItemModel::rowsRemoved, structural);
  const SmallNet n = BuildSmallNet(tree);

  std::atomic<bool> stop{false}, workerDone{false};
  std::vector<std::thread> polling;
  for (int t = 0; t < 2; ++t) {
    polling.emplace_back([&, t] {
      for (int i = 0; !stop; ++i) {
        for (const auto& chan : tree.NodesOfLevel(3)) chan->SetValueText(std::to_string(t * 1000000 + i));
      }
    });
  }
  std::thread worker([&] {
    for (int round = 0; round < 12; ++round) {
      std::lock_guard lock(tree.TreeLock);
      TreeNode* dev = AddDeviceNode(tree, n.port);
      dev->DataAs<TDev>()->SetDeviceType(round % 2 ? 17 : 30);  // 40 or 18 channels
      ReadConfiguration(tree, dev, [](const std::string&) { return true; });
      if (round % 3 == 2) tree.DeleteChildren(n.port);
    }
    workerDone = true;
  });
  QTRY_VERIFY_WITH_TIMEOUT(workerDone.load(), 60000);  // the event loop serves the hand-overs
  worker.join();
  stop = true;
  for (auto& t : polling) t.join();
  model.FlushValueTexts();

  QVERIFY(structuralSignals > 0);
  QCOMPARE(offThread, 0);
  for (const auto& node : tree.DepthFirst()) {
    QCOMPARE(model.rowCount(model.IndexOf(node.get())), int(tree.ChildCount(node.get())));
  }
  tree.SetOwner(0);
}

// Polling threads write every channel's text again and again while the GUI thread is busy:
// the next flush brings one update per instrument, and the view reads the last text written.
void TreeModelTest::manyValueWritesReachTheViewAsFewUpdates() {
  NetTree tree;
  NetTreeModel model(tree);
  TreeNode* devA = BuildInstrument(tree, 100);
  TreeNode* devB = AddDeviceNode(tree, devA);
  for (int i = 0; i < 100; ++i) AddChannelNode(tree, devB);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  std::vector<std::thread> polling;
  for (TreeNode* dev : {devA, devB}) {
    polling.emplace_back([&tree, dev] {
      for (int round = 1; round <= 50; ++round) {
        for (const auto& chan : tree.Children(dev)) chan->SetValueText(std::to_string(round) + ".0");
      }
    });
  }
  for (auto& t : polling) t.join();  // 10,000 writes, no event processed meanwhile
  QVERIFY(changed.isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 5000);
  model.FlushValueTexts();  // nothing was left over
  QCOMPARE(changed.size(), 2);
  QCOMPARE(Ranges(changed), QStringList({"0-99:1", "0-99:1"}));
  QCOMPARE(changed[0][2].value<QList<int>>(), QList<int>{Qt::DisplayRole});
  for (TreeNode* dev : {devA, devB}) {
    QCOMPARE(model.data(model.IndexOf(tree.Child(dev, 99).get(), 1)).toString(), QString("50.0"));
  }
}

void TreeModelTest::valueUpdatesCoverRunsOfNeighbouringRows_data() {
  QTest::addColumn<QList<int>>("written");
  QTest::addColumn<QStringList>("updates");
  QTest::newRow("one row") << QList<int>{5} << QStringList{"5-5:1"};
  QTest::newRow("a run") << QList<int>{2, 0, 1} << QStringList{"0-2:1"};
  QTest::newRow("runs and gaps") << QList<int>{3, 7, 8, 9, 0} << QStringList{"0-0:1", "3-3:1", "7-9:1"};
}

void TreeModelTest::valueUpdatesCoverRunsOfNeighbouringRows() {
  QFETCH(QList<int>, written);
  QFETCH(QStringList, updates);
  NetTree tree;
  NetTreeModel model(tree);
  TreeNode* dev = BuildInstrument(tree, 10);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  for (int row : written) tree.Child(dev, size_t(row))->SetValueText("1");
  model.FlushValueTexts();
  QCOMPARE(Ranges(changed), updates);
}

// A node deleted, or the whole tree cleared, after its text was written and before the flush:
// the flush skips it.
void TreeModelTest::aValueWrittenToANodeThatGoesIsDropped() {
  NetTree tree;
  NetTreeModel model(tree);
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
  TreeNode* dev = BuildInstrument(tree, 3);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  {
    const auto kept = tree.Child(dev, 1);  // as a polling pass holds it
    kept->SetValueText("7");
    tree.Child(dev, 2)->SetValueText("8");
    tree.Delete(kept.get());
    kept->SetValueText("9");  // the pass writes once more after the deletion
  }
  model.FlushValueTexts();
  QCOMPARE(Ranges(changed), QStringList{"1-1:1"});  // the channel that was row 2
  changed.clear();
  tree.Child(dev, 0)->SetValueText("1");
  tree.Clear();
  model.FlushValueTexts();
  QVERIFY(changed.isEmpty());
}

QTEST_MAIN(TreeModelTest)
#include "net_tree_model_test.moc"
