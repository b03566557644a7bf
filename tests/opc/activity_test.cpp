// Client activity as the status panel reads it: the records in order, the objects' details
// asked of the server, and the shutdown request.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "network/thsingleOPC_u.h"
#include "opc_fixture.h"
#include "opc_loopback.h"
#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/server.h"
#include "opcua/status_codes.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;
using opcua::NodeId;
using Kind = OpcActivity::Kind;
namespace status = opcua::status;

// One queue through its reader's life: a Push before any reader is dropped, the first Push after
// SetReader wakes the reader and the second joins that batch without a wake, TakeAll empties the
// batch so the next Push wakes again (wakes goes 1 to 2), and SetReader(nullptr) drops what is
// queued and stops both recording and waking.
TEST(ActivityQueue, RecordsOnlyWithAReaderAndWakesItOncePerBatch) {
  OpcActivityQueue q;
  q.Push({});
  int wakes = 0;
  q.SetReader([&] { ++wakes; });
  EXPECT_TRUE(q.TakeAll().empty());  // nothing kept from before the reader
  q.Push({});
  q.Push({});
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(q.TakeAll().size(), 2u);
  q.Push({});
  EXPECT_EQ(wakes, 2);
  q.SetReader(nullptr);
  EXPECT_TRUE(q.TakeAll().empty());  // dropped with the reader
  q.Push({});
  EXPECT_EQ(wakes, 2);
  EXPECT_TRUE(q.TakeAll().empty());
}

// One loopback server per test whose app namespace is the Fixture's server; the activity reader
// wakes cv_ so WaitFor and Eventually recheck their conditions on every new record.
class Activity : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reader is set before the server starts: the queue keeps nothing pushed without a reader,
    // so the client's attach record would otherwise be lost.
    f.server.Activity.SetReader([this] { cv_.notify_all(); });
    server = std::make_unique<opcua::Server>(korvel_test::LoopbackConfig());
    server->setAppNamespace(&f.server);
    ASSERT_EQ(server->start(), status::Good);
  }
  // The client disconnects before the server stops, then the test waits, bounded at 60 s, for
  // TThreadOPCSingle's threads.
  void TearDown() override {
    client.disconnect();
    server->stop();
    TThreadOPCSingle::WaitAll(60s);
  }
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(server->port()); }
  // The records so far, once the last one is of `kind`.
  const std::vector<OpcActivity>& WaitFor(Kind kind) {
    // Each wake drains the queue into seen_ under mu_, so records pile up across calls; the wait
    // ends when the last record so far has `kind`, or after 30 s, when seen_ is returned as it
    // stands and the caller's checks fail.
    std::unique_lock l(mu_);
    cv_.wait_for(l, 30s, [&] {
      for (auto& a : f.server.Activity.TakeAll()) seen_.push_back(std::move(a));
      return !seen_.empty() && seen_.back().kind == kind;
    });
    return seen_;
  }
  template <class Pred>
  bool Eventually(Pred pred) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, 30s, pred);
  }

  Fixture f;
  std::unique_ptr<opcua::Server> server;
  opcua::Client client;
  std::mutex mu_;
  std::condition_variable cv_;
  // Every record drained so far, in arrival order, kept across WaitFor calls and guarded by mu_.
  std::vector<OpcActivity> seen_;
};

