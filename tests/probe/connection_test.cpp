#include "connection_u.h"

#include <gtest/gtest.h>

#include "env_guard.h"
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
  for (const auto& [state, text] : cases) EXPECT_EQ(ServerStateText(state), text) << int(state);
}

TEST(Connection, UrlsAreUsedAsTheyAreAndProgIdsComeFromTheRegistry) {
  TempDir dir;
  EnvGuard xdg("XDG_DATA_HOME", dir.path().string());
  ASSERT_TRUE(platform::RegisterServer({"Plant.Server.1", "opc.tcp://plant:4841", "", "", {}}));
  const opcua::ClientConfig config;
  std::string error;
  EXPECT_EQ(ResolveEndpoint("  OPC.TCP://elsewhere:5000/x ", "", config, &error),
            "OPC.TCP://elsewhere:5000/x");
  EXPECT_EQ(ResolveEndpoint("opc.tcp://elsewhere:5000", "remote-host", config, &error),
            "opc.tcp://elsewhere:5000")
      << "a URL names its computer itself";
  for (const char* computer : {"", "localhost", "LOCALHOST", "127.0.0.1"}) {
    EXPECT_EQ(ResolveEndpoint("plant.server.1", computer, config, &error), "opc.tcp://plant:4841")
        << computer;
  }
  EXPECT_FALSE(IsEndpointUrl("opc.tcp:/plant"));
  EXPECT_FALSE(IsEndpointUrl("http://plant:4840"));
}

}  // namespace
}  // namespace opcprobe
