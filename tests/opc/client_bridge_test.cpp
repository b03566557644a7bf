// The client bridge against node-opcua as the other server: the external tree, values and
// qualities into checked channels, the item server serving them again, a server that shuts
// down or is killed, and a reconnect.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "env_guard.h"
#include "network/chan_u.h"
#include "opc/OPClientUnit.h"
#include "opc/OpcServerUnit.h"
#include "opcua/child_process.h"
#include "opcua/status_codes.h"
#include "platform/server_registry.h"
#include "process_stats.h"
#include "temp_dir.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The exact text for each quality byte; 0xC0 and 0xC3 differ only in the low two bits and their
// texts only in the limit word.
TEST(ClientBridgeTexts, QualityWordsReadAsTheItemListShowsThem) {
  const std::pair<int, const char*> cases[] = {
      {0xC0, "Good limit ok"},
      {0xD8, "Good local override limit ok"},
      {0x1C, "Bad out of service limit ok"},
      {0x08, "Bad not connected limit ok"},
      {0x0C, "Bad device failure limit ok"},
      {0x10, "Bad sensor failure limit ok"},
      {0x04, "Bad Config error limit ok"},
      {0x18, "Bad comm failure limit ok"},
      {0x15, "Bad last known limit low"},
      {0x00, "Bad limit ok"},
      {0x20, "Bad limit ok"},  // sub-statuses are named only below 32
      {0x44, "Uncertain last usable limit ok"},
      {0x52, "Uncertain sensor cal limit high"},
      {0x54, "Uncertain egu exceeded limit ok"},
      {0x58, "Uncertain sub normal limit ok"},
      {0x40, "Uncertain limit ok"},
      {0x80, "limit ok"},
      {0xC3, "Good limit const"},
  };
  for (const auto& [q, text] : cases) EXPECT_EQ(QualityText(q), text) << q;
}

// Only the first dot splits: the channel keeps any later dots, an id without a dot gives an empty
// device, a leading dot an empty device, and the channel is cut to 255 characters, as the
// 300-character tail shows.
TEST(ClientBridgeTexts, ItemIdsSplitAtTheFirstDot) {
  const std::string longTail(300, 'c');
  const struct {
    std::string id, device, channel;
  } cases[] = {
      {"Dev1.T1", "Dev1", "T1"},
      {"COM1.Прибор[1].Канал", "COM1", "Прибор[1].Канал"},
      {"ns=1;i=5001", "", "ns=1;i=5001"},
      {".x", "", "x"},
      {"A.", "A", ""},
      {"A." + longTail, "A", longTail.substr(0, 255)},
  };
  for (const auto& c : cases) {
    const ExtItemIdParts parts = SplitExtItemId(c.id);
    EXPECT_EQ(parts.device, c.device) << c.id;
    EXPECT_EQ(parts.channel, c.channel) << c.id;
  }
}

// Tests that need the peer skip when node-opcua is absent under KORVEL_INTEROP_DIR.
bool InteropInstalled() {
  struct stat st;
  return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) == 0;
}

