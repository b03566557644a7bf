// Groups as subscriptions against our own server in-process.
#include "livegroups_u.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "opcua/status_codes.h"
#include "probe_server.h"

using namespace opcprobe;
using namespace std::chrono_literals;
namespace st = opcua::status;

namespace {

// Events gathered from a LiveGroups, waited for without fixed sleeps.
class Sink {
 public:
  // Installs a wake callback that sets woken_ under m_ and notifies cv_, so WaitFor can sleep
  // until the LiveGroups has new events.
  explicit Sink(LiveGroups& live) : live_(live) {
    live_.SetWake([this] {
      std::lock_guard<std::mutex> lock(m_);
      woken_ = true;
      cv_.notify_all();
    });
  }
  // Clears the callback so the LiveGroups never calls into a Sink that has been destroyed.
  ~Sink() { live_.SetWake({}); }

  // Gathers events until `done` holds for what was gathered; false after 10 s.
  bool WaitFor(const std::function<bool(const std::vector<LiveEvent>&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      // Events are appended, never replaced, so done sees everything gathered since the Sink was
      // made.
      for (auto& e : live_.TakeEvents()) events.push_back(std::move(e));
      if (done(events)) return true;
      std::unique_lock<std::mutex> lock(m_);
      // wait_until with a predicate returns false only when the deadline passes with woken_ still
      // false. A wake that came before the lock was taken is not missed, because woken_ stays set
      // until it is reset below.
      if (!cv_.wait_until(lock, end, [&] { return woken_; })) return false;
      woken_ = false;
    }
  }
  // The values an item got, in order.
  std::vector<double> Values(uint32_t item) const {
    std::vector<double> out;
    // Only data changes that carry a double count. Status-only changes, such as a bad quality with
    // an empty value, are skipped.
    for (const auto& e : events)
      if (e.kind == LiveEvent::Kind::DataChange && e.item == item && e.value.value.get<double>())
        out.push_back(*e.value.value.get<double>());
    return out;
  }
  bool Saw(uint32_t item, double v) const {
    for (double x : Values(item))
      if (x == v) return true;
    return false;
  }

  std::vector<LiveEvent> events;

 private:
  LiveGroups& live_;
  std::mutex m_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Each test gets a started probe server, a TOPCConnection connected to it and a LiveGroups over
// that connection. Item and Group report failures with EXPECT and still return the id, which is 0
// for a refused item, so one bad case does not stop the rest.
class LiveGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    std::string error;
    ASSERT_TRUE(connection.Connect(server.url, "", "", "", &error)) << error;
  }
  uint32_t Item(uint32_t group, const std::string& id, bool active = true) {
    std::vector<ItemResult> r;
    EXPECT_EQ(live.AddItems(group, {{id, active}}, r), st::Good);
    EXPECT_EQ(r.at(0).status, st::Good) << id;
    return r.at(0).item;
  }
  static TGroupSettings Settings(int32_t rate, bool active, float deadBand) {
    TGroupSettings s;
    s.UpdateRate = rate;
    s.Active = active;
    s.DeadBand = deadBand;
    return s;
  }
  uint32_t Group(const TGroupSettings& s) {
    uint32_t g = 0;
    EXPECT_EQ(live.AddGroup(s, g), st::Good);
    return g;
  }

  probe_test::ProbeServer server;
  opcprobe::TOPCConnection connection;
  // Declared after connection, so it is built on a connection that already exists and destroyed
  // before that connection.
  LiveGroups live{connection};
};

TEST_F(LiveGroupsTest, itemsDeliverValueTimeAndStatusAndUnknownIdsAreRefusedOneByOne) {
  Sink sink(live);
  const uint32_t g = Group(Settings(100, true, 0));
  std::vector<ItemResult> r;
  // Items are judged one by one: the unknown id is refused with BadNodeIdUnknown and item 0, while
  // the call and its neighbours succeed. A bare string id is taken in namespace 1, just like the
  // ns=1;s= form.
  ASSERT_EQ(
      live.AddItems(g, {{"Probe.Value", true}, {"Probe.Nothing", true}, {"ns=1;s=Probe.Count", true}}, r),
      st::Good);
  EXPECT_EQ(r[0].status, st::Good);
  EXPECT_EQ(r[1].status, st::BadNodeIdUnknown);
  EXPECT_EQ(r[1].item, 0u);
  EXPECT_EQ(r[2].status, st::Good);
  // 1.0 is the value Probe.Value holds when the server starts.
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(r[0].item, 1.0); }));
  const LiveEvent& first = sink.events.front();
  // The first event already carries the server's source time stamp.
  EXPECT_NE(first.value.sourceTimestamp.ticks, 0);

  // A bad status with an empty value still reaches the item as an event carrying that code.
  server.items.SetValue("Probe.Value", {}, st::BadDeviceFailure);
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<LiveEvent>& ev) {
    return std::any_of(ev.begin(), ev.end(), [&](const LiveEvent& e) {
      return e.item == r[0].item && e.value.status.code == st::BadDeviceFailure;
    });
  }));
  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(7.5));
  EXPECT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(r[0].item, 7.5); }));
}