// One client goes through connect, subscription, items, removal and disconnect; the nine records
// must follow exactly that order.
TEST_F(Activity, RecordsFollowTheClientsRequestsInOrder) {
  ASSERT_EQ(client.connect(Url(), "probe"), status::Good);
  uint32_t sub = 0, x = 0;
  ASSERT_EQ(client.createSubscription(100, [](uint32_t, const opcua::DataValue&) {}, sub), status::Good);
  ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 5, x), status::Good);
  // Both names go in one call, so the expected records show them as a single kItemsCreated batch
  // with handles y and y + 1.
  const uint32_t y = korvel_test::MonitorItems(client, sub, {"COM1.A[1].y", "COM1.B[1].Device exchange"}, 6);
  ASSERT_EQ(client.removeMonitoredItem(sub, x), status::Good);
  ASSERT_EQ(client.deleteSubscription(sub), status::Good);
  client.disconnect();
  const auto& r = WaitFor(Kind::kClientDetached);

  using Items = std::vector<std::pair<uint32_t, std::string>>;
  struct Expected {
    Kind kind;
    uint32_t group;
    std::string name;
    Items items;
    std::string line;
  };
  // A group's name is its subscription id as text, used both as the record's name and in its log
  // lines.
  const std::string g = std::to_string(sub);
  const Expected expected[] = {
      {Kind::kClientAttached, 0, "", {}, "Клиент подключился: OK"},
      {Kind::kClientNamed, 0, "probe", {}, "Клиент сообщил своё имя: Ok"},
      {Kind::kGroupCreated, sub, g, {}, "Создана группа " + g + ": OK"},
      {Kind::kItemsCreated, sub, "", Items{{x, "COM1.A[1].x"}}, "Создан канал COM1.A[1].x: OK"},
      {Kind::kItemsCreated, sub, "", Items{{y, "COM1.A[1].y"}, {y + 1, "COM1.B[1].Device exchange"}},
       "Создано каналов: 2 (группа " + g + "): OK"},
      {Kind::kItemsDeleted, sub, "", Items{{x, "COM1.A[1].x"}}, "Удалён канал COM1.A[1].x: OK"},
      {Kind::kItemsDeleted, sub, "", {}, "Удалено каналов: 2 (группа " + g + "): OK"},  // go with the group
      {Kind::kGroupDeleted, sub, g, {}, "Удалена группа " + g + ": OK"},
      {Kind::kClientDetached, 0, "", {}, "Клиент отключился: OK"},
  };
  ASSERT_EQ(r.size(), std::size(expected));
  for (size_t i = 0; i < r.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r[i].kind, expected[i].kind);
    // Every record carries the first record's client id, since one client made all of them.
    EXPECT_EQ(r[i].client, r[0].client);
    EXPECT_EQ(r[i].group, expected[i].group);
    EXPECT_EQ(r[i].name, expected[i].name);
    EXPECT_EQ(r[i].items, expected[i].items);
    EXPECT_EQ(r[i].logLine, expected[i].line);
  }
  // The first record's time must lie within the last minute of the system clock.
  const auto age = std::chrono::system_clock::now() - r[0].when;
  EXPECT_TRUE(age >= 0s && age < 60s);
}

