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

TEST(InteropNodeClient, connectsBrowsesReadsWritesSubscribesAndLogsIn) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    opcua_test::TestApp app;
    opcua::Server server(opcua_test::testServerConfig());
    server.setAppNamespace(&app);
    ASSERT_EQ(server.start(), opcua::status::Good);
    opcua_test::ChildProcess node;
    ASSERT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/client_against_server.js", std::to_string(server.port())}));
    int rc = node.wait(std::chrono::seconds(60));
    std::string out = node.output();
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
    opcua_test::ChildProcess node;
    ASSERT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/disconnect_with_subscription.js", std::to_string(server.port())}));
    int rc = node.wait(std::chrono::seconds(60));
    std::string out = node.output();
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
