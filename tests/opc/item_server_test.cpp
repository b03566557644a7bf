// The item server behind our OPC UA server, seen by our own client over loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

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
namespace status = opcua::status;

// Runs a real opcua::Server on loopback with the Fixture's item server as its application
// namespace, and connects a client named "probe". Log lines from the server are collected under a
// mutex, and the condition variable wakes WaitForLog.
class ItemServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server may call AddLogLine from its own threads, so each append is locked and waiters
    // are notified.
    f.server.AddLogLine = [this](const std::string& line) {
      std::lock_guard l(mu_);
      log_.push_back(line);
      cv_.notify_all();
    };
    // LoopbackConfig asks for port 0 so that the system picks a free port; the client reads it
    // back through server->port().
    server = std::make_unique<opcua::Server>(korvel_test::LoopbackConfig());
    server->setAppNamespace(&f.server);
    ASSERT_EQ(server->start(), status::Good);
    ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(server->port()), "probe"), status::Good);
  }
  void TearDown() override {
    // The client disconnects before the server stops. WaitAll then lets any command threads
    // started by writes finish before the Fixture they use is destroyed.
    client.disconnect();
    server->stop();
    TThreadOPCSingle::WaitAll(60s);
  }
  bool WaitForLog(const std::string& line) {
    std::unique_lock l(mu_);
    // The predicate is checked first and again after each notify, so a line logged before the call
    // returns true at once; otherwise the wait gives up after 30 s.
    return cv_.wait_for(l, 30s, [&] { return std::find(log_.begin(), log_.end(), line) != log_.end(); });
  }
  std::vector<std::string> Names(const NodeId& node) {
    std::vector<opcua::ReferenceDescription> refs;
    EXPECT_EQ(client.browse(node, refs), status::Good);
    std::vector<std::string> names;
    // Only namespace-1 targets are kept, which drops the standard namespace-0 references, so the
    // list holds just the application's nodes.
    for (const auto& r : refs)
      if (r.nodeId.nodeId.ns == 1) names.push_back(r.browseName.name);
    return names;
  }

  Fixture f;
  std::unique_ptr<opcua::Server> server;
  opcua::Client client;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> log_;
};

TEST_F(ItemServer, BrowseShowsBranchesSortedAndItemsOfEachInstrument) {
  // The Objects folder shows the port and the tree-changed flag. A[1] also lists set-points
  // because its device type is 30, and "Device exchange" sorts first because an uppercase D comes
  // before lowercase letters.
  EXPECT_EQ(Names(NodeId(0, opcua::ids::ObjectsFolder)),
            (std::vector<std::string>{"COM1", "Server`s_Device`s_Tree_Changed"}));
  EXPECT_EQ(Names(NodeId(1, "COM1")), (std::vector<std::string>{"A[1]", "B[1]"}));
  EXPECT_EQ(Names(NodeId(1, "COM1.A[1]")),
            (std::vector<std::string>{"Device exchange", "x", "x_Set1", "x_Set2", "y", "y_Set1", "y_Set2"}));
  EXPECT_EQ(f.server.LastFillStatus(), status::Good);
}

TEST_F(ItemServer, RepeatedLeafNameStopsTheFillingAndKeepsWhatCameBefore) {
  // Renaming y to x gives two leaves with one name. The fill stops at the second x, so A[1] keeps
  // only the first x with its set-points, and B[1], which comes later, is never added.
  f.y->SetName("x");
  f.x->SetValue(1);
  EXPECT_EQ(Names(NodeId(1, "COM1.A[1]")), (std::vector<std::string>{"x", "x_Set1", "x_Set2"}));
  EXPECT_EQ(Names(NodeId(1, "COM1")), (std::vector<std::string>{"A[1]"}));
  // The second x has the first one's name and NodeId both.
  EXPECT_EQ(f.server.LastFillStatus(), status::BadNodeIdExists);
  EXPECT_TRUE(WaitForLog("Дерево OPC заполнено не до конца: остановка на COM1.A[1].x (BadNodeIdExists)"));
  opcua::DataValue v;  // both IDs name the first channel
  ASSERT_EQ(client.readValue(NodeId(1, "COM1.A[1].x"), v), status::Good);
  EXPECT_EQ(v.status.code, status::Good);
}

