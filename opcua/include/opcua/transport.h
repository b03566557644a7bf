// UA-TCP: message headers, Hello / Acknowledge / Error, and the limits both sides negotiate.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace opcua {

inline constexpr uint32_t kMinBufferSize = 8192;
inline constexpr size_t kMessageHeaderSize = 8;

// Sizes one side announces: how large a chunk it takes and sends, how large a message and how
// many chunks it takes (0 = no limit).
struct TransportLimits {
    uint32_t receiveBufferSize = 65535;
    uint32_t sendBufferSize = 65535;
    uint32_t maxMessageSize = 16 * 1024 * 1024;
    uint32_t maxChunkCount = 512;
};

// The longest EndpointUrl a Hello may carry.
inline constexpr size_t kMaxEndpointUrlLength = 4096;

struct HelloMessage {
    uint32_t protocolVersion = 0;
    TransportLimits limits;
    std::string endpointUrl;
};

struct AcknowledgeMessage {
    uint32_t protocolVersion = 0;
    TransportLimits limits;
};

struct ErrorMessage {
    uint32_t error = 0;
    std::string reason;
};

// One message or chunk header: three letters, the chunk type ('F', 'C', 'A') and the size.
struct MessageHeader {
    char type[3] = {};
    char chunkType = 'F';
    uint32_t size = 0;
    bool is(const char* t) const { return type[0] == t[0] && type[1] == t[1] && type[2] == t[2]; }
};

bool parseHeader(std::string_view bytes, MessageHeader& out);
void appendHeader(std::string& out, const char* type, char chunkType, uint32_t size);
// Patches the size field of a header written at `at`.
void patchSize(std::string& out, size_t at);

std::string encodeHello(const HelloMessage& m);
std::string encodeAcknowledge(const AcknowledgeMessage& m);
std::string encodeError(const ErrorMessage& m);
// Bodies after the 8-byte header; false when malformed.
// A Hello: Good, BadTcpEndpointUrlInvalid (URL too long) or BadDecodingError.
uint32_t decodeHello(std::string_view body, HelloMessage& m);
bool decodeAcknowledge(std::string_view body, AcknowledgeMessage& m);
bool decodeError(std::string_view body, ErrorMessage& m);

// What a server answers to a Hello: its own receive limits, bounded by the client's send size,
// and its send size bounded by the client's receive size. Buffers below 8192 are refused (false).
bool negotiateAsServer(const TransportLimits& own, const TransportLimits& hello,
                       TransportLimits& ack);

}  // namespace opcua