// An active group on the same item is the witness: once it has the new value, the server has
// sampled it, and the inactive group or item would have sent it by the same tick.
TEST_F(LiveGroupsTest, inactiveGroupsAndItemsSendNothingUntilMadeActive) {
  Sink sink(live);
  const uint32_t witnessGroup = Group(Settings(50, true, 0));
  const uint32_t sleeping = Group(Settings(50, false, 0));
  const uint32_t awake = Group(Settings(50, true, 0));
  const uint32_t witness = Item(witnessGroup, "Probe.Value");
  const uint32_t inGroup = Item(sleeping, "Probe.Value");
  const uint32_t inactive = Item(awake, "Probe.Value", false);
  for (double v : {2.0, 3.0}) {  // two witness ticks: every group has sampled meanwhile
    server.items.SetValue("Probe.Value", opcua::Variant::of<double>(v));
    ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(witness, v); }));
  }
  // Two witness ticks have passed, so the sleeping group and the inactive item would have reported
  // by now if they were going to.
  EXPECT_TRUE(sink.Values(inGroup).empty());
  EXPECT_TRUE(sink.Values(inactive).empty());

  ASSERT_EQ(live.SetGroupState(sleeping, Settings(50, true, 0)), st::Good);
  ASSERT_EQ(live.SetItemActive(inactive, true), st::Good);
  // Activation alone delivers the current value 3.0, with no new write needed.
  EXPECT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(inGroup, 3.0) && sink.Saw(inactive, 3.0); }));

  ASSERT_EQ(live.SetItemActive(inactive, false), st::Good);
  for (double v : {4.0, 5.0}) {
    server.items.SetValue("Probe.Value", opcua::Variant::of<double>(v));
    ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(witness, v) && sink.Saw(inGroup, v); }));
  }
  // The item kept only the 3.0 it got while active; 4.0 and 5.0 reached the witness and the woken
  // group alone.
  EXPECT_EQ(sink.Values(inactive), (std::vector<double>{3.0}));
}

// Our server takes no percent dead band (it has no EURange): the number becomes absolute.
TEST_F(LiveGroupsTest, deadBandFallsBackToAbsoluteAndFollowsGroupChanges) {
  Sink sink(live);
  const uint32_t plain = Group(Settings(50, true, 0));
  const uint32_t banded = Group(Settings(50, true, 10));
  const uint32_t witness = Item(plain, "Probe.Value");
  const uint32_t item = Item(banded, "Probe.Value");
  EXPECT_EQ(live.DeadbandOf(witness), Deadband::None);
  // A nonzero band on a server without a range is set as absolute, and a zero band means none.
  EXPECT_EQ(live.DeadbandOf(item), Deadband::Absolute);
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(item, 1.0); }));

  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(6.0));  // within 10
  // The witness seeing 6.0 proves the server sampled it; the banded item held it back because 6.0
  // is within 10 of the last sent 1.0.
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(witness, 6.0); }));
  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(20.0));
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(item, 20.0); }));
  // Only 1.0 and 20.0 reached the banded item: 6.0 was 5 away from 1.0, while 20.0 was 19 away.
  EXPECT_EQ(sink.Values(item), (std::vector<double>{1.0, 20.0}));

  // Setting the group's band to 0 clears its items' dead band, so 21.0, just 1 above 20.0, is now
  // reported.
  ASSERT_EQ(live.SetGroupState(banded, Settings(100, true, 0)), st::Good);
  EXPECT_EQ(live.DeadbandOf(item), Deadband::None);
  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(21.0));
  EXPECT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(item, 21.0); }));
  ASSERT_EQ(live.SetGroupState(plain, Settings(50, true, 5)), st::Good);
  // Giving a group a band changes its existing items' dead band as well.
  EXPECT_EQ(live.DeadbandOf(witness), Deadband::Absolute);
}

TEST_F(LiveGroupsTest, removedItemsAndGroupsReportNoMore) {
  Sink sink(live);
  const uint32_t g1 = Group(Settings(50, true, 0));
  const uint32_t g2 = Group(Settings(50, true, 0));
  const uint32_t kept = Item(g1, "Probe.Value");
  const uint32_t removed = Item(g1, "Probe.Value");
  const uint32_t inGone = Item(g2, "Probe.Value");
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(removed, 1.0) && sink.Saw(inGone, 1.0); }));
  EXPECT_EQ(live.RemoveItem(removed), st::Good);
  EXPECT_EQ(live.RemoveGroup(g2), st::Good);
  // An item in a removed group goes with it: removing it again gives BadMonitoredItemIdInvalid,
  // and SetGroupState no longer knows the group's id.
  EXPECT_EQ(live.RemoveItem(inGone), st::BadMonitoredItemIdInvalid);
  EXPECT_EQ(live.SetGroupState(g2, Settings(1000, true, 0)), st::BadSubscriptionIdInvalid);
  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(4.0));
  ASSERT_TRUE(sink.WaitFor([&](auto&) { return sink.Saw(kept, 4.0); }));
  // The kept item seeing 4.0 shows the change was published, and the removed items did not get it.
  EXPECT_FALSE(sink.Saw(removed, 4.0));
  EXPECT_FALSE(sink.Saw(inGone, 4.0));
}