// Polls every 10 ms; done is checked at least once even with a zero timeout, and false comes only
// once the deadline has passed without done.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The node-opcua peer, the bridge over an external tree, and our item server serving it.
class ClientBridge : public ::testing::Test {
 protected:
  // Order: the peer starts on a free port first, then the log hook is set, then our server gets
  // extTree_ as its external tree and ownTree_ as its own.
  void SetUp() override {
    if (!InteropInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    port_ = FreeLoopbackPort();
    url_ = "opc.tcp://127.0.0.1:" + std::to_string(port_);
    StartPeer();
    bridge_.OnLog = [this](const std::string& line) {
      // The hook parks before appending, so while the gate is held a "Disconnected" line is not
      // yet in log_.
      if (line.starts_with("Disconnected: ")) HoldDisconnectLine();
      std::lock_guard l(logMu_);
      log_.push_back(line);
    };
    bridge_.CheckNewChannels = true;
    server_.FExtTree = &extTree_;
    server_.SetTree(&ownTree_);
    server_.FServerEnabled = true;
    server_.OPCstring = false;
  }

  // The peer prints READY once it listens; its output is shown if that never comes within 60 s.
  void StartPeer() {
    peer_ = std::make_unique<opcua_test::ChildProcess>();
    ASSERT_TRUE(peer_->start({"node", KORVEL_INTEROP_DIR "/bridge_server.js", std::to_string(port_)}));
    ASSERT_TRUE(peer_->waitForOutput("READY", 60s)) << peer_->output();
  }

  // While held, the "Disconnected" line waits (bounded) until LookAtTheEnd() has looked: what
  // a caller sees once the connection reads gone.
  void HoldDisconnectLine() {
    // When the gate is not held this returns at once; otherwise it flags the parked line and waits
    // at most 5 s for the gate to open.
    std::unique_lock l(gateMu_);
    if (!holdGate_) return;
    lineWaiting_ = true;
    gateCv_.notify_all();
    gateCv_.wait_for(l, 5s, [this] { return !holdGate_; });
  }
  void LookAtTheEnd() {
    // Waits until the line is parked or the bridge already reads disconnected; in the second case
    // the line must already be logged, which fails if the connection read gone before its log line
    // was written.
    ASSERT_TRUE(WaitFor([&] {
      std::lock_guard l(gateMu_);
      return lineWaiting_ || !bridge_.Connected();
    }));
    if (!bridge_.Connected()) {
      EXPECT_TRUE(Logged("Disconnected: ")) << "gone before its log line";
    }
    // Opening the gate lets the parked line through.
    std::lock_guard l(gateMu_);
    holdGate_ = false;
    gateCv_.notify_all();
  }

  std::vector<std::string> Log() {
    std::lock_guard l(logMu_);
    return log_;
  }
  bool Logged(const std::string& prefix) {
    for (const auto& line : Log())
      if (line.starts_with(prefix)) return true;
    return false;
  }

  std::shared_ptr<TreeNode> Node(const std::string& device, const std::string& channel) {
    // Devices sit two levels below the root, under the ProgID and interface nodes; a channel is
    // found by device caption, then its own caption, or null.
    for (const auto& dev : extTree_.NodesOfLevel(2)) {
      if (dev->Caption() != device) continue;
      for (const auto& chan : extTree_.Children(dev.get()))
        if (chan->Caption() == channel) return chan;
    }
    return nullptr;
  }
  std::shared_ptr<TChan> Chan(const std::string& device, const std::string& channel) {
    auto node = Node(device, channel);
    return node ? node->DataAs<TChan>() : nullptr;
  }

  // What our own server answers for one of its items.
  opcua::ItemValue Served(const std::string& itemId) {
    // Tables are rebuilt first so channels added since resolve; an unknown id gives an empty
    // ItemValue, and every served channel must be read only.
    server_.RebuildItemTables();
    opcua::ItemHandle handle = 0;
    uint8_t rights = 0;
    if (!server_.ResolveItemId(itemId, handle, rights)) return {};
    EXPECT_EQ(rights, opcua::kAccessRead) << itemId;
    return server_.ReadItem(handle);
  }

  void Write(const std::string& id, const opcua::Variant& value) {
    // Writes go to the peer through a separate client connection, not through the bridge.
    opcua::Client writer;
    ASSERT_EQ(writer.connect(url_, "writer"), opcua::status::Good);
    ASSERT_EQ(writer.write(opcua::NodeId(1, id), value), opcua::status::Good) << id;
  }

  uint16_t port_ = 0;
  std::string url_;
  std::unique_ptr<opcua_test::ChildProcess> peer_;
  NetTree ownTree_, extTree_;
  TOPCVarnexServer server_;
  TOPClient bridge_{extTree_};
  std::mutex logMu_;
  std::vector<std::string> log_;
  std::mutex gateMu_;
  std::condition_variable gateCv_;
  // Both flags are guarded by gateMu_.
  bool holdGate_ = false, lineWaiting_ = false;
};

TEST_F(ClientBridge, ItemsBecomeChannelsThatOurServerServesAgain) {
  TempDir dir;
  // XDG_DATA_HOME points at a fresh temp dir for the registration that Connect resolves the ProgID
  // from.
  EnvGuard xdg("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(platform::RegisterServer({"Peer.Bridge.1", url_, "", "", {}}));
  std::string error;
  ASSERT_TRUE(bridge_.Connect("Peer.Bridge.1", "", &error)) << error;
  EXPECT_TRUE(bridge_.Connected());
  EXPECT_TRUE(Logged("Connected: "));

  // The rows in the server's order; the property under A.x is no item.
  std::vector<std::string> ids;
  for (const auto& row : bridge_.Rows()) ids.push_back(row.ItemId);
  EXPECT_EQ(ids, (std::vector<std::string>{"A.x", "A.y", "B.z", "ns=1;i=5001"}));

  // The tree: ProgID, "Интерфейс", instruments A, B and the one without a name.
  ASSERT_EQ(extTree_.ChildCount(nullptr), 1u);
  const auto root = extTree_.Child(nullptr, 0);
  EXPECT_EQ(root->Caption(), "Peer.Bridge.1");
  const auto iface = extTree_.Child(root.get(), 0);
  EXPECT_EQ(iface->Caption(), kExtInterfaceTitle);
  std::vector<std::string> devices;
  for (const auto& dev : extTree_.Children(iface.get())) devices.push_back(dev->Caption());
  EXPECT_EQ(devices, (std::vector<std::string>{"A", "B", ""}));
  ASSERT_TRUE(Chan("A", "x"));
  // An item id joins root caption, interface title, device and channel with dots; the unnamed
  // device adds no segment, as ns=1;i=5001 shows.
  EXPECT_EQ(Chan("A", "x")->ItemId(), "Peer.Bridge.1.Интерфейс.A.x");
  EXPECT_EQ(Chan("B", "z")->ItemId(), "Peer.Bridge.1.Интерфейс.B.z");
  EXPECT_EQ(Chan("", "ns=1;i=5001")->ItemId(), "Peer.Bridge.1.Интерфейс.ns=1;i=5001");
  EXPECT_TRUE(TreeChanged);

  // The first values arrive; served again while collection is stopped.
  auto x = Chan("A", "x");
  // Values arrive asynchronously, so each is awaited.
  ASSERT_TRUE(WaitFor([&] { return x->Quality() == kQualityGood; }));
  EXPECT_FLOAT_EQ(x->Value(), 1.5f);
  EXPECT_EQ(Node("A", "x")->ValueText(), "1.5");
  const opcua::ItemValue served = Served("Peer.Bridge.1.Интерфейс.A.x");
  ASSERT_TRUE(served.value.get<double>());
  EXPECT_NEAR(*served.value.get<double>(), 1.5, 1e-5);
  EXPECT_EQ(served.quality, kQualityGood);
  EXPECT_TRUE(x->External());

  // A text that is no number leaves value and quality as they were; one that is, is taken.
  auto y = Chan("A", "y");
  ASSERT_TRUE(WaitFor([&] { return Node("A", "y")->ValueText() == "abc"; }));
  // The non-numeric text "abc" is shown, but quality stays out of service and the value is not
  // taken.
  EXPECT_EQ(y->Quality(), kQualityOutOfService);
  Write("A.y", opcua::Variant::of<opcua::String>("7.25"));
  ASSERT_TRUE(WaitFor([&] { return y->Quality() == kQualityGood; }));
  EXPECT_FLOAT_EQ(y->Value(), 7.25f);

  // Checked channels follow; an unchecked one shows nothing and is out of service.
  auto zNode = Node("B", "z");
  auto z = zNode->DataAs<TChan>();
  ASSERT_TRUE(WaitFor([&] { return z->Quality() == kQualityGood; }));
  EXPECT_FLOAT_EQ(z->Value(), -7.f);
  // Once z is unticked, its write of 99 still reaches the bridge's row (rows[2], the B.z row in
  // the order above) but not the channel, which keeps -7 and falls out of service.
  zNode->SetCheckState(0);
  Write("B.z", opcua::Variant::of<int32_t>(99));
  Write("A.x", opcua::Variant::of<double>(2.5));
  ASSERT_TRUE(WaitFor([&] { return x->Value() == 2.5f; }));
  ASSERT_TRUE(WaitFor([&] { return z->Quality() == kQualityOutOfService; }));
  EXPECT_EQ(zNode->ValueText(), "");
  EXPECT_FLOAT_EQ(z->Value(), -7.f);
  const auto rows = bridge_.Rows();
  EXPECT_EQ(rows[2].ValueText, "99");
  EXPECT_EQ(rows[2].QualityText, "Good limit ok");
  EXPECT_FALSE(rows[2].TimeText.empty());

  // External channels stay read-only for our clients.
  opcua::ItemHandle handle = 0;
  uint8_t rights = 0;
  ASSERT_TRUE(server_.ResolveItemId("Peer.Bridge.1.Интерфейс.B.z", handle, rights));
  EXPECT_EQ(rights, opcua::kAccessRead);

  // A killed server: logged, the values stay, the qualities fall; whoever sees it gone sees
  // that too.
  {
    // The gate is held before the kill so the "Disconnected" line parks and LookAtTheEnd can check
    // the order.
    std::lock_guard l(gateMu_);
    holdGate_ = true;
  }
  peer_->kill();
  LookAtTheEnd();
  ASSERT_TRUE(WaitFor([&] { return !bridge_.Connected(); }));
  EXPECT_TRUE(Logged("Disconnected: "));
  // A killed peer sends no shutdown request, so only the disconnect is logged; x keeps its last
  // value 2.5.
  EXPECT_FALSE(Logged("Server shutdown req: "));
  EXPECT_EQ(x->Quality(), kQualityNotConnected);
  EXPECT_FLOAT_EQ(x->Value(), 2.5f);
  EXPECT_EQ(Served("Peer.Bridge.1.Интерфейс.A.x").quality, kQualityNotConnected);

  // It comes back: a reconnect by URL gives one tree, from the second connection; the first
  // one's channels read as deleted.
  StartPeer();
  // Reconnecting by URL makes the URL the root caption; the old channel object reads "Deleted" and
  // a new one is found in its place.
  ASSERT_TRUE(bridge_.Connect(url_, "", &error)) << error;
  ASSERT_EQ(extTree_.ChildCount(nullptr), 1u);
  EXPECT_EQ(extTree_.Child(nullptr, 0)->Caption(), url_);
  EXPECT_EQ(x->StateText(), "Deleted");
  auto x2 = Chan("A", "x");
  ASSERT_TRUE(WaitFor([&] { return x2->Quality() == kQualityGood; }));
  EXPECT_FLOAT_EQ(x2->Value(), 1.5f);
  EXPECT_EQ(Served(url_ + ".Интерфейс.A.x").quality, kQualityGood);
}

TEST_F(ClientBridge, AShutdownIsLoggedWithItsReasonAndThenTheDisconnect) {
  std::vector<bool> states;
  std::mutex statesMu;
  bridge_.OnConnectionChanged = [&](bool connected) {
    std::lock_guard l(statesMu);
    states.push_back(connected);
  };
  std::string error;
  ASSERT_TRUE(bridge_.Connect(url_, "localhost", &error)) << error;
  auto x = Chan("A", "x");
  ASSERT_TRUE(WaitFor([&] { return x->Quality() == kQualityGood; }));
  // terminate, unlike kill, lets the peer announce its shutdown before the connection drops.
  peer_->terminate();
  ASSERT_TRUE(WaitFor([&] { return !bridge_.Connected(); }));
  const auto log = Log();
  // Exactly three lines: the connect line, the shutdown request with its reason, then the
  // disconnect.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_TRUE(log[1].starts_with("Server shutdown req: ")) << log[1];
  EXPECT_TRUE(log[2].starts_with("Disconnected: ")) << log[2];
  EXPECT_EQ(x->Quality(), kQualityNotConnected);
  std::lock_guard l(statesMu);
  EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST_F(ClientBridge, UncheckedChannelsAndTheDisconnectButton) {
  // With unchecked channels the bridge's rows still get values while the channels stay out of
  // service with empty text.
  bridge_.CheckNewChannels = false;  // with windows the boxes start unticked
  std::vector<bool> panel;
  bridge_.OnShowExtChannels = [&](bool shown) { panel.push_back(shown); };
  bridge_.ChannelsTranslateChanged(true);  // not connected: nothing to show
  std::string error;
  ASSERT_TRUE(bridge_.Connect(url_, "", &error)) << error;
  auto xNode = Node("A", "x");
  auto x = xNode->DataAs<TChan>();
  EXPECT_EQ(xNode->CheckState(), 0);
  ASSERT_TRUE(WaitFor([&] { return !bridge_.Rows()[0].ValueText.empty(); }));
  EXPECT_EQ(x->Quality(), kQualityOutOfService);
  EXPECT_EQ(xNode->ValueText(), "");
  // Disconnect logs its line and keeps the tree: the same node object is still found.
  bridge_.Disconnect();
  EXPECT_FALSE(bridge_.Connected());
  EXPECT_TRUE(Logged("Disconnected: "));
  // The tree stays as it was.
  EXPECT_EQ(Node("A", "x"), xNode);
  EXPECT_EQ(panel, (std::vector<bool>{true, false}));
}

TEST_F(ClientBridge, ConnectFailuresLeaveItDisconnected) {
  TempDir dir;
  EnvGuard xdg("XDG_DATA_HOME", dir.path().string());
  const struct {
    std::string server, host, error;
  } cases[] = {
      {"", "", kProgIdMissing},
      {"  ", "", kProgIdMissing},
      {"No.Such.Server", "", "server No.Such.Server not found"},
      {"opc.tcp://127.0.0.1:1", "", "connect to opc.tcp://127.0.0.1:1 failed"},
  };
  // Each failure returns false with an error beginning with the expected text, stays disconnected
  // and logs nothing; a blank ProgID counts as missing, and a fresh registry knows no such server.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(bridge_.Connect(c.server, c.host, &error)) << c.server;
    EXPECT_TRUE(error.starts_with(c.error)) << c.server << ": " << error;
    EXPECT_FALSE(bridge_.Connected());
  }
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace korvel