TEST_F(Activity, DetailsOfClientGroupAndItemsComeFromTheServer) {
  ASSERT_EQ(client.connect(Url(), "probe"), status::Good);
  std::atomic<int> changes{0};
  uint32_t sub = 0, x = 0;
  // mu_ is taken before notifying so the notify cannot fall between Eventually's predicate check
  // and its wait.
  auto onChange = [&](uint32_t, const opcua::DataValue&) {
    ++changes;
    std::lock_guard l(mu_);
    cv_.notify_all();
  };
  ASSERT_EQ(client.createSubscription(200, onChange, sub), status::Good);
  // The client handle 0x51 is checked below as ItemInfo's clientHandle.
  ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 0x51, x), status::Good);
  const uint32_t exchange = korvel_test::MonitorItems(client, sub, {"COM1.B[1].Device exchange"}, 0x52);
  // client0 is the server's id for this client, read from the first record once the items exist.
  const uint32_t client0 = WaitFor(Kind::kItemsCreated).front().client;

  const auto c = f.server.ClientInfo(client0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "probe");
  EXPECT_EQ(c->state, 0);

  const auto g = f.server.GroupInfo(client0, sub);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, std::to_string(sub));
  EXPECT_TRUE(g->active);
  EXPECT_EQ(g->updateRateMs, 200);
  // Two items: x and the exchange channel.
  EXPECT_EQ(g->itemCount, 2u);

  // lastUpdate is checked only after a data change reached the client, so the item has been read
  // at least once.
  ASSERT_TRUE(Eventually([&] { return changes > 0; }));
  const auto i = f.server.ItemInfo(client0, sub, x);
  ASSERT_TRUE(i);
  EXPECT_EQ(i->itemId, "COM1.A[1].x");
  EXPECT_EQ(i->serverHandle, x);
  EXPECT_EQ(i->clientHandle, 0x51u);
  EXPECT_TRUE(i->active);
  EXPECT_EQ(i->canonicalType, 8);  // text mode
  EXPECT_EQ(i->rights, opcua::kAccessRead);
  EXPECT_TRUE(i->lastUpdate);
  EXPECT_TRUE(f.server.ClientInfo(client0)->lastUpdate);
  const auto e = f.server.ItemInfo(client0, sub, exchange);
  ASSERT_TRUE(e);
  // The exchange channel is readable and writable, where x is read only.
  EXPECT_EQ(e->rights, opcua::kAccessRead | opcua::kAccessWrite);

  // Objects of another client, or gone, are unknown.
  EXPECT_FALSE(f.server.GroupInfo(client0 + 1, sub));
  // A wrong group id finds nothing even for an existing item handle.
  EXPECT_FALSE(f.server.ItemInfo(client0, sub + 1, x));
  ASSERT_EQ(client.removeMonitoredItem(sub, x), status::Good);
  EXPECT_FALSE(f.server.ItemInfo(client0, sub, x));
  client.disconnect();
  WaitFor(Kind::kClientDetached);
  EXPECT_FALSE(f.server.ClientInfo(client0));
  // Once the server is stopped, group lookups are empty and ShutdownRequest returns false.
  server->stop();
  EXPECT_FALSE(f.server.GroupInfo(client0, sub));
  EXPECT_FALSE(f.server.ShutdownRequest("stop"));
}

// A shutdown request reaches the client twice, as the shutdown callback with "BadShutdown" and as
// a change of the ShutdownReason node; the client's group and the client are then dropped, and a
// new client finds the state 0.
TEST_F(Activity, ShutdownRequestTellsTheClientsAndServesTheNextOnes) {
  std::mutex m;
  std::condition_variable cv;
  std::string notice, reason;
  client.onServerShutdown([&](const std::string& r) {
    std::lock_guard l(m);
    notice = r;
    cv.notify_all();
  });
  ASSERT_EQ(client.connect(Url(), "probe"), status::Good);
  uint32_t sub = 0, item = 0;
  auto onChange = [&](uint32_t, const opcua::DataValue& v) {
    std::lock_guard l(m);
    if (auto* text = v.value.get<opcua::LocalizedText>()) reason = text->text;
    cv.notify_all();
  };
  ASSERT_EQ(client.createSubscription(100, onChange, sub), status::Good);
  ASSERT_EQ(client.addMonitoredItem(sub, NodeId(0, opcua::ids::Server_ServerStatus_ShutdownReason), 100, 1, item),
            status::Good);
  // item is reused for the second handle; only the returned status matters here.
  ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 2, item), status::Good);
  WaitFor(Kind::kItemsCreated);

  ASSERT_TRUE(f.server.ShutdownRequest("VarnexOPCServer request shutdown"));
  {
    std::unique_lock l(m);
    // Waits for both the callback and the reason change, which may come in either order.
    ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return !notice.empty() && !reason.empty(); }));
    EXPECT_EQ(notice, "BadShutdown");
    EXPECT_EQ(reason, "VarnexOPCServer request shutdown");
  }
  const auto& r = WaitFor(Kind::kClientDetached);
  // The record just before the detach is the group's deletion.
  EXPECT_EQ(r[r.size() - 2].kind, Kind::kGroupDeleted);

  // A fresh client shows the server accepting connections after the request.
  opcua::Client next;
  ASSERT_EQ(next.connect(Url(), "next"), status::Good);
  opcua::DataValue state;
  ASSERT_EQ(next.readValue(NodeId(0, opcua::ids::Server_ServerStatus_State), state), status::Good);
  ASSERT_TRUE(state.value.get<int32_t>());
  EXPECT_EQ(*state.value.get<int32_t>(), 0);  // Running again
  next.disconnect();
}

}  // namespace
}  // namespace korvel
