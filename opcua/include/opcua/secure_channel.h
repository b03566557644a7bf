// Secure conversation: OpenSecureChannel / MSG / CloseSecureChannel chunks, their sequence
// numbers and request ids, and the splitting and joining of messages into chunks. What a
// security policy does to a chunk (sign, encrypt) sits behind SecurityPolicy, so a signing
// policy plugs in here without the services noticing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "opcua/generated_types.h"
#include "opcua/status_codes.h"
#include "opcua/transport.h"

namespace opcua {

inline constexpr const char* kSecurityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
inline constexpr const char* kSecurityPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
inline constexpr const char* kSecurityPolicyAes128Sha256RsaOaep =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes128_Sha256_RsaOaep";
inline constexpr const char* kSecurityPolicyAes256Sha256RsaPss =
    "http://opcfoundation.org/UA/SecurityPolicy#Aes256_Sha256_RsaPss";

// What a security policy does to one channel's chunks. The OpenSecureChannel chunks are
// secured with the certificates' keys (asymmetric: signed and, unless the policy is None,
// encrypted); the others with keys derived from both sides' nonces, per security token
// (symmetric: signed, and encrypted in mode SignAndEncrypt). Not thread-safe: the channel's
// owner drives it.
class SecurityPolicy {
public:
    virtual ~SecurityPolicy() = default;
    virtual const std::string& uri() const = 0;
    // The mode of the symmetric chunks; set once the OpenSecureChannel request tells it.
    virtual void setMode(MessageSecurityMode) {}
    virtual MessageSecurityMode mode() const { return MessageSecurityMode::None; }

    // Asymmetric security header: our certificate and the thumbprint of the peer's.
    virtual std::string localCertificate() const { return {}; }
    virtual std::string remoteThumbprint() const { return {}; }
    // The sender's certificate and receiver thumbprint of a received OpenSecureChannel; a
    // status (the thumbprint must name our certificate, the certificate must hold a usable key).
    virtual uint32_t setRemoteCertificate(std::string_view certificate, std::string_view receiverThumbprint) {
        (void)certificate;
        (void)receiverThumbprint;
        return status::Good;
    }
    virtual std::string remoteCertificate() const { return {}; }

    // Nonce bytes each side sends in OpenSecureChannel (0: none).
    virtual size_t nonceLength() const { return 0; }
    // Keys of security token `tokenId` from the nonces of the two sides. The few latest tokens
    // are kept, so that chunks secured with the previous one still open during a renewal.
    virtual uint32_t deriveKeys(uint32_t tokenId, std::string_view clientNonce, std::string_view serverNonce) {
        (void)tokenId;
        (void)clientNonce;
        (void)serverNonce;
        return status::Good;
    }

    // Body bytes that fit in a chunk of `chunkSize` bytes whose headers before the sequence
    // header take `headerSize`.
    virtual size_t bodyPerChunk(bool asymmetric, size_t chunkSize, size_t headerSize) const = 0;
    // Secures a chunk in place: `chunk` holds the headers and the body, `securedFrom` is where
    // the sequence header starts. Writes the final size into the message header.
    virtual uint32_t secureChunk(bool asymmetric, std::string& chunk, size_t securedFrom) = 0;
    // Checks and unwraps a received chunk; `plain` is narrowed to the sequence header and body
    // (in `chunk` or in `scratch`). Any failure: the chunk must be dropped.
    virtual uint32_t openChunk(bool asymmetric, std::string_view chunk, size_t securedFrom, std::string& scratch,
                               std::string_view& plain) = 0;
};

std::unique_ptr<SecurityPolicy> makeSecurityPolicyNone();
// The policy named by `uri` with our certificate and private key (DER), for the client side
// (`isClient`, with the server's certificate from its endpoint) or the server side; null when
// the URI names no policy we know or a key is unusable.
std::unique_ptr<SecurityPolicy> makeSecurityPolicy(const std::string& uri, const std::string& ownCertificate,
                                                   const std::string& ownPrivateKey, bool isClient,
                                                   const std::string& serverCertificate = {});

enum class MessageKind : uint8_t { Open, Message, Close };

struct ReceivedMessage {
    MessageKind kind = MessageKind::Message;
    uint32_t requestId = 0;
    uint32_t channelId = 0;
    uint32_t tokenId = 0;
    std::string securityPolicyUri;  // Open only
    std::string senderCertificate;  // Open only
    std::string body;               // type NodeId + structure
};

// One side of a secure channel over one connection. Not thread-safe: the owner of the
// connection drives it.
class SecureChannel {
public:
    explicit SecureChannel(std::unique_ptr<SecurityPolicy> policy);

    // Server side: makes the policy a first OpenSecureChannel names (null: not offered, the
    // channel is refused with BadSecurityPolicyRejected).
    std::function<std::unique_ptr<SecurityPolicy>(const std::string& uri)> policyFor;
    SecurityPolicy& policy() { return *policy_; }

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
    uint32_t previousTokenId = 0;  // still accepted until the peer uses tokenId
    // Token our MSG chunks carry: the client takes a new one at once, the server once the
    // client has used it.
    uint32_t sendTokenId = 0;
    const TransportLimits& ownLimits() const { return own_; }

private:
    uint32_t checkSequence(uint32_t seq);
    // Body bytes one chunk to the peer carries behind a security header of that size.
    size_t bodyPerChunk(bool asymmetric, size_t securityHeaderSize) const;
    std::unique_ptr<SecurityPolicy> policy_;
    std::string scratch_;  // a decrypted chunk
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
