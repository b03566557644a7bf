// The server under hostile anonymous clients on loopback: how a normal client fares while
// unactivated sessions, idle secure channels or dribbling connections are held, and the memory
// of one session with many monitored items that never publishes. Baseline: the same health
// checks with nobody attacking, in the same run. The server runs in a child process with its
// default limits, so that its memory is its own.
//
// Usage: bench_hostile [--quick]. Prints figures; asserts nothing.
#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "bench_server.h"
#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/secure_channel.h"
#include "process_stats.h"

using namespace opcua;
using Clock = std::chrono::steady_clock;

namespace {

// Whether the server has closed `fd` (what it sent before is read and dropped).
bool closedByPeer(int fd) {
    // Drains whatever the server has sent without blocking. A positive count means more may be
    // waiting, so it reads again. Zero means an orderly close. Any error other than "would block"
    // or an interrupt, such as a reset, also counts as closed.
    char b[4096];
    for (;;) {
        ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// Connect and read, as a normal anonymous client; seconds taken, or -1 when it failed.
double healthCheck(const std::string& url) {
    // The three-second limits keep a starved server from stalling the run: each step either
    // succeeds in time or the check returns -1.
    ClientConfig cc;
    cc.connectTimeoutMs = 3000;
    cc.requestTimeoutMs = 3000;
    Client c(cc);
    auto t0 = Clock::now();
    DataValue dv;
    // Short-circuit: the read is attempted only after connect returned Good. The time taken covers
    // connect and read but not disconnect.
    bool ok = c.connect(url, "health") == status::Good && c.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv) == status::Good;
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    c.disconnect();
    return ok ? s : -1;
}

// Four health checks a second apart; prints and returns how many passed.
int healthChecks(const char* what, const std::string& url, double baseline) {
    int passed = 0;
    // Only passing checks count toward the slowest time. When none pass, it stays 0 and the
    // printed ratio is 0.
    double worst = 0;
    for (int i = 0; i < 4; ++i) {
        double s = healthCheck(url);
        if (s >= 0) {
            ++passed;
            worst = std::max(worst, s);
        }
        // There are three pauses, so the four checks span about three seconds plus their own time.
        if (i < 3) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("%-40s %d of 4 health checks passed, slowest %.1f ms (%.1fx the baseline)\n", what, passed,
                worst * 1e3, baseline > 0 ? worst / baseline : 0.0);
    return passed;
}

// Gives the whole encoded Hello. openIdleChannel sends it as a prefix, and the dribblers send it
// one byte at a time.
std::string helloBytes() {
    HelloMessage h;
    h.endpointUrl = "opc.tcp://127.0.0.1";
    return encodeHello(h);
}

// Hello and OpenSecureChannel on a raw socket; the socket, or -1.
int openIdleChannel(uint16_t port) {
    // Hello and OpenSecureChannel go out in one send, and their replies are never read here, so
    // the channel stays idle after opening. The requested lifetime of 3,600,000 ms is one hour. A
    // short send closes the socket and returns -1.
    int fd = ConnectLoopback(port);
    if (fd < 0) return -1;
    SecureChannel channel(makeSecurityPolicyNone());
    TransportLimits limits;
    // Default transport limits are applied in both directions.
    channel.setLimits(limits, limits);
    OpenSecureChannelRequest req;
    req.securityMode = MessageSecurityMode::None;
    req.requestedLifetime = 3600000;
    std::string body, out = helloBytes();
    Encoder e(body);
    // The body is the request's binary-encoding NodeId followed by the request itself, framed as
    // an Open message with request ID 1.
    encode(e, NodeId(0, OpenSecureChannelRequest::binaryEncodingId));
    encode(e, req);
    channel.sendMessage(MessageKind::Open, 1, body, out);
    if (send(fd, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// Samples resident memory every 250 ms and keeps the highest. A 50 s window gives about 200
// samples.
double peakResidentWhile(pid_t pid, double seconds) {
    double peak = 0;
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        peak = std::max(peak, ResidentMb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    // Only the first argument is looked at.
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // The server closes some of these sockets on purpose. Ignoring SIGPIPE keeps a write to one of
    // them from ending the process, alongside the MSG_NOSIGNAL flag on each send.
    signal(SIGPIPE, SIG_IGN);
    const uint16_t port = FreeLoopbackPort();
    const pid_t server = opcua_bench::startServerProcess(port, {});  // default limits
    const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);
    double baseline = -1;
    // Retries up to 100 times, 50 ms apart, which gives the child about five seconds to start
    // listening. If every try fails, the baseline stays -1 and every ratio prints as 0.
    for (int i = 0; i < 100 && baseline < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        baseline = healthCheck(url);
    }
    // The baseline is the slowest of the passing checks, so the printed ratios compare slowest
    // with slowest.
    for (int i = 0; i < 3; ++i) baseline = std::max(baseline, healthCheck(url));
    std::printf("baseline: connect+read %.1f ms\n", baseline * 1e3);
    healthChecks("nobody attacking:", url, baseline);

    {  // 105 sessions created and never activated, over one connection
        // All sessions go over the attacker's single connection, each asking for a one-hour
        // timeout and never activated. A call that fails simply adds nothing to the count.
        Client attacker;
        int created = 0;
        if (attacker.connect(url, "attacker") == status::Good)
            for (int i = 0; i < 105; ++i) {
                CreateSessionRequest cs;
                CreateSessionResponse csr;
                cs.requestedSessionTimeout = 3600000;
                created += attacker.call(cs, csr) == status::Good;
            }
        std::printf("105 unactivated sessions asked, %d created\n", created);
        healthChecks("while 105 unactivated sessions held:", url, baseline);
        attacker.disconnect();
    }
    {  // 100 idle secure channels
        std::vector<int> idle;
        for (int i = 0; i < 100; ++i)
            if (int fd = openIdleChannel(port); fd >= 0) idle.push_back(fd);
        // The 200 ms wait gives the server time to close channels it refuses before they are
        // counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int open = 0;
        // closedByPeer also consumes the replies the server sent, so only closure decides the
        // count.
        for (int fd : idle) open += !closedByPeer(fd);
        std::printf("100 idle secure channels opened, %d still open\n", open);
        healthChecks("while 100 idle secure channels held:", url, baseline);
        for (int fd : idle) close(fd);
    }
    {  // 300 connections dribbling a Hello, a byte a second; the closed ones come back
        const std::string hello = helloBytes();
        // Each entry holds a socket and how many Hello bytes it has sent. A socket of -1 means no
        // connection, which the next round retries.
        std::vector<std::pair<int, size_t>> dribblers(300, {-1, 0});
        std::atomic<bool> stop{false};
        std::atomic<uint64_t> reopened{0};
        // A round replaces closed sockets, connects missing ones and sends at most one byte on
        // each. It repeats about once a second, sleeping in 100 ms steps so that stop takes effect
        // within 100 ms.
        std::thread attack([&] {
            while (!stop) {
                for (auto& [fd, sent] : dribblers) {
                    if (fd >= 0 && closedByPeer(fd)) {
                        close(fd);
                        fd = -1;
                        ++reopened;
                    }
                    if (fd < 0) {
                        fd = ConnectLoopback(port);
                        sent = 0;
                    }
                    // Once the whole Hello has been sent, a connection sends nothing more.
                    if (fd >= 0 && sent < hello.size() && send(fd, hello.data() + sent, 1, MSG_NOSIGNAL) == 1) ++sent;
                }
                for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        // About two rounds have run before the health checks start.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        healthChecks("while 300 dribbling connections held:", url, baseline);
        stop = true;
        attack.join();
        for (auto& [fd, sent] : dribblers)
            if (fd >= 0) close(fd);
        std::printf("dribbling connections closed by the server and reopened: %llu\n",
                    static_cast<unsigned long long>(reopened.load()));
    }
    {  // one session: 200,000 monitored items, queue size 100, no Publish
        // The at-rest figure is read before this client connects.
        const double rest = ResidentMb(server);
        Client c;
        if (c.connect(url, "memory") != status::Good) return 1;
        // The response is not checked. If the call fails, the items below go to whatever
        // subscription ID the response holds.
        CreateSubscriptionRequest cs;  // raw: the client sends no Publish of its own
        CreateSubscriptionResponse csr;
        cs.requestedPublishingInterval = 1000;
        cs.requestedLifetimeCount = 100000;
        cs.requestedMaxKeepAliveCount = 10000;
        cs.publishingEnabled = true;
        c.call(cs, csr);
        uint64_t created = 0, revisedQueue = 0;
        // 20 batches of 10,000 make 200,000 items, on nodes I0 to I199999 in namespace 1. A failed
        // batch stops the loop, and items whose result is not Good are left out of the count.
        for (int batch = 0; batch < 20; ++batch) {
            CreateMonitoredItemsRequest req;
            CreateMonitoredItemsResponse resp;
            req.subscriptionId = csr.subscriptionId;
            req.timestampsToReturn = TimestampsToReturn::Both;
            for (int i = 0; i < 10000; ++i) {
                MonitoredItemCreateRequest m;
                m.itemToMonitor.nodeId = NodeId(1, "I" + std::to_string(batch * 10000 + i));
                m.itemToMonitor.attributeId = attribute::Value;
                m.monitoringMode = MonitoringMode::Reporting;
                m.requestedParameters.samplingInterval = 0;
                m.requestedParameters.queueSize = 100;
                req.itemsToCreate.push_back(std::move(m));
            }
            if (c.call(req, resp) != status::Good) break;
            for (const auto& r : resp.results)
                if (r.statusCode.code == status::Good) {
                    ++created;
                    // The printed average divides this total by the number created, for example
                    // 2,000,000 over 200,000 gives 10.0.
                    revisedQueue += r.revisedQueueSize;
                }
        }
        const double withItems = ResidentMb(server);
        const double cpu0 = CpuSeconds(server);
        const double window = quick ? 10 : 50;
        const double peak = peakResidentWhile(server, window);
        // The CPU seconds used over the window become percent of one core: 25 s over a 50 s window
        // prints 50%.
        const double cpu = CpuSeconds(server) - cpu0;
        std::printf("%llu monitored items, queue size 100 asked, %.1f on average revised; no Publish for %.0f s:\n"
                    "  resident %.0f MB at rest, %.0f MB with the items, peak %.0f MB (%.2fx that), "
                    "server CPU %.0f%% of one core\n",
                    static_cast<unsigned long long>(created), created ? double(revisedQueue) / double(created) : 0.0,
                    window, rest, withItems, peak, withItems > 0 ? peak / withItems : 0.0, 100.0 * cpu / window);
        c.disconnect();
        // Two seconds allow the server to release the session before memory is read again.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::printf("  after the client left: %.0f MB resident (%.1fx at rest)\n", ResidentMb(server),
                    rest > 0 ? ResidentMb(server) / rest : 0.0);
        healthChecks("after the memory test:", url, baseline);
    }
    kill(server, SIGKILL);
    // Reaps the killed child so it does not linger as a zombie.
    waitpid(server, nullptr, 0);
    return 0;
}
