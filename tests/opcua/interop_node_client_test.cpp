// node-opcua 2.182.2 as the client of our server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child_process.h"
#include "opcua/server.h"
#include "opcua/test_certificates.h"
#include "security_cases.h"
#include "temp_dir.h"
#include "test_app.h"

namespace {

// Every test here skips instead of failing when the node-opcua package is missing from the interop
// folder.
bool interopInstalled() {
    struct stat st;
    return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) == 0;
}

// Our server with the test namespace, and node-opcua client scripts of the interop folder run
// against it.
class InteropNodeClient : public ::testing::Test {
protected:
    // The skip comes before the server starts, so no port is opened for a skipped test.
    void SetUp() override {
        if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
        server.setAppNamespace(&app);
        ASSERT_EQ(server.start(), opcua::status::Good);
    }
    // Runs `script` to its end: true when it exited 0 and printed PASS; its output in `out`.
    bool runScript(const char* script, std::string& out) {
        opcua_test::ChildProcess node;
        if (!node.start({"node", std::string(KORVEL_INTEROP_DIR "/") + script, std::to_string(server.port())}))
            return false;
        int rc = node.wait(std::chrono::seconds(60));
        out = node.output();
        return rc == 0 && out.find("PASS") != std::string::npos;
    }
    opcua_test::TestApp app;
    opcua::Server server{opcua_test::testServerConfig()};
};

TEST_F(InteropNodeClient, connectsBrowsesReadsWritesSubscribesAndLogsIn) {
    std::string out;
    EXPECT_TRUE(runScript("client_against_server.js", out)) << out;
    // The server is stopped before the app's counters and events are read, so their values are
    // final.
    server.stop();
    EXPECT_EQ(app.fills, 1);
    auto events = app.events();
    auto has = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) != events.end(); };
    EXPECT_TRUE(has("subscription+"));
    EXPECT_TRUE(has("item+ ns=1;s=COM1.Dev[1].Value"));
}

TEST_F(InteropNodeClient, disconnectWithALiveSubscriptionClosesTheSessionWithoutANewOne) {
    std::string out;
    EXPECT_TRUE(runScript("disconnect_with_subscription.js", out)) << out;
    EXPECT_EQ(out.find("Repairing"), std::string::npos) << out;
    // Read while the server still runs: zero sessions means the disconnect closed the one the
    // script opened.
    EXPECT_EQ(server.counters().sessions, 0u);
    server.stop();
    auto events = app.events();
    // `rfind(prefix, 0) == 0` is a prefix test: events starting with "session+".
    long opened = std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("session+", 0) == 0; });
    EXPECT_EQ(opened, 1) << "no second session";
}

// Every policy and mode (the script's table), with certificates both ways and the password
// encrypted even on the None endpoint.
TEST(InteropNodeClientSecured, everyPolicyAndModeConnectsReadsWritesAndSubscribes) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    TempDir dir;
    // The client's certificate goes to node as PEM with its key, and as DER into the server's
    // trusted store, so the server accepts it on every secured endpoint.
    const opcua_test::TestCertificate node = opcua_test::makeTestCertificate({.applicationUri = "urn:test:node-client"});
    opcua_test::writeTestFile(dir.path() / "node/cert.pem", opcua_test::toPem(node.certificate, "CERTIFICATE"));
    opcua_test::writeTestFile(dir.path() / "node/key.pem", opcua_test::toPem(node.privateKey, "PRIVATE KEY"));
    opcua_test::writeTestFile(dir.path() / "server/trusted/certs/node.der", node.certificate);
    opcua::ServerConfig config = opcua_test::testServerConfig();
    config.pkiDir = (dir.path() / "server").string();
    // One endpoint for each policy and mode in the shared table.
    for (const auto& pm : opcua_test::kSecuredModes) config.security.push_back({pm.policy, pm.mode});
    opcua_test::TestApp app;
    opcua::Server server(config);
    server.setAppNamespace(&app);
    ASSERT_EQ(server.start(), opcua::status::Good);
    opcua_test::ChildProcess peer;
    ASSERT_TRUE(peer.start({"node", KORVEL_INTEROP_DIR "/secured_client.js", std::to_string(server.port()),
                            (dir.path() / "node").string()}));
    // The longer bound allows for the script going through every endpoint in one run.
    const int rc = peer.wait(std::chrono::seconds(120));
    EXPECT_TRUE(rc == 0 && peer.output().find("PASS") != std::string::npos) << peer.output();
    server.stop();
}

}  // namespace
