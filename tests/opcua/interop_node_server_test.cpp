// Our client against node-opcua 2.182.2 as the server.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "child_process.h"
#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/pki.h"
#include "opcua/test_certificates.h"
#include "security_cases.h"
#include "temp_dir.h"

using namespace opcua;
using namespace std::chrono_literals;

namespace {

bool interopInstalled() {
    struct stat st;
    return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) == 0;
}

// A loopback port free at this moment (the peer binds it right after).
uint16_t freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST(InteropNodeServer, ourClientBrowsesReadsWritesAndSubscribes) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    uint16_t port = freePort();
    opcua_test::ChildProcess node;
    ASSERT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/server_for_client.js", std::to_string(port)}));
    // The client may connect only after the script prints READY. On a time-out, the peer's output
    // goes into the failure message.
    ASSERT_TRUE(node.waitForOutput("READY", 60s)) << node.output();
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);

    std::vector<ApplicationDescription> servers;
    // Discovery runs first, without a session, against the same URL.
    ASSERT_EQ(Client::findServers(url, servers), status::Good);
    ASSERT_FALSE(servers.empty());

    Client client;
    ASSERT_EQ(client.connect(url, "opcprobe"), status::Good) << node.output();
    std::vector<ReferenceDescription> refs;
    ASSERT_EQ(client.browse(NodeId(0, ids::ObjectsFolder), refs), status::Good);
    NodeId demo;
    // If no reference is named Demo, `demo` stays a default NodeId and the next assertion fails.
    for (auto& r : refs)
        if (r.browseName.name == "Demo") demo = r.nodeId.nodeId;
    ASSERT_EQ(demo, NodeId(1, "Demo"));
    ASSERT_EQ(client.browse(demo, refs), status::Good);
    // The count of the peer's Demo folder references.
    EXPECT_EQ(refs.size(), 42u);

    DataValue dv;
    ASSERT_EQ(client.readValue(NodeId(0, ids::Server_ServerStatus), dv), status::Good);
    ServerStatusDataType st;
    // `get` returns null when the value is not an ExtensionObject, and `&&` stops before the
    // dereference.
    ASSERT_TRUE(dv.value.get<ExtensionObject>() && unwrap(*dv.value.get<ExtensionObject>(), st));
    EXPECT_EQ(st.state, ServerState::Running);
    EXPECT_EQ(st.buildInfo.manufacturerName, "node-opcua");

    ASSERT_EQ(client.readValue(NodeId(1, "Demo.V7"), dv), status::Good);
    ASSERT_TRUE(dv.value.get<double>());
    EXPECT_EQ(*dv.value.get<double>(), 7.0);
    EXPECT_EQ(client.write(NodeId(1, "Demo.Setpoint"), Variant::of<double>(42.25)), status::Good);
    ASSERT_EQ(client.readValue(NodeId(1, "Demo.Setpoint"), dv), status::Good);
    EXPECT_EQ(*dv.value.get<double>(), 42.25);
    // The peer's variable holds a Double, so a String write must come back as BadTypeMismatch.
    EXPECT_EQ(client.write(NodeId(1, "Demo.Setpoint"), Variant::of<String>("x")), status::BadTypeMismatch);
    std::mutex m;
    std::condition_variable cv;
    // 1 marks that the write callback has not run yet; the wait below checks for it, and the
    // callback's code is then expected to be Good.
    uint32_t asyncResult = 1;
    ASSERT_EQ(client.writeAsync(NodeId(1, "Demo.Setpoint"), Variant::of<double>(3.0),
                                [&](uint32_t rc) {
                                    std::lock_guard<std::mutex> lock(m);
                                    asyncResult = rc;
                                    cv.notify_all();
                                }),
              status::Good);

    std::vector<int32_t> counts;
    bool lost = false;
    // Registered before the peer is killed, so the loss is recorded under the same mutex the test
    // waits on.
    client.onConnectionLost([&] {
        std::lock_guard<std::mutex> lock(m);
        lost = true;
        cv.notify_all();
    });
    uint32_t sub = 0, item = 0;
    // The callback runs on the client's thread. It records only Int32 values and wakes the waiting
    // test under the mutex.
    ASSERT_EQ(client.createSubscription(
                  100,
                  [&](uint32_t, const DataValue& v) {
                      std::lock_guard<std::mutex> lock(m);
                      if (v.value.get<int32_t>()) counts.push_back(*v.value.get<int32_t>());
                      cv.notify_all();
                  },
                  sub),
              status::Good);
    ASSERT_EQ(client.addMonitoredItem(sub, NodeId(1, "Demo.Counter"), 100, 7, item), status::Good);
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits up to 20 s for three counter values and the async write's result. counts[0] <
        // counts[2] shows the counter advancing between notifications.
        ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return counts.size() >= 3 && asyncResult != 1; }));
        EXPECT_LT(counts[0], counts[2]);
        EXPECT_EQ(asyncResult, status::Good);
    }
    node.kill();  // the peer goes away without a word
    {
        std::unique_lock<std::mutex> lock(m);
        // Killing the peer gives no close message, so the loss must be noticed from the socket
        // alone.
        EXPECT_TRUE(cv.wait_for(lock, 20s, [&] { return lost; }));
    }
    EXPECT_FALSE(client.isConnected());
}

TEST(InteropNodeServer, ourClientConnectsAndReadsInEveryPolicyAndMode) {
    if (!interopInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    TempDir dir;
    const opcua_test::TestCertificate node = opcua_test::makeTestCertificate(
        {.applicationUri = "urn:test:node-server", .dnsNames = {"127.0.0.1", "localhost"}});
    opcua_test::writeTestFile(dir.path() / "node/cert.pem", opcua_test::toPem(node.certificate, "CERTIFICATE"));
    opcua_test::writeTestFile(dir.path() / "node/key.pem", opcua_test::toPem(node.privateKey, "PRIVATE KEY"));
    opcua_test::writeTestFile(dir.path() / "client/trusted/certs/node.der", node.certificate);
    const uint16_t port = freePort();
    opcua_test::ChildProcess peer;
    ASSERT_TRUE(peer.start({"node", KORVEL_INTEROP_DIR "/secured_server.js", std::to_string(port),
                            (dir.path() / "node").string()}));
    ASSERT_TRUE(peer.waitForOutput("READY", 60s)) << peer.output();
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // Each mode gets a fresh Client whose config names the policy and mode. It connects first
    // without a user, then with a user name and password.
    for (const auto& c : opcua_test::kSecuredModes) {
        SCOPED_TRACE(opcua_test::describe(c));
        ClientConfig config;
        config.securityPolicyUri = c.policy;
        config.securityMode = c.mode;
        config.pkiDir = (dir.path() / "client").string();
        Client client(config);
        EXPECT_EQ(client.connect(url, "secured"), status::Good);  // token policies named per answer
        ASSERT_EQ(client.connect(url, "secured", "operator", "secret"), status::Good) << peer.output();
        DataValue dv;
        ASSERT_EQ(client.readValue(NodeId(1, "Setpoint"), dv), status::Good);
        // A value that is not a Double reads as 0, so the check fails instead of dereferencing
        // null.
        EXPECT_EQ(dv.value.get<double>() ? *dv.value.get<double>() : 0, 2.5);
        client.disconnect();
    }
    peer.kill();
}

}  // namespace
