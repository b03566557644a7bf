// The server's service handlers under decoded requests of any content, on an in-memory
// connection. The first byte sets the scene (session, user, subscription with items); then
// records [service][length, 2 bytes LE][bytes] each become one request: the service's type and
// a valid request header, followed by the fuzzer's bytes as the rest of the request. Records
// of service 0xFE go in raw (framing), 0xFF run the timers that far ahead. Any input must end
// in answers or Bad statuses: never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "memory_server.h"
#include "test_app.h"

using namespace opcua;

namespace {

const uint32_t kRequests[] = {
    GetEndpointsRequest::binaryEncodingId, FindServersRequest::binaryEncodingId,
    CreateSessionRequest::binaryEncodingId, ActivateSessionRequest::binaryEncodingId,
    CloseSessionRequest::binaryEncodingId, BrowseRequest::binaryEncodingId,
    BrowseNextRequest::binaryEncodingId, TranslateBrowsePathsToNodeIdsRequest::binaryEncodingId,
    RegisterNodesRequest::binaryEncodingId, UnregisterNodesRequest::binaryEncodingId,
    ReadRequest::binaryEncodingId, WriteRequest::binaryEncodingId,
    CreateSubscriptionRequest::binaryEncodingId, ModifySubscriptionRequest::binaryEncodingId,
    DeleteSubscriptionsRequest::binaryEncodingId, SetPublishingModeRequest::binaryEncodingId,
    PublishRequest::binaryEncodingId, RepublishRequest::binaryEncodingId,
    CreateMonitoredItemsRequest::binaryEncodingId, ModifyMonitoredItemsRequest::binaryEncodingId,
    DeleteMonitoredItemsRequest::binaryEncodingId, SetMonitoringModeRequest::binaryEncodingId,
};

ServerConfig fuzzConfig() {
    ServerConfig c = opcua_test::testServerConfig();
    // Small enough that the fuzzer reaches every limit quickly.
    c.limits.maxSessions = 4;
    c.limits.maxSubscriptionsPerSession = 4;
    c.limits.maxMonitoredItemsPerSession = 64;
    c.limits.maxNodesPerRequest = 64;
    c.limits.maxQueuedValuesPerSession = 256;
    c.limits.minSessionTimeoutMs = 1;
    c.limits.minSamplingIntervalMs = 1;
    c.limits.minPublishingIntervalMs = 1;
    return c;
}

void sendRaw(opcua_test::MemoryServer& server, opcua_test::MemoryServer::Peer& p, uint32_t type,
             std::string_view rest) {
    RequestHeader h;
    h.authenticationToken = p.authenticationToken;
    h.requestHandle = p.nextRequestId;
    std::string body, out;
    Encoder e(body);
    encode(e, NodeId(0, type));
    encode(e, h);
    body.append(rest);
    p.channel.sendMessage(MessageKind::Message, p.nextRequestId++, body, out);
    server.feed(p, out);
}

void subscribeToItems(opcua_test::MemoryServer& server, opcua_test::MemoryServer::Peer& p) {
    CreateSubscriptionRequest cs;
    cs.requestedPublishingInterval = 1;
    cs.publishingEnabled = true;
    server.send(p, cs);
    CreateSubscriptionResponse csr;
    if (!server.answer(p, csr)) return;
    CreateMonitoredItemsRequest req;
    req.subscriptionId = csr.subscriptionId;
    for (const NodeId& id : {NodeId(1, "COM1.Dev[1].Value"), NodeId(1, "COM1.Dev[1].Command"), NodeId(0, 2258)}) {
        MonitoredItemCreateRequest m;
        m.itemToMonitor.nodeId = id;
        m.itemToMonitor.attributeId = 13;
        m.monitoringMode = MonitoringMode::Reporting;
        m.requestedParameters.samplingInterval = 1;
        m.requestedParameters.queueSize = 4;
        req.itemsToCreate.push_back(m);
    }
    server.send(p, req);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t scene = data[0];
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    opcua_test::TestApp app;
    opcua_test::MemoryServer server(fuzzConfig(), &app);
    auto p = server.attach();
    if (!p || !server.open(*p)) return 0;
    if (scene & 1) {
        CreateSessionRequest cs;
        cs.requestedSessionTimeout = 60000;
        server.send(*p, cs);
        CreateSessionResponse csr;
        if (server.answer(*p, csr)) p->authenticationToken = csr.authenticationToken;
        ActivateSessionRequest as;
        if (scene & 2) as.userIdentityToken = wrap(UserNameIdentityToken{{}, "operator", ByteString{"secret"}, {}});
        server.send(*p, as);
        if (scene & 4) subscribeToItems(server, *p);
    }
    size_t pos = 0;
    while (in.size() - pos >= 3 && server.impl.connection(p->connection)) {
        const uint8_t service = static_cast<uint8_t>(in[pos]);
        size_t len = static_cast<uint8_t>(in[pos + 1]) | static_cast<size_t>(static_cast<uint8_t>(in[pos + 2])) << 8;
        pos += 3;
        len = std::min(len, in.size() - pos);
        std::string_view rest = in.substr(pos, len);
        pos += len;
        if (service == 0xFF) {
            server.impl.sampleAndPublish(monotonicMillis() + static_cast<Millis>(len) * 100);
            server.impl.expireSessions(monotonicMillis() + static_cast<Millis>(len) * 1000);
        } else if (service == 0xFE) {
            server.feed(*p, std::string(rest));
        } else {
            sendRaw(server, *p, kRequests[service % std::size(kRequests)], rest);
        }
        p->wire->sent.clear();  // what came back is not looked at: only that it came
    }
    return 0;
}
