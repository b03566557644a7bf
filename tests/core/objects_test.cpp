/*
 * Tests for the network tree's objects: channel defaults and how setting a value moves the next
 * poll, Now() converting back to the wall clock in several time zones, the global TreeChanged flag
 * on instrument edits, and identifiers rebuilt by the binding walk. They also cover name and
 * port-name rules, deletion marking, shared ownership outliving a cleared tree, the node factories
 * and the observer calls around each tree change. The last test covers the editor notifier's flags
 * and the messages it posts. Each object is built with "lock" and checked in isolation, except
 * where a NetTree is built through AddNetNode, AddPortNode, AddDeviceNode and AddChannelNode,
 * which must be called parent first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/notify_u.h"

namespace korvel {
namespace {

// Now() is read before construction and again after it, so NextPoll must lie between five seconds
// after the first reading and five seconds after the second. For example, with before = t0 the
// check is t0+5 s <= NextPoll <= now+5 s.
TEST(ChannelObject, NewChannelHasItsDefaultsAndIsDueFiveSecondsLater) {
  const TDateTime before = Now();
  TChan chan("lock");
  // Snapshot returns every field in one ChanData, so all the checks below read the same state.
  const ChanData d = chan.Snapshot();
  // 28 is the same quality the deletion test expects for an out-of-service channel.
  EXPECT_EQ(d.Quality, 28);
  EXPECT_EQ(d.Value, 0.0f);
  EXPECT_EQ(d.StateText, "-");
  EXPECT_EQ(d.Period, 5);
  EXPECT_EQ(d.Name, "Канал");
  // The identifier joins port, instrument with its address in brackets, and channel name with
  // dots; the two set-point identifiers add _Set1 and _Set2 to it.
  EXPECT_EQ(d.ItemId, "COM1.Прибор[1].Канал");
  EXPECT_EQ(d.Set1ItemId, "COM1.Прибор[1].Канал_Set1");
  EXPECT_EQ(d.Set2ItemId, "COM1.Прибор[1].Канал_Set2");
  EXPECT_GE(d.NextPoll, AddSeconds(before, 5));
  EXPECT_LE(d.NextPoll, AddSeconds(Now(), 5));
}

TEST(ChannelObject, SetValueMakesGoodQualityAndMovesNextPollByPeriod) {
  TChan chan("lock");
  chan.SetPeriod(60);
  chan.SetValue(1.1);
  // The value is held as float, so the double 1.1 is compared with 1.1f.
  EXPECT_EQ(chan.Value(), 1.1f);
  EXPECT_EQ(chan.Quality(), 192);
  // TDateTime differences are in days, so multiplying by 86400 gives seconds; the next poll must
  // fall one 60-second period after the value's time, within 0.01 s.
  EXPECT_NEAR((chan.NextPoll() - chan.ValueTime()) * 86400, 60, 0.01);
}

TEST(Clock, LocalTimesConvertBackToTheMomentInEveryZone) {
  // The old TZ is saved apart from the empty case so that an unset variable is unset again at the
  // end, not set empty.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  // NPT-5:45 checks an offset that is not a whole hour, and EST5EDT a zone with daylight-saving
  // rules.
  for (const char* zone : {"UTC0", "MSK-3", "EST5EDT", "NPT-5:45"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ after setenv; without it the old zone would stay in
    // force.
    tzset();
    using namespace std::chrono;
    const auto unixMs = [] {
      return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    };
    // Now() keeps the zone's offset for a second per thread: a fresh thread sees the new zone.
    int64_t before = 0, after = 0;
    TDateTime t = 0;
    // join() finishes before the checks, so before, t and after are all written when they are
    // read.
    std::thread([&] {
      before = unixMs();
      t = Now();
      after = unixMs();
    }).join();
    // One millisecond of slack either way covers the millisecond truncation of both clock
    // readings.
    EXPECT_GE(ToUnixMillis(t), before - 1);
    EXPECT_LE(ToUnixMillis(t), after + 1);
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  // The zone is restored and reread so later tests see the process's original local time.
  tzset();
}

TEST(InstrumentObject, EqualValueDoesNotSetTreeChangedAndNewValueDoes) {
  TDev dev("lock");
  // TreeChanged is global, so it is cleared first so that earlier code cannot make the check below
  // pass.
  TreeChanged = false;
  // A new instrument already has address 1, as its default identifier shows, so setting 1 again is
  // no change.
  dev.SetAddress(1);
  EXPECT_FALSE(TreeChanged);
  dev.SetAddress(2);
  EXPECT_TRUE(TreeChanged);
  // Changing the address rebuilds the exchange identifier at once.
  EXPECT_EQ(dev.ExchangeItemId(), "COM1.Прибор[2].Device exchange");
  TreeChanged = false;
  dev.SetName("прибор");  // names compare exactly: another case is a change
  EXPECT_TRUE(TreeChanged);
}

TEST(Binding, PortRenameReachesEveryIdentifierThroughTheWalk) {
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  TreeNode* portNode = AddPortNode(tree, net);
  TreeNode* devNode = AddDeviceNode(tree, portNode);
  TreeNode* chanNode = AddChannelNode(tree, devNode);
  auto port = portNode->DataAs<TCOM>();
  auto dev = devNode->DataAs<TDev>();
  auto chan = chanNode->DataAs<TChan>();
  // Channel and port report the same link, as the factories hand it down from the port.
  EXPECT_EQ(chan->Link(), port->Link());
  ASSERT_TRUE(port->SetPortName("COM3"));
  dev->SetAddress(2);
  EXPECT_EQ(chan->ItemId(), "COM1.Прибор[1].Канал");  // not before the walk
  // The binding walk returns 0 and rebuilds identifiers from the parent's current port name and
  // address. The instrument is bound before the channel so the channel picks up both COM3 and
  // address 2.
  ASSERT_EQ(dev->BindToPort(port.get()), 0);
  ASSERT_EQ(chan->BindToInstrument(dev.get()), 0);
  EXPECT_EQ(dev->ExchangeItemId(), "COM3.Прибор[2].Device exchange");
  EXPECT_EQ(chan->ItemId(), "COM3.Прибор[2].Канал");
  // A null parent is refused with -1 and leaves the identifiers built by the last good walk.
  EXPECT_EQ(dev->BindToPort(nullptr), -1);
  EXPECT_EQ(chan->BindToInstrument(nullptr), -1);
  EXPECT_EQ(chan->ItemId(), "COM3.Прибор[2].Канал");
}

TEST(TextRules, NamesWithBarOrOutsideTheCodePageAreRefusedAndLongOnesCut) {
  TChan chan("lock");
  EXPECT_FALSE(chan.SetName("a|b"));
  EXPECT_FALSE(chan.SetName("snow ☃"));
  // A refused name leaves the default name in place.
  EXPECT_EQ(chan.Name(), "Канал");
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += "ж";
  EXPECT_TRUE(chan.SetName(longName));
  // 300 Cyrillic letters are cut to 255, counted in characters by CharCount rather than in bytes.
  EXPECT_EQ(CharCount(chan.Name()), 255u);
  TDev dev("lock");
  EXPECT_FALSE(dev.SetName("x|y"));
  // A port name that is too long and a bare "COM" are both refused, so the default COM1 stays.
  EXPECT_FALSE(dev.SetPortName("COM123456"));
  EXPECT_FALSE(dev.SetPortName("COM"));
  EXPECT_EQ(dev.PortName(), "COM1");
  TNet net;
  EXPECT_FALSE(net.SetName("|"));
}

TEST(Deletion, ChannelMarkIsOutOfServiceCheckedAndDeleted) {
  TChan chan("lock");
  chan.SetValue(3);
  chan.MarkDeleted();
  // Marking deletion takes the quality back to 28 even after SetValue made it good.
  EXPECT_EQ(chan.Quality(), 28);
  EXPECT_EQ(chan.CheckState(), 1);
  EXPECT_EQ(chan.StateText(), "Deleted");
}

TEST(Ownership, ObjectsHeldElsewhereSurviveClearingTheTree) {
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  TreeNode* port = AddPortNode(tree, net);
  TreeNode* dev = AddDeviceNode(tree, port);
  // The channel is held here through its own shared_ptr, independent of the tree's reference.
  std::shared_ptr<TChan> held = AddChannelNode(tree, dev)->DataAs<TChan>();
  std::weak_ptr<TCOM> portObject = port->DataAs<TCOM>();
  // Clearing drops the tree's references; objects no one else holds are freed, and the root node
  // stays.
  ClearNetTree(tree);
  EXPECT_TRUE(portObject.expired());      // nobody else held it
  EXPECT_EQ(held->Name(), "Канал");       // still whole for the OPC server's table
  EXPECT_NE(HandleOf(held->Link()), nullptr);  // and its port handle with it
  EXPECT_EQ(tree.Count(), 1u);
}

// The factories return null for a wrong or null parent. A port given as parent makes a sibling
// under the network node, appended last.
TEST(Tree, FactoriesAcceptOnlyTheirParentsAndAppendLast) {
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  EXPECT_EQ(AddDeviceNode(tree, net), nullptr);
  EXPECT_EQ(AddChannelNode(tree, net), nullptr);
  EXPECT_EQ(AddPortNode(tree, nullptr), nullptr);
  TreeNode* p1 = AddPortNode(tree, net);
  TreeNode* p2 = AddPortNode(tree, p1);  // sibling
  EXPECT_EQ(p2->Parent(), net);
  // p2 is appended after p1, so it gets index 1 under the network node.
  EXPECT_EQ(tree.IndexOf(p2), 1);
  EXPECT_EQ(p1->Caption(), "COM1/9600");
  EXPECT_EQ(p1->ImageIndex(), kImagePort);
  EXPECT_EQ(p1->CheckBoxKind(), CheckKind::kThreeState);
  TreeNode* d = AddDeviceNode(tree, p2);
  TreeNode* c = AddChannelNode(tree, d);
  EXPECT_EQ(c->Level(), 3);
  EXPECT_EQ(c->CheckBoxKind(), CheckKind::kTwoState);
  EXPECT_EQ(c->ImageIndex(), kImageChannel);
  // The five nodes are net, p1, p2, d and c.
  EXPECT_EQ(tree.Count(), 5u);
  tree.Delete(p2);
  // Deleting p2 removes its instrument and channel with it, leaving only net and p1.
  EXPECT_EQ(tree.Count(), 2u);
}

// Records each observer call as text in arrival order; value-text changes are recorded and every
// other role is ignored.
struct Recorder : TreeObserver {
  std::vector<std::string> events;
  void NodeInserting(TreeNode*, int row) override { events.push_back("inserting " + std::to_string(row)); }
  void NodeInserted(TreeNode*, int row) override { events.push_back("inserted " + std::to_string(row)); }
  void NodeRemoving(TreeNode*, int row) override { events.push_back("removing " + std::to_string(row)); }
  void NodeRemoved(TreeNode*, int row, int level) override {
    events.push_back("removed " + std::to_string(row) + " level " + std::to_string(level));
  }
  void NodeChanged(TreeNode*, NodeRole role) override {
    if (role == NodeRole::kValueText) events.push_back("value");
  }
};

TEST(Tree, ChangesAreAnnouncedAroundEachChange) {
  NetTree tree;
  Recorder rec;
  // The root is added before the observer is attached, so its insertion is not recorded.
  TreeNode* net = tree.AddChild(nullptr);
  tree.AddObserver(&rec);
  TreeNode* a = tree.AddChild(net);
  a->SetValueText("1.5");
  tree.Delete(a);
  tree.RemoveObserver(&rec);
  // Each insertion and removal is reported before and after the change. Row 0 is the first child's
  // row, and the removal reports the removed node's level, 1 under the root.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"inserting 0", "inserted 0", "value", "removing 0",
                                                   "removed 0 level 1"}));
}

TEST(Notifications, FlagsFollowTheMessagesAndATreeChangeModifiesTheProject) {
  EditorNotifier n;
  n.ProjectState(ProjectStateKind::kSaved);
  n.SingleExState(true);
  n.CycleExState(true);
  EXPECT_TRUE(n.SingleExchange());
  EXPECT_TRUE(n.CyclicExchange());
  // A tree change turns a saved project into a modified one.
  n.TreeChange();
  EXPECT_EQ(n.Project(), ProjectStateKind::kModified);

  std::vector<std::pair<std::string, intptr_t>> got;
  // The target keeps only the two message ids of interest, paired with their names and lparam.
  platform::MessageTarget app([&](const platform::Message& m) {
    for (auto k : {EditorMessage::kSingleExState, EditorMessage::kProjectState}) {
      if (m.id == MessageId(k)) got.emplace_back(MessageName(k), m.lparam);
    }
    return intptr_t{0};
  });
  // Messages are posted only once an application target is set, so the state changes made before
  // this line produce none.
  n.SetApplicationTarget(app.Id());
  n.SingleExState(false);
  n.ProjectState(ProjectStateKind::kNone);
  // lparam carries the new state: false as 0, and ProjectStateKind::kNone as 2.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, intptr_t>>{{"SX_NetConfigSingleExState", 0},
                                                                  {"SX_NetConfigProjectState", 2}}));
}

}  // namespace
}  // namespace korvel