// The server converts nothing: the typed text goes in the item's DataType.
TEST_F(LiveGroupsTest, writesConvertTheTextToTheItemsTypeSyncAndAsync) {
  // A slow rate of 1000 suffices, because the sync checks read the server's store directly rather
  // than waiting for events.
  const uint32_t g = Group(Settings(1000, true, 0));
  const struct {
    const char* id;
    const char* text;
    uint32_t status;
    opcua::Variant stored;
  } cases[] = {
      {"Probe.Setpoint", "42.5", st::Good, opcua::Variant::of<double>(42.5)},
      {"Probe.Setpoint", " -1e3 ", st::Good, opcua::Variant::of<double>(-1000)},
      {"Probe.Setpoint", "abc", st::BadTypeMismatch, opcua::Variant::of<double>(-1000)},
      {"Probe.Count", "12", st::Good, opcua::Variant::of<int32_t>(12)},
      {"Probe.Count", "1.5", st::BadTypeMismatch, opcua::Variant::of<int32_t>(12)},
      {"Probe.Count", "99999999999", st::BadTypeMismatch, opcua::Variant::of<int32_t>(12)},
      {"Probe.Flag", "TRUE", st::Good, opcua::Variant::of<bool>(true)},
      {"Probe.Flag", "0", st::Good, opcua::Variant::of<bool>(false)},
      {"Probe.Text", "new Value", st::Good, opcua::Variant::of<opcua::String>("new Value")},
      {"Probe.Text", "", st::Good, opcua::Variant::of<opcua::String>("")},
      {"Probe.Value", "5", st::BadNotWritable, opcua::Variant::of<double>(1.0)},
  };
  // Each case adds its own item and checks the stored value after the write, and a refused write
  // leaves the value from earlier cases, so order matters. For example, after "abc" Setpoint still
  // holds -1000, and after "1.5" or the out-of-range 99999999999 Count still holds 12.
  for (const auto& c : cases) {
    const uint32_t item = Item(g, c.id);
    EXPECT_EQ(live.WriteSync(item, c.text), c.status) << c.id << " " << c.text;
    EXPECT_EQ(server.items.Value(c.id), c.stored) << c.id << " " << c.text;
  }

  Sink sink(live);
  const uint32_t setpoint = Item(g, "Probe.Setpoint");
  // Three async writes: one that converts, one whose text does not convert to a double, and one on
  // a node that is not writable.
  live.WriteAsync(setpoint, "7");
  live.WriteAsync(setpoint, "seven");
  live.WriteAsync(Item(g, "Probe.Value"), "8");
  std::vector<uint32_t> outcomes;
  ASSERT_TRUE(sink.WaitFor([&](const std::vector<LiveEvent>& ev) {
    outcomes.clear();
    for (const auto& e : ev)
      if (e.kind == LiveEvent::Kind::WriteDone) outcomes.push_back(e.status);
    return outcomes.size() == 3;
  }));
  std::vector<uint32_t> expected{st::Good, st::BadTypeMismatch, st::BadNotWritable};
  // Both lists are sorted before comparing, because completion order is not fixed.
  std::sort(outcomes.begin(), outcomes.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(outcomes, expected);
  // Only the write of 7 took effect on the server.
  EXPECT_EQ(server.items.Value("Probe.Setpoint"), opcua::Variant::of<double>(7));
}

// Text in node-id form is parsed as a node id. Anything else, including text that fails to parse
// such as ns=x;s=a and the empty string, becomes a string id in namespace 1. i=2258 without ns
// lands in namespace 0.
TEST(ItemIds, theNodeIdTextOrABareNamespaceOneString) {
  const struct {
    const char* itemId;
    opcua::NodeId node;
  } cases[] = {
      {"ns=1;s=COM1.Dev", opcua::NodeId(1, "COM1.Dev")},
      {"COM1.Прибор[1].Канал", opcua::NodeId(1, "COM1.Прибор[1].Канал")},
      {"ns=2;i=5", opcua::NodeId(2, 5u)},
      {"i=2258", opcua::NodeId(0, 2258u)},
      {"ns=1;s=i=5", opcua::NodeId(1, "i=5")},
      {"ns=x;s=a", opcua::NodeId(1, "ns=x;s=a")},
      {"", opcua::NodeId(1, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(NodeIdOfItem(c.itemId), c.node) << c.itemId;
}

}  // namespace
