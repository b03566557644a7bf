// Secure conversation: OpenSecureChannel / MSG / CloseSecureChannel chunks, their sequence
// numbers and request ids, and the splitting and joining of messages into chunks. What a
// security policy does to a chunk (sign, encrypt) sits behind SecurityPolicy, so a signing
// policy plugs in here without the services noticing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/transport.h"

namespace opcua {

inline constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kSecurityPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr const char* kSecurityPolicyAes128Sha256RsaOaep =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
inline constexpr const char* kSecurityPolicyAes256Sha256RsaPss =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";

class SecurityPolicy {
public:
    virtual ~SecurityPolicy() = default;
    virtual const std::string& uri() const = 0;
    // Bytes the policy adds after the body of each chunk (padding, signature).
    virtual size_t symmetricOverhead() const = 0;
    // Secures a chunk in place (header written, size field final); returns a status code.
    virtual uint32_t secureChunk(std::string& chunk, size_t securedFrom) = 0;
    // Checks and unwraps a received chunk; `body` is narrowed to the plain body.
    virtual uint32_t openChunk(std::string_view chunk, size_t securedFrom, std::string_view& body) = 0;
};

std::unique_ptr<SecurityPolicy> makeSecurityPolicyNone();

enum class MessageKind : uint8_t { Open, Message, Close };

struct ReceivedMessage {
    MessageKind kind = MessageKind::Message;
    uint32_t requestId = 0;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    std::string securityPolicyUri;  // Open only
    std::string body;               // type NodeId + structure
};

// One side of a secure channel over one connection. Not thread-safe: the owner of the
// connection drives it.
class SecureChannel {
public:
    explicit SecureChannel(std::unique_ptr<SecurityPolicy> policy);

    // `limits`: what we accept (receive*) and what the peer accepts (send*, peer max sizes).
    void setLimits(const TransportLimits& own, const TransportLimits& peer);

    // Takes one whole chunk (header included, size already checked against the receive
    // buffer). Sets `complete` once a message is whole. A non-Good result is fatal for the
    // connection.
    uint32_t receiveChunk(std::string_view chunk, ReceivedMessage& out, bool& complete);

    // Splits `body` into chunks of the peer's buffer size and appends them to `out`.
    // BadResponseTooLarge/BadRequestTooLarge when it would exceed the peer's limits.
    uint32_t sendMessage(MessageKind kind, uint32_t requestId, std::string_view body, std::string& out);

    // The largest message body the peer accepts (its message size and chunk count).
    size_t maxMessageBody() const;

    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    uint32_t previousTokenId = 0;  // still accepted while a renewal settles
    const TransportLimits& ownLimits() const { return own_; }

private:
    uint32_t checkSequence(uint32_t seq);
    // Body bytes one chunk to the peer carries behind a security header of that size.
    size_t bodyPerChunk(size_t securityHeaderSize) const;
    std::unique_ptr<SecurityPolicy> policy_;
    TransportLimits own_;
    TransportLimits peer_;
    uint32_t sendSequence_ = 1;
    uint32_t lastReceivedSequence_ = 0;
    bool sequenceStarted_ = false;
    // The message being joined (chunks of different messages are not interleaved).
    std::string partial_;
    uint32_t partialRequestId_ = 0;
    uint32_t partialChunks_ = 0;
    bool partialActive_ = false;
};

}  // namespace opcua
