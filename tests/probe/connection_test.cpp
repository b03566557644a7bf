/*
 * Tests TOPCConnection and its helpers. ServerStateText maps server states to status texts, and
 * ResolveEndpoint turns a ProgID or a URL into an endpoint. Against an in-process server the tests
 * check user names and passwords, status reads, browsing and the shutdown notice. Before each
 * ConnectionToServer test, SetUp starts a server on the test's own address space that refuses
 * anonymous sessions, and the test connects its own TOPCConnection to the URL that server reports.
 * Asynchronous events are awaited by polling an atomic counter every 10 ms, for at most 500
 * rounds, instead of sleeping a fixed time.
 */
#include "connection_u.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "env_guard.h"
#include "opcua/server.h"
#include "opcua/test_app.h"
#include "platform/server_registry.h"
#include "temp_dir.h"

namespace opcprobe {
namespace {

TEST(Connection, ServerStatesReadAsDaStates) {
  using opcua::ServerState;
  const std::pair<ServerState, const char*> cases[] = {
      {ServerState::Running, "running"},
      {ServerState::Failed, "failed"},
      {ServerState::NoConfiguration, "no config"},
      {ServerState::Suspended, "suspended"},
      {ServerState::Test, "test"},
      {ServerState::Shutdown, ""},
      {ServerState::CommunicationFault, ""},
      {ServerState::Unknown, ""},
      {static_cast<ServerState>(-1), ""},
      {static_cast<ServerState>(99), ""},
  };
  // Only five states have a text. Shutdown, CommunicationFault, Unknown and values outside the
  // enum, such as -1 or 99, all give an empty string.
  for (const auto& [state, text] : cases) EXPECT_EQ(ServerStateText(state), text) << int(state);
}

TEST(Connection, UrlsAreUsedAsTheyAreAndProgIdsComeFromTheRegistry) {
  TempDir dir;
  // XDG_DATA_HOME is pointed at a temporary folder, so the registration made below lands there
  // rather than in the user's own registry folder.
  EnvGuard xdg("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(platform::RegisterServer({"Plant.Server.1", "opc.tcp://plant:4841", "", "", {}}));
  const opcua::ClientConfig config;
  std::string error;
  // A URL is recognised whatever the letter case of its scheme. It comes back with the surrounding
  // spaces trimmed, but with its own case and its path kept.
  EXPECT_EQ(ResolveEndpoint("  OPC.TCP://elsewhere:5000/x ", "", config, &error),
            "OPC.TCP://elsewhere:5000/x");
  EXPECT_EQ(ResolveEndpoint("opc.tcp://elsewhere:5000", "remote-host", config, &error),
            "opc.tcp://elsewhere:5000")
      << "a URL names its computer itself";
  // A ProgID is resolved through the registry for each of these spellings of the local computer,
  // and the ProgID itself matches regardless of case.
  for (const char* computer : {"", "localhost", "LOCALHOST", "127.0.0.1"}) {
    EXPECT_EQ(ResolveEndpoint("plant.server.1", computer, config, &error), "opc.tcp://plant:4841")
        << computer;
  }
  // An endpoint URL needs the opc.tcp scheme followed by two slashes; one slash or another scheme
  // does not count.
  EXPECT_FALSE(IsEndpointUrl("opc.tcp:/plant"));
  EXPECT_FALSE(IsEndpointUrl("http://plant:4840"));
}

// Our own server in the test's process: a small address space, one user, and a shutdown that
// the test chooses the moment of.
class ConnectionToServer : public ::testing::Test {
 protected:
  void SetUp() override {
    opcua::ServerConfig config = opcua_test::testServerConfig();
    config.productName = "Test server";
    // Anonymous sessions are refused, so each connection below must give a user name and password.
    config.allowAnonymous = false;
    server_ = std::make_unique<opcua::Server>(config);
    server_->setAppNamespace(&app_);
    ASSERT_EQ(server_->start(), opcua::status::Good);
    url_ = server_->endpointUrl();
  }

  opcua_test::TestApp app_;
  std::unique_ptr<opcua::Server> server_;
  std::string url_;
  TOPCConnection connection_;
};

TEST_F(ConnectionToServer, UserNameAndPasswordAreChecked) {
  const struct {
    const char* user;
    const char* password;
    bool accepted;
  } cases[] = {{"", "", false}, {"operator", "wrong", false}, {"operator", "secret", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + std::string("/") + c.password);
    std::string error;
    // For each case, Connect's result and Connected() agree. A failed connect reports an error
    // that starts with the URL, followed by a status name beginning with Bad.
    EXPECT_EQ(connection_.Connect(url_, "", c.user, c.password, &error), c.accepted) << error;
    EXPECT_EQ(connection_.Connected(), c.accepted);
    if (!c.accepted) {
      EXPECT_TRUE(error.starts_with("connect to " + url_ + " failed: Bad")) << error;
    }
  }
}

TEST_F(ConnectionToServer, StatusBranchesLeavesAndTheLastUpdate) {
  std::string error;
  ASSERT_TRUE(connection_.Connect(url_, "", "operator", "secret", &error)) << error;
  TServerStatus status;
  ASSERT_TRUE(connection_.ReadStatus(status, &error)) << error;
  EXPECT_EQ(status.StateText, "running");
  EXPECT_EQ(status.VendorInfo, "Varnex`s production Ltd., Test server 1.0.11");
  EXPECT_GT(status.StartTimeMs, 0);
  // LastUpdateMs stays 0 until some subscription has delivered a data change.
  EXPECT_EQ(status.LastUpdateMs, 0) << "no data change yet";

  TBrowsePosition position(connection_);
  ASSERT_TRUE(position.Enter("COM1"));
  std::vector<TBrowseEntry> branches, leaves;
  ASSERT_TRUE(position.List(&branches, &leaves, &error)) << error;
  ASSERT_GE(branches.size(), 2u);
  // The first branch under COM1 is Dev[1], and its node id is COM1's string id with .Dev[1]
  // appended.
  EXPECT_EQ(branches[0].Name, "Dev[1]");
  EXPECT_EQ(branches[0].Node.toString(), "ns=1;s=COM1.Dev[1]");
  EXPECT_TRUE(leaves.empty());
  ASSERT_TRUE(position.Enter("Dev[1]"));
  ASSERT_TRUE(position.List(&branches, &leaves, &error)) << error;
  const auto value =
      std::find_if(leaves.begin(), leaves.end(), [](const auto& l) { return l.Name == "Value"; });
  ASSERT_NE(value, leaves.end());
  EXPECT_EQ(value->Node.toString(), "ns=1;s=COM1.Dev[1].Value");

  // A group's data change is the server's last update.
  std::atomic<int> changes = 0;
  uint32_t subscription = 0, item = 0;
  ASSERT_EQ(connection_.CreateSubscription(
                50, [&](uint32_t, const opcua::DataValue&) { ++changes; }, subscription),
            opcua::status::Good);
  ASSERT_EQ(connection_.Client().addMonitoredItem(subscription, value->Node, 50, 1, item),
            opcua::status::Good);
  // Waits up to 5 s, polling every 10 ms, until the callback has counted at least one change.
  for (int i = 0; i < 500 && changes == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(changes, 0);
  ASSERT_TRUE(connection_.ReadStatus(status, &error)) << error;
  // Once a data change has arrived, ReadStatus reports a nonzero last-update time.
  EXPECT_GT(status.LastUpdateMs, 0);
}

TEST_F(ConnectionToServer, ShutdownIsHeardOnceWithoutAnyGroup) {
  std::atomic<int> told = 0;
  // The handler is set before connecting, and no subscription is ever created, yet the server's
  // shutdown must still reach it.
  connection_.OnShutdown([&](const std::string&) { ++told; });
  std::string error;
  ASSERT_TRUE(connection_.Connect(url_, "", "operator", "secret", &error)) << error;
  server_->shutdown("maintenance");
  for (int i = 0; i < 500 && told == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The count must be exactly one, not merely nonzero.
  EXPECT_EQ(told, 1);
  TServerStatus status;
  // After the shutdown the connection can no longer read status, and it says why.
  EXPECT_FALSE(connection_.ReadStatus(status, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace opcprobe
