// What security costs: Read of 1,000 Doubles per request over SignAndEncrypt channels against
// policy None, with the same client in the same run, and the median time to open a secure
// channel and a session. Server and client in this process (the server on its own thread).
//
// Usage: bench_security [--seconds S] [--connects N]. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/pki.h"
#include "opcua/server.h"
#include "opcua/test_certificates.h"
#include "temp_dir.h"

using namespace opcua;
using Clock = std::chrono::steady_clock;

namespace {

// Each Read request asks for all of these variables.
constexpr int kVariables = 1000;

// Each Case becomes one endpoint the server offers and one client run with that policy and mode.
struct Case {
    const char* name;
    const char* policy;
    MessageSecurityMode mode;
};

// None must come first, so the baseline is set before the secured cases compute their ratio. In
// any other order their ratio prints 0.
const Case kCases[] = {
    {"None", kSecurityPolicyNone, MessageSecurityMode::None},
    {"Basic256Sha256 SignAndEncrypt", kSecurityPolicyBasic256Sha256, MessageSecurityMode::SignAndEncrypt},
    {"Aes256_Sha256_RsaPss SignAndEncrypt", kSecurityPolicyAes256Sha256RsaPss, MessageSecurityMode::SignAndEncrypt},
};

double readsPerSecond(Client& client, double seconds) {
    std::vector<ReadValueId> nodes(kVariables);
    for (int i = 0; i < kVariables; ++i) {
        nodes[i].nodeId = NodeId(1, "V" + std::to_string(i));
        nodes[i].attributeId = attribute::Value;
    }
    std::vector<DataValue> out;
    // Twenty untimed reads whose results are not checked.
    for (int i = 0; i < 20; ++i) client.read(nodes, out);  // warm-up
    int reads = 0;
    const auto start = Clock::now();
    // Runs until the deadline. A failed read or a reply of the wrong size returns 0.
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        if (client.read(nodes, out) != status::Good || out.size() != kVariables) return 0;
        ++reads;
    }
    return reads / std::chrono::duration<double>(Clock::now() - start).count();
}

// Each attempt uses a fresh Client with the same config, so every sample repeats the full connect.
// Any failed connect returns -1.
double medianConnectMs(const ClientConfig& config, const std::string& url, int connects) {
    std::vector<double> ms;
    for (int i = 0; i < connects; ++i) {
        Client client(config);
        const auto start = Clock::now();
        if (client.connect(url, "bench") != status::Good) return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        client.disconnect();
    }
    std::sort(ms.begin(), ms.end());
    // Takes the element at size/2: index 10 of 21 sorted samples, the true median. With an even
    // count it is the upper middle.
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    int connects = 21;
    // The `i + 1 < argc` bound means a flag given as the last argument is ignored.
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[++i]);
        else if (!std::strcmp(argv[i], "--connects")) connects = std::atoi(argv[++i]);
    }
    TempDir dir;
    ServerConfig sc;
    sc.bindAddress = sc.hostName = "127.0.0.1";
    // Port 0 lets the server pick a port, which server.port() reports after start.
    sc.port = 0;
    sc.pkiDir = (dir.path() / "server").string();
    // The server offers every case's policy and mode, so all cases reach one server.
    for (const auto& c : kCases) sc.security.push_back({c.policy, c.mode});
    // Allows 1000-node reads.
    sc.limits.maxNodesPerRequest = 100000;
    Server server(sc);
    for (int i = 0; i < kVariables; ++i)
        server.addVariable(NodeId(1, "V" + std::to_string(i)), "V" + std::to_string(i), NodeId(0, ids::ObjectsFolder),
                           DataValue{Variant::of<double>(i + 0.5), {}, {}, {}, 0, 0}, kAccessRead);
    if (server.start() != status::Good) return 1;
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(server.port());

    // Each side trusts the other.
    CertificateStore clientStore((dir.path() / "client").string());
    std::string error;
    // Loads or creates the client's own certificate. It is then written into the server's trusted
    // directory so the server accepts the client.
    if (clientStore.loadOrCreateOwn("urn:opcprobe", "localhost", error) != status::Good) return 1;
    opcua_test::writeTestFile(dir.path() / "server/trusted/certs/client.der", clientStore.ownCertificate());
    std::vector<EndpointDescription> eps;
    if (Client::getEndpoints(url, eps) != status::Good || eps.empty()) return 1;
    // The server certificate from the first endpoint goes into the client's trusted directory.
    opcua_test::writeTestFile(dir.path() / "client/trusted/certs/server.der", eps[0].serverCertificate.data);

    double baseline = 0;
    std::printf("Read of %d Doubles per request, %.0f s each; connect = GetEndpoints + channel + session\n",
                kVariables, seconds);
    for (const auto& c : kCases) {
        ClientConfig cc;
        cc.securityPolicyUri = c.policy;
        cc.securityMode = c.mode;
        // Every case uses the same client store, which already trusts the server.
        cc.pkiDir = clientStore.root();
        Client client(cc);
        if (client.connect(url, "bench") != status::Good) {
            std::printf("%-38s connect failed\n", c.name);
            continue;
        }
        const double rate = readsPerSecond(client, seconds);
        client.disconnect();
        // Compares by string content, not by pointer, to pick out the None case.
        if (c.policy == std::string(kSecurityPolicyNone)) baseline = rate;
        // Connect timing runs after the read phase, on separate clients, so it does not disturb
        // the read rate.
        const double connectMs = medianConnectMs(cc, url, connects);
        std::printf("%-38s %8.1f reads/s  ratio to None %.2f  median connect %.1f ms (%d)\n", c.name, rate,
                    baseline > 0 ? rate / baseline : 0, connectMs, connects);
    }
    server.stop();
    return 0;
}