TEST_F(ItemServer, ReadsGiveValueAndQualityAsStatus) {
  f.x->SetValue(12.5);
  // z gets a not-connected quality with check state 1, so the read below gives BadNotConnected as
  // the value's status and the state text as the value.
  f.z->SetQuality(kQualityNotConnected);
  f.z->SetCheckState(1);
  f.z->SetStateText("Нет связи");
  opcua::DataValue v;
  ASSERT_EQ(client.readValue(NodeId(1, "COM1.A[1].x"), v), status::Good);
  EXPECT_EQ(v.status.code, status::Good);
  ASSERT_NE(v.value.get<std::string>(), nullptr);
  EXPECT_EQ(v.value.get<std::string>()->substr(0, 4), "12.5");
  ASSERT_EQ(client.readValue(NodeId(1, "COM1.B[1].z"), v), status::Good);
  EXPECT_EQ(v.status.code, status::BadNotConnected);
  EXPECT_EQ(*v.value.get<std::string>(), "Нет связи");
  ASSERT_EQ(client.readValue(NodeId(1, "Server`s_Device`s_Tree_Changed"), v), status::Good);
  EXPECT_EQ(*v.value.get<bool>(), false);
  // With the server disabled, every item reads BadOutOfService with the text "Server disable" in
  // place of its value.
  f.server.FServerEnabled = false;
  ASSERT_EQ(client.readValue(NodeId(1, "COM1.A[1].y_Set1"), v), status::Good);
  EXPECT_EQ(v.status.code, status::BadOutOfService);
  EXPECT_EQ(*v.value.get<std::string>(), "Server disable");
  // B is not of type 30 and has no set-points, so z_Set1 does not exist. The refusal may come as
  // the service result or as the per-value status, and either one passes.
  const uint32_t rc = client.readValue(NodeId(1, "COM1.B[1].z_Set1"), v);
  EXPECT_TRUE(rc == status::BadNodeIdUnknown || v.status.code == status::BadNodeIdUnknown);
}

// What a SCADA imports as the tag's type: the same before and after a Browse, and what the
// values are; a value the type cannot hold goes as a Bad status with a null value.
TEST_F(ItemServer, DataTypeFollowsTheModeAndNotTheOrderOfServices) {
  f.x->SetValue(12.5);
  const std::vector<NodeId> ids = {NodeId(1, "COM1.A[1].x"), NodeId(1, "COM1.A[1].x_Set1"),
                                   NodeId(1, "COM1.A[1].Device exchange"),
                                   NodeId(1, "Server`s_Device`s_Tree_Changed")};
  auto read = [&](uint32_t attribute) {
    std::vector<opcua::ReadValueId> nodes;
    for (const auto& id : ids) {
      opcua::ReadValueId r;
      r.nodeId = id;
      r.attributeId = attribute;
      nodes.push_back(r);
    }
    std::vector<opcua::DataValue> out;
    EXPECT_EQ(client.read(nodes, out), status::Good);
    // The reply is resized to one entry per id, so the indexing below stays in range even when the
    // server answers fewer values.
    out.resize(ids.size());
    return out;
  };
  auto types = [&] {
    std::vector<uint32_t> t;
    // Attribute 14 is the OPC UA DataType attribute. A reply without a NodeId counts as 0, which
    // matches no expected type.
    for (const auto& dv : read(14)) t.push_back(dv.value.get<NodeId>() ? dv.value.get<NodeId>()->numeric : 0);
    return t;
  };
  // These are standard OPC UA type ids: 11 Double, 6 Int32, 12 String, 1 Boolean. In number mode
  // the channel is Double, the set-point Int32 and the command item String; in text mode all are
  // String except the Boolean flag.
  const std::vector<uint32_t> number = {11, 6, 12, 1}, text = {12, 12, 12, 1};
  f.server.OPCstring = false;
  EXPECT_EQ(types(), number) << "before any Browse";
  // Attribute 13 is Value. Each value actually sent must have the type that the DataType attribute
  // declared for the same node.
  const auto values = read(13);
  for (size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(opcua::DataTypeOf(values[i].value).numeric, number[i]) << ids[i].text;
  // A Browse fills the tree, and the declared types must be the same after it as before it.
  Names(NodeId(1, "COM1.A[1]"));
  EXPECT_EQ(types(), number) << "after the Browse";
  f.server.OPCstring = true;
  EXPECT_EQ(types(), text);

  f.server.FServerEnabled = false;
  f.server.OPCstring = false;
  // Stopped items all read BadOutOfService. Any value still sent keeps the declared number-mode
  // type, so the flag goes empty and the command item keeps its "Server disable" text.
  const auto stopped = read(13);
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i].text);
    EXPECT_EQ(stopped[i].status.code, status::BadOutOfService);
    if (!stopped[i].value.isEmpty()) {
      EXPECT_EQ(opcua::DataTypeOf(stopped[i].value).numeric, number[i]);
    }
  }
  EXPECT_TRUE(stopped[3].value.isEmpty()) << "the flag is no text while the server is stopped";
  EXPECT_EQ(*stopped[2].value.get<std::string>(), "Server disable");
}

