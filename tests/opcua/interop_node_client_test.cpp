// node-opcua 2.182.2 as the client of our server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child_process.h"
#include "opcua/server.h"
#include "test_app.h"

namespace {

bool interopInstalled() {
    struct stat st;
    return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) == 0;
}

// Runs a node-opcua client script of the interop folder against `server`: its exit code, and
// its output in `out`.
int runNodeClient(const char* script, opcua::Server& server, std::string& out) {
    opcua_test::ChildProcess node;
    if (!node.start({"node", std::string(KORVEL_INTEROP_DIR "/") + script, std::to_string(server.port())})) return -1;
    int rc = node.wait(std::chrono::seconds(60));
    out = node.output();
    return rc;
}

TEST(InteropNodeClient, connectsBrowsesReadsWritesSubscribesAndLogsIn) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    opcua_test::TestApp app;
    opcua::Server server(opcua_test::testServerConfig());
    server.setAppNamespace(&app);
    ASSERT_EQ(server.start(), opcua::status::Good);
    std::string out;
    int rc = runNodeClient("client_against_server.js", server, out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("PASS"), std::string::npos) << out;
    server.stop();
    EXPECT_EQ(app.fills, 1);
    auto events = app.events();
    auto has = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); };
    EXPECT_TRUE(has("subscription+"));
    EXPECT_TRUE(has("item+ ns=1;s=COM1.Dev[1].Value"));
}

TEST(InteropNodeClient, disconnectWithALiveSubscriptionClosesTheSessionWithoutANewOne) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    opcua_test::TestApp app;
    opcua::Server server(opcua_test::testServerConfig());
    server.setAppNamespace(&app);
    ASSERT_EQ(server.start(), opcua::status::Good);
    std::string out;
    int rc = runNodeClient("disconnect_with_subscription.js", server, out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("PASS"), std::string::npos) << out;
    EXPECT_EQ(out.find("Repairing"), std::string::npos) << out;
    EXPECT_EQ(server.counters().sessions, 0u);
    server.stop();
    auto events = app.events();
    long opened = std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("session+", 0) == 0; });
    EXPECT_EQ(opened, 1) << "no second session";
}

}  // namespace
