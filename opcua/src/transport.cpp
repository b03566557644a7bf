// UA-TCP framing.
#include "opcua/transport.h"

#include <algorithm>

#include "opcua/binary.h"
#include "opcua/status_codes.h"

namespace opcua {

bool parseHeader(std::string_view b, MessageHeader& out) {
    // On a short buffer, out is left untouched. The type bytes are copied without checking them.
    if (b.size() < kMessageHeaderSize) return false;
    std::copy(b.begin(), b.begin() + 3, out.type);
    out.chunkType = b[3];
    // The four size bytes are copied raw into the integer, so their host byte order applies.
    std::memcpy(&out.size, b.data() + 4, 4);
    return true;
}

void appendHeader(std::string& out, const char* type, char chunkType, uint32_t size) {
    out.append(type, 3);
    out.push_back(chunkType);
    // Eight bytes are always written: three for the type, one for the chunk type and four raw size
    // bytes.
    out.append(reinterpret_cast<const char*>(&size), 4);
}

void patchSize(std::string& out, size_t at) {
    // The size counts from the header start to the end of the buffer, header included. For
    // example, a header at 0 followed by a 20-byte body gives 28.
    uint32_t size = static_cast<uint32_t>(out.size() - at);
    std::memcpy(out.data() + at + 4, &size, 4);
}

namespace {
void encodeLimits(Encoder& e, const TransportLimits& l) {
    encode(e, l.receiveBufferSize);
    encode(e, l.sendBufferSize);
    encode(e, l.maxMessageSize);
    encode(e, l.maxChunkCount);
}
void decodeLimits(Decoder& d, TransportLimits& l) {
    decode(d, l.receiveBufferSize);
    decode(d, l.sendBufferSize);
    decode(d, l.maxMessageSize);
    decode(d, l.maxChunkCount);
}
template <class F>
std::string framed(const char* type, F&& body) {
    std::string out;
    appendHeader(out, type, 'F', 0);
    Encoder e(out);
    body(e);
    patchSize(out, 0);
    return out;
}
}  // namespace

std::string encodeHello(const HelloMessage& m) {
    return framed("HEL", [&](Encoder& e) {
        encode(e, m.protocolVersion);
        encodeLimits(e, m.limits);
        encode(e, m.endpointUrl);
    });
}
std::string encodeAcknowledge(const AcknowledgeMessage& m) {
    return framed("ACK", [&](Encoder& e) {
        encode(e, m.protocolVersion);
        encodeLimits(e, m.limits);
    });
}
std::string encodeError(const ErrorMessage& m) {
    return framed("ERR", [&](Encoder& e) {
        encode(e, m.error);
        encode(e, m.reason);
    });
}

uint32_t decodeHello(std::string_view body, HelloMessage& m) {
    Decoder d(body.data(), body.size());
    decode(d, m.protocolVersion);
    decodeLimits(d, m.limits);
    decode(d, m.endpointUrl);
    if (!d.ok()) return status::BadDecodingError;
    // The endpoint URL length is checked only after the whole body decoded without error.
    return m.endpointUrl.size() <= kMaxEndpointUrlLength ? status::Good : status::BadTcpEndpointUrlInvalid;
}
bool decodeAcknowledge(std::string_view body, AcknowledgeMessage& m) {
    Decoder d(body.data(), body.size());
    decode(d, m.protocolVersion);
    decodeLimits(d, m.limits);
    return d.ok();
}
bool decodeError(std::string_view body, ErrorMessage& m) {
    Decoder d(body.data(), body.size());
    decode(d, m.error);
    decode(d, m.reason);
    return d.ok();
}

bool negotiateAsServer(const TransportLimits& own, const TransportLimits& hello,
                       TransportLimits& ack) {
    // The Hello is refused when either client buffer is below the minimum.
    if (hello.receiveBufferSize < kMinBufferSize || hello.sendBufferSize < kMinBufferSize)
        return false;
    // Each side's receive buffer is capped by the other's send buffer. For example, if own receive
    // is 65535 and the client sends 8192, the ack gets 8192.
    ack.receiveBufferSize = std::min(own.receiveBufferSize, hello.sendBufferSize);
    ack.sendBufferSize = std::min(own.sendBufferSize, hello.receiveBufferSize);
    // Message size and chunk count are taken from the server's own limits without regard to the
    // Hello.
    ack.maxMessageSize = own.maxMessageSize;
    ack.maxChunkCount = own.maxChunkCount;
    return true;
}

}  // namespace opcua