TEST_F(ItemServer, SourceTimestampIsWhenTheValueWasMeasured) {
  f.x->SetValue(12.5);
  f.a->SetCommandAnswer("12.5");
  // Let the clock pass the measurement, so that the read's time cannot be taken for it.
  const TDateTime measured = std::max(f.x->ValueTime(), f.a->TimedCommandAnswer().second);
  while ((Now() - measured) * kSecondsPerDay < 0.010) std::this_thread::yield();
  for (const char* id : {"COM1.A[1].x", "COM1.A[1].x_Set1", "COM1.A[1].Device exchange"}) {
    SCOPED_TRACE(id);
    opcua::DataValue v;
    ASSERT_EQ(client.readValue(NodeId(1, id), v), status::Good);
    const TDateTime expected = std::string(id).find("exchange") != std::string::npos
                                   ? f.a->TimedCommandAnswer().second
                                   : f.x->ValueTime();
    EXPECT_EQ(v.sourceTimestamp.toUnixMillis(), ToUnixMillis(expected));
    // A gap of at least 5 ms shows that the source timestamp is the measurement time and not the
    // moment of the read.
    EXPECT_GE(v.serverTimestamp.toUnixMillis() - v.sourceTimestamp.toUnixMillis(), 5);
  }
}

TEST_F(ItemServer, WritesReachOnlyCommandItemsConvertedToText) {
  // A channel is read-only. The command item refuses a NodeId value but takes a string unchanged,
  // and it turns an Int32 7 into the text "7".
  EXPECT_EQ(client.write(NodeId(1, "COM1.A[1].x"), Variant::of<std::string>("1")), status::BadNotWritable);
  EXPECT_EQ(client.write(NodeId(1, "COM1.B[1].Device exchange"), Variant::of<NodeId>(NodeId(0, 1))),
            status::BadTypeMismatch);
  EXPECT_EQ(client.write(NodeId(1, "COM1.B[1].Device exchange"), Variant::of<std::string>(":1;7;")),
            status::Good);
  EXPECT_EQ(f.b->CommandText(), ":1;7;");
  EXPECT_EQ(client.write(NodeId(1, "COM1.A[1].Device exchange"), Variant::of<int32_t>(7)), status::Good);
  EXPECT_EQ(f.a->CommandText(), "7");
}

TEST_F(ItemServer, ClientGroupAndItemEventsBecomeLogLines) {
  // Connecting and sending a client name each produce their own log line.
  EXPECT_TRUE(WaitForLog("Клиент подключился: OK"));
  EXPECT_TRUE(WaitForLog("Клиент сообщил своё имя: Ok"));
  uint32_t sub = 0, item = 0;
  // Publishing every 100 ms; the data callback ignores what it receives.
  ASSERT_EQ(client.createSubscription(
                100, [](uint32_t, const opcua::DataValue&) {}, sub),
            status::Good);
  EXPECT_TRUE(WaitForLog("Создана группа " + std::to_string(sub) + ": OK"));
  ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "COM1.A[1].x"), 100, 1, item), status::Good);
  EXPECT_TRUE(WaitForLog("Создан канал COM1.A[1].x: OK"));
  ASSERT_EQ(client.removeMonitoredItem(sub, item), status::Good);
  EXPECT_TRUE(WaitForLog("Удалён канал COM1.A[1].x: OK"));
  // Many items in one request make one line; so do the items that go with their group.
  ASSERT_NE(korvel_test::MonitorItems(client, sub, {"COM1.A[1].x", "COM1.A[1].y", "COM1.A[1].x_Set1"}), 0u);
  const std::string group = " (группа " + std::to_string(sub) + "): OK";
  EXPECT_TRUE(WaitForLog("Создано каналов: 3" + group));
  ASSERT_EQ(client.deleteSubscription(sub), status::Good);
  EXPECT_TRUE(WaitForLog("Удалена группа " + std::to_string(sub) + ": OK"));
  {
    std::lock_guard l(mu_);
    // Deleting the group logs its items' summary directly before the group line. The only "Создан
    // канал" line in the whole log comes from the single add above, so batched items are not
    // logged one by one.
    const auto summary = std::find(log_.begin(), log_.end(), "Удалено каналов: 3" + group);
    EXPECT_NE(summary, log_.end());
    EXPECT_EQ(std::next(summary),
              std::find(log_.begin(), log_.end(), "Удалена группа " + std::to_string(sub) + ": OK"));
    EXPECT_EQ(std::count_if(log_.begin(), log_.end(),
                            [](const std::string& l) { return l.rfind("Создан канал", 0) == 0; }),
              1);
  }
  client.disconnect();
  EXPECT_TRUE(WaitForLog("Клиент отключился: OK"));
}

}  // namespace
}  // namespace korvel
