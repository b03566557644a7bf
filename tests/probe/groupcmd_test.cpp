// The inspector's commands on the session and the server, without windows.
#include "groupcmd_u.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "opcua/status_codes.h"
#include "probe_server.h"

using namespace opcprobe;
using namespace std::chrono_literals;
namespace st = opcua::status;

namespace {

// Builds group settings with only a name and an update rate set; every other field keeps
// TGroupSettings' default.
TGroupSettings Settings(const std::string& name, int32_t rate = 50) {
  TGroupSettings s;
  s.Name = name;
  s.UpdateRate = rate;
  return s;
}

// The fixture holds an in-process probe server, a session, a connection and an inspector bound to
// both. The inspector's wake callback sets woken under m and notifies cv, so WaitFor can sleep
// until news arrives instead of polling.
class InspectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.Start());
    inspector.SetWake([this] {
      std::lock_guard<std::mutex> lock(m);
      woken = true;
      cv.notify_all();
    });
  }
  // The wake callback captures this, so it is cleared here, before the fixture's members are
  // destroyed.
  void TearDown() override { inspector.SetWake({}); }
  void Connect() {
    std::string error;
    ASSERT_TRUE(connection.Connect(server.url, "", "", "", &error)) << error;
    std::vector<std::string> errors;
    // Attach brings the session onto the live connection; anything it could not set up is gathered
    // in errors, which must stay empty.
    inspector.Attach(&errors);
    EXPECT_TRUE(errors.empty());
  }
  // Takes news until `done` holds; false after 10 s.
  bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto news = inspector.TakeNews();
      // Write results from each batch of news are appended to writes, so a predicate can count
      // them over the whole wait.
      writes.insert(writes.end(), news.WriteResults.begin(), news.WriteResults.end());
      if (done()) return true;
      std::unique_lock<std::mutex> lock(m);
      // The predicate returns at once if a wake came between TakeNews and taking the lock, because
      // woken stays true until it is reset below.
      if (!cv.wait_until(lock, end, [&] { return woken; })) return false;
      woken = false;
    }
  }

  probe_test::ProbeServer server;
  TOPCSession session;
  TOPCConnection connection;
  TInspector inspector{session, connection};
  std::vector<uint32_t> writes;
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
};

TEST_F(InspectorTest, groupsMadeBeforeConnectingAreMadeOnTheServerWithTheirItems) {
  ASSERT_TRUE(inspector.AddGroup(Settings("offline", 500), nullptr));
  // Adding a group makes its settings the session's default for the next group, here with the rate
  // of 500.
  EXPECT_EQ(session.GroupDefault.UpdateRate, 500);  // the next "Add Group..." starts from it
  inspector.AddItems(*session.Groups[0], {"ns=1;s=Probe.Value"}, nullptr);
  const TOPCItem& item = *session.Groups[0]->Items[0];
  // Before connecting, the item has neither value nor quality, both shown as a dash. An item is
  // active by default and shown as X.
  EXPECT_EQ(RowOf(item).Value, "-");
  EXPECT_EQ(RowOf(item).Quality, "-");
  EXPECT_EQ(RowOf(item).Active, "X");
  Connect();
  EXPECT_NE(session.Groups[0]->SubscriptionId, 0u);
  ASSERT_TRUE(WaitFor([&] { return item.HasValue; }));
  EXPECT_EQ(RowOf(item).Value, "1");
  EXPECT_EQ(RowOf(item).Quality, "good");
  EXPECT_NE(RowOf(item).TimeStampMs, 0);

  server.items.SetValue("Probe.Value", opcua::Variant::of<double>(2), st::GoodLocalOverride);
  ASSERT_TRUE(WaitFor([&] { return item.StatusCode == st::GoodLocalOverride; }));
  // Quality text follows the status: GoodLocalOverride, though a Good-family code, is shown as
  // bad, with its status name alongside.
  EXPECT_EQ(RowOf(item).Quality, "bad");
  EXPECT_EQ(RowOf(item).StatusName, "GoodLocalOverride");

  inspector.Detach();
  // Detach drops the server-side subscription and leaves SubscriptionId at 0, but the item keeps
  // its last value for display.
  EXPECT_EQ(session.Groups[0]->SubscriptionId, 0u);
  EXPECT_EQ(RowOf(item).Value, "2");  // the last value stays on display
}

