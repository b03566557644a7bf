// The message decoder under arbitrary bytes: UA-TCP framing, secure-channel chunks joined into
// messages, and every request structure the server decodes. A malformed input must end in a
// Bad status, never a crash, a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string>

#include "opcua/binary.h"
#include "opcua/secure_channel.h"

using namespace opcua;

namespace {

// The type NodeId is read but never compared with T, so every T is tried on every body, whatever
// type it names.
template <class T>
void tryDecode(const std::string& body) {
    Decoder d(body);
    NodeId type;
    decode(d, type);
    T v;
    decode(d, v);
    // Re-encoding runs only on values that decoded without error.
    if (d.ok()) {
        std::string again = encodeToString(v);  // what decodes must encode
        (void)again;
    }
}

// Each attempt builds its own Decoder from the start of the body, so one type's failure leaves the
// next untouched.
void decodeAsEveryRequest(const std::string& body) {
    tryDecode<OpenSecureChannelRequest>(body);
    tryDecode<GetEndpointsRequest>(body);
    tryDecode<FindServersRequest>(body);
    tryDecode<CreateSessionRequest>(body);
    tryDecode<ActivateSessionRequest>(body);
    tryDecode<CloseSessionRequest>(body);
    tryDecode<BrowseRequest>(body);
    tryDecode<BrowseNextRequest>(body);
    tryDecode<TranslateBrowsePathsToNodeIdsRequest>(body);
    tryDecode<ReadRequest>(body);
    tryDecode<WriteRequest>(body);
    tryDecode<RegisterNodesRequest>(body);
    tryDecode<CreateSubscriptionRequest>(body);
    tryDecode<ModifySubscriptionRequest>(body);
    tryDecode<PublishRequest>(body);
    tryDecode<RepublishRequest>(body);
    tryDecode<CreateMonitoredItemsRequest>(body);
    tryDecode<ModifyMonitoredItemsRequest>(body);
    tryDecode<DeleteMonitoredItemsRequest>(body);
    tryDecode<SetMonitoringModeRequest>(body);
    tryDecode<PublishResponse>(body);
    tryDecode<ReadResponse>(body);
    tryDecode<BrowseResponse>(body);
    ExtensionObject x;
    Decoder d(body);
    decode(d, x);
    DataChangeFilter f;
    UserNameIdentityToken u;
    // The same ExtensionObject goes to unwrap as both a filter and a user-name token.
    unwrap(x, f);
    unwrap(x, u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    SecureChannel channel(makeSecurityPolicyNone());
    TransportLimits own;
    own.receiveBufferSize = 65535;
    own.maxMessageSize = 1 << 20;
    own.maxChunkCount = 64;
    // Channel id and token 1 match what chunks built for an opened channel carry.
    channel.setLimits(own, own);
    channel.channelId = 1;
    channel.tokenId = 1;
    size_t pos = 0;
    bool helloSeen = false;
    while (in.size() - pos >= kMessageHeaderSize) {
        MessageHeader h;
        parseHeader(in.substr(pos), h);
        // A size under 16 ends the loop, so pos grows by at least 16 each turn and the loop ends;
        // an oversized or cut-off chunk stops it too.
        if (h.size < 16 || h.size > own.receiveBufferSize || h.size > in.size() - pos) break;
        std::string_view chunk = in.substr(pos, h.size);
        pos += h.size;
        // The first whole chunk is taken as Hello whatever its type: its 8-byte header is skipped
        // and the result is ignored.
        if (!helloSeen) {
            HelloMessage hello;
            decodeHello(chunk.substr(8), hello);
            helloSeen = true;
            continue;
        }
        ReceivedMessage m;
        bool complete = false;
        // The first Bad status ends the framing loop; only a complete message, possibly joined
        // from several chunks, reaches the decoders.
        if (channel.receiveChunk(chunk, m, complete) != status::Good) break;
        if (complete) decodeAsEveryRequest(m.body);
    }
    // The raw bytes as a body too, so the structure decoders see inputs without framing.
    decodeAsEveryRequest(std::string(in));
    Decoder d(data, size);
    Variant v;
    DataValue dv;
    DiagnosticInfo di;
    // All three decode from one Decoder, so each begins where the previous one stopped.
    decode(d, v);
    decode(d, dv);
    decode(d, di);
    return 0;
}
