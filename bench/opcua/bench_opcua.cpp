// OPC UA figures: read throughput against node-opcua's server measured in the same run,
// monitored-item creation one per request, steady-state CPU and memory of the server.
// The server runs in a child process so that its CPU time and resident memory are its own.
//
// Usage: bench_opcua [--quick] [--items N]. Prints figures; asserts nothing.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bench_server.h"
#include "child_process.h"
#include "process_stats.h"
#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/server.h"

using namespace opcua;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kVariables = 1000;
int gItems = 100000;

// Our server in a child process until killed, with the variables V<i> the reads ask for.
pid_t startOurServer(uint16_t port) {
    return opcua_bench::startServerProcess(
        port,
        [](ServerConfig& c) {
            // The session's monitored-item limit is the larger of gItems and 200000, so `--items
            // 300000` raises it to 300000 and the creation loop below is not refused by this
            // limit.
            c.limits.maxMonitoredItemsPerSession = static_cast<uint32_t>(std::max(gItems, 200000));
            // Lets a single Read request carry all kVariables nodes at once.
            c.limits.maxNodesPerRequest = 100000;
        },
        [](Server& server) {
            // V<i> holds i + 0.5, so V0 is 0.5 and V1 is 1.5.
            for (int i = 0; i < kVariables; ++i)
                server.addVariable(NodeId(1, "V" + std::to_string(i)), "V" + std::to_string(i), NodeId(0, ids::ObjectsFolder),
                                   DataValue{Variant::of<double>(i + 0.5), {}, {}, {}, 0, 0}, kAccessRead);
        });
}

// Retries up to 100 times, 50 ms apart, for about 5 s in all, because the forked server or the
// node process may not be listening yet.
bool connectWithRetry(Client& c, const std::string& url) {
    for (int i = 0; i < 100; ++i) {
        if (c.connect(url, "bench") == status::Good) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Read requests of all variables per second over `seconds`.
double readRate(const std::string& url, double seconds) {
    Client c;
    // A rate of 0 means failure: no connection, a failed first read, or any failed read while
    // timing.
    if (!connectWithRetry(c, url)) return 0;
    std::vector<ReadValueId> nodes(kVariables);
    for (int i = 0; i < kVariables; ++i) {
        nodes[i].nodeId = NodeId(1, "V" + std::to_string(i));
        nodes[i].attributeId = attribute::Value;
    }
    std::vector<DataValue> out;
    // One untimed read first confirms that the server answers for these variables, using the
    // second value, before the clock starts.
    if (c.read(nodes, out) != status::Good || !out[1].value.get<double>()) return 0;
    auto start = Clock::now();
    int n = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        if (c.read(nodes, out) != status::Good) return 0;
        ++n;
    }
    // Divides by the measured elapsed time, which overshoots `seconds` by up to one read. For
    // example, 5000 reads in 5.01 s give about 998 requests/s.
    return n / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        // `--items` as the last argument is ignored. A non-numeric count becomes 0, which creates
        // no monitored items.
        if (std::strcmp(argv[i], "--items") == 0 && i + 1 < argc) gItems = std::atoi(argv[++i]);
    }
    // `--quick` caps the item count at 10000 even when `--items` asked for more. It also shortens
    // the read and steady-state windows.
    if (quick) gItems = std::min(gItems, 10000);
    double readSeconds = quick ? 2 : 5;

    uint16_t port = FreeLoopbackPort();
    pid_t ours = startOurServer(port);
    std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    // A fixed pause so the child has started before its resident memory is sampled. The read phase
    // still connects with retries.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::printf("memory at rest, %d variables: %.1f MB resident\n", kVariables, ResidentMb(ours));

    double oursRate = readRate(url, readSeconds);
    std::printf("read of %d Doubles, our server:   %8.0f requests/s\n", kVariables, oursRate);

    double peerRate = 0;
    {
        uint16_t peerPort = FreeLoopbackPort();
        // The third argument 1 overwrites any existing NODE_PATH, so node finds node-opcua under
        // the interop directory.
        setenv("NODE_PATH", KORVEL_INTEROP_DIR "/node_modules", 1);
        opcua_test::ChildProcess node;
        // The peer counts as ready only if the script prints READY within 60 s. Otherwise its
        // output is printed and no ratio is given.
        if (node.start({"node", KORVEL_BENCH_DIR "/bench_server.js", std::to_string(peerPort), std::to_string(kVariables)}) &&
            node.waitForOutput("READY", std::chrono::seconds(60))) {
            peerRate = readRate("opc.tcp://127.0.0.1:" + std::to_string(peerPort), readSeconds);
            std::printf("read of %d Doubles, node-opcua:   %8.0f requests/s\n", kVariables, peerRate);
            // The ratio is printed as 0 when the peer rate is 0, rather than dividing by zero.
            std::printf("read throughput ratio (ours / node-opcua): %.1fx (target >= 20x)\n",
                        peerRate > 0 ? oursRate / peerRate : 0.0);
        } else {
            std::printf("node-opcua peer not available: %s\n", node.output().c_str());
        }
    }

    {
        Client c;
        if (!connectWithRetry(c, url)) return 1;
        uint32_t sub = 0;
        std::atomic<uint64_t> changes{0};
        // Every delivered value is counted through the callback. The atomic lets the main thread
        // read the count while notifications arrive.
        c.createSubscription(1000, [&](uint32_t, const DataValue&) { ++changes; }, sub);
        auto start = Clock::now();
        for (int i = 0; i < gItems; ++i) {
            uint32_t id = 0;
            // I<n> resolves in the bench namespace to handle n, whose value changes each second.
            // The client handle is i. The first refusal stops the loop, and the time printed
            // covers only the items made before it.
            if (c.addMonitoredItem(sub, NodeId(1, "I" + std::to_string(i)), 1000, static_cast<uint32_t>(i), id) != status::Good) {
                std::printf("monitored item %d refused\n", i);
                break;
            }
        }
        double created = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%d monitored items created one per request: %.2f s (target <= 10 s)\n", gItems, created);
        // Keeps the burst that follows creation outside the measured window.
        std::this_thread::sleep_for(std::chrono::seconds(3));  // settle
        double cpu0 = CpuSeconds(ours);
        uint64_t changes0 = changes;
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(quick ? 5 : 10));
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        // CPU share is server CPU seconds over wall seconds. For example, 1.2 s of CPU in 10 s is
        // 12% of one core.
        double cpu = CpuSeconds(ours) - cpu0;
        std::printf("steady state, %d items changing each second, 1 s publishing: %.0f values/s delivered, "
                    "server CPU %.1f%% of one core (target < 17%%), %.1f MB resident (target < 160 MB)\n",
                    gItems, static_cast<double>(changes - changes0) / wall, 100.0 * cpu / wall, ResidentMb(ours));
        c.disconnect();
    }
    // SIGKILL is needed because the child pauses until killed. waitpid then reaps it.
    kill(ours, SIGKILL);
    waitpid(ours, nullptr, 0);
    return 0;
}