TEST_F(InspectorTest, refusedItemsStayInTheirGroupAsBadWithTheReason) {
  Connect();
  ASSERT_TRUE(inspector.AddGroup(Settings("g"), nullptr));
  std::string error;
  auto added = inspector.AddItems(*session.Groups[0], {"ns=1;s=Probe.Nothing", "ns=1;s=Probe.Text"}, &error);
  ASSERT_EQ(added.size(), 2u);
  // The refused item is still added to the group. The error holds its id and status name, and the
  // other item goes in as usual.
  EXPECT_EQ(error, "ns=1;s=Probe.Nothing: BadNodeIdUnknown");
  EXPECT_EQ(RowOf(*added[0]).Quality, "bad");
  EXPECT_EQ(RowOf(*added[0]).StatusName, "BadNodeIdUnknown");
  // A sync write to a refused item returns the item's refusal status, while the write to the
  // accepted item succeeds.
  EXPECT_EQ(inspector.WriteSync(*added[0], "x"), st::BadNodeIdUnknown);
  EXPECT_EQ(inspector.WriteSync(*added[1], "x"), st::Good);
  inspector.WriteAsync(*added[0], "x");
  inspector.WriteAsync(*added[1], "y");
  ASSERT_TRUE(WaitFor([&] { return writes.size() == 2; }));
  // Exactly one of the two async writes succeeds; the order in which results arrive is not relied
  // on.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), st::Good), 1);
  EXPECT_EQ(server.items.Value("Probe.Text"), opcua::Variant::of<opcua::String>("y"));
}

TEST_F(InspectorTest, groupsOfOneNameAreFoundFirstAndSettingsReachTheServer) {
  Connect();
  ASSERT_TRUE(inspector.AddGroup(Settings("twin"), nullptr));
  ASSERT_TRUE(inspector.AddGroup(Settings("twin"), nullptr));
  TOPCGroup* first = session.Groups[0].get();
  TOPCGroup* second = session.Groups[1].get();
  // With two groups of the same name, FindGroup returns the one added first.
  EXPECT_EQ(session.FindGroup("twin"), first);
  inspector.AddItems(*second, {"ns=1;s=Probe.Value"}, nullptr);

  TGroupSettings changed = first->Settings;
  changed.Active = false;
  changed.DeadBand = 2.5f;
  changed.LocaleId = 1033;
  changed.TimeBias = -60;
  ASSERT_TRUE(inspector.SetGroupSettings(*first, changed, nullptr));
  EXPECT_EQ(first->Settings, changed);
  // The settings panel shows the dead band with two decimals and the inactive state as words,
  // while the unchanged rate stays 50.
  EXPECT_EQ(PanelOf(first->Settings).DeadBand, "2.50");
  EXPECT_EQ(PanelOf(first->Settings).Active, "not active");
  EXPECT_EQ(PanelOf(first->Settings).UpdateRate, "50");

  // RemoveGroup by name removes the first match, leaving the second group and its item in place.
  ASSERT_TRUE(inspector.RemoveGroup("twin"));
  ASSERT_EQ(session.Groups.size(), 1u);
  EXPECT_EQ(session.Groups[0].get(), second);
  TOPCItem& item = *second->Items[0];
  ASSERT_TRUE(WaitFor([&] { return item.HasValue; }));
  ASSERT_TRUE(inspector.SetItemActive(item, false, nullptr));
  EXPECT_EQ(RowOf(item).Active, " ");
  inspector.RemoveAllItems(*second);
  EXPECT_TRUE(second->Items.empty());
  inspector.RemoveAllGroups();
  EXPECT_TRUE(session.Groups.empty());
  EXPECT_FALSE(inspector.RemoveGroup("twin"));
  // By now no group subscription remains on the server.
  EXPECT_EQ(server.server->counters().subscriptions, 1u);  // the connection's own watch only
}

}  // namespace
