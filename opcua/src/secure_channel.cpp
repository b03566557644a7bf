// Secure conversation chunks (security policy None built in).
#include "opcua/secure_channel.h"

#include <algorithm>
#include <cstdint>

#include "opcua/binary.h"

namespace opcua {

namespace {
class SecurityPolicyNone final : public SecurityPolicy {
public:
    const std::string& uri() const override { return uri_; }
    size_t bodyPerChunk(bool, size_t chunkSize, size_t headerSize) const override {
        // The chunk size less its headers and the 8-byte sequence header: 8192 - 16 - 8 = 8168
        // body bytes, with nothing reserved for signature or padding.
        return chunkSize - headerSize - 8;
    }
    uint32_t secureChunk(bool, std::string&, size_t) override { return status::Good; }
    uint32_t openChunk(bool, std::string_view chunk, size_t securedFrom, std::string&,
                       std::string_view& plain) override {
        // The result is a view into the chunk itself, so scratch space is not touched.
        plain = chunk.substr(securedFrom);
        return status::Good;
    }

private:
    std::string uri_ = kSecurityPolicyNone;
};

// The three-letter message type written into each outgoing chunk header.
const char* typeOf(MessageKind k) {
    return k == MessageKind::Open ? "OPN" : k == MessageKind::Close ? "CLO" : "MSG";
}
}  // namespace

std::unique_ptr<SecurityPolicy> makeSecurityPolicyNone() {
    return std::make_unique<SecurityPolicyNone>();
}

SecureChannel::SecureChannel(std::unique_ptr<SecurityPolicy> policy) : policy_(std::move(policy)) {}

// `own` bounds what is received (chunk count, message size); `peer` bounds what is sent and sets
// the outgoing chunk size.
void SecureChannel::setLimits(const TransportLimits& own, const TransportLimits& peer) {
    own_ = own;
    peer_ = peer;
}

// The first number after a start is accepted as it is; after that, each must be the last plus one
// unless the wrap below applies.
uint32_t SecureChannel::checkSequence(uint32_t seq) {
    // After 4294966271 the sender may wrap around to a number below 1024.
    if (sequenceStarted_) {
        bool next = seq == lastReceivedSequence_ + 1;
        bool wrapped = lastReceivedSequence_ > 4294966271u && seq < 1024;
        if (!next && !wrapped) return status::BadSequenceNumberInvalid;
    }
    sequenceStarted_ = true;
    lastReceivedSequence_ = seq;
    return status::Good;
}

uint32_t SecureChannel::receiveChunk(std::string_view chunk, ReceivedMessage& out, bool& complete) {
    complete = false;
    MessageHeader h;
    // The declared size must match the chunk exactly, so callers pass one whole chunk at a time.
    if (!parseHeader(chunk, h) || h.size != chunk.size()) return status::BadTcpMessageTypeInvalid;
    MessageKind kind;
    if (h.is("OPN")) kind = MessageKind::Open;
    else if (h.is("MSG")) kind = MessageKind::Message;
    else if (h.is("CLO")) kind = MessageKind::Close;
    else return status::BadTcpMessageTypeInvalid;
    if (h.chunkType != 'F' && h.chunkType != 'C' && h.chunkType != 'A')
        return status::BadTcpMessageTypeInvalid;
    // Open and Close must be a single final chunk; only MSG may be split over several chunks or
    // aborted.
    if (kind != MessageKind::Message && h.chunkType != 'F') return status::BadTcpMessageTypeInvalid;

    // Past the 8-byte header come the channel id and then the security header: policy URI,
    // certificate and thumbprint for Open, a token id otherwise.
    Decoder d(chunk.data() + 8, chunk.size() - 8);
    uint32_t chan = d.fixed<uint32_t>();
    uint32_t token = 0;
    std::string policyUri;
    ByteString cert, thumb;
    if (kind == MessageKind::Open) {
        decode(d, policyUri);
        decode(d, cert);
        decode(d, thumb);
        if (d.ok() && policyUri != policy_->uri()) {
            // Only the first OpenSecureChannel chooses; a renewal keeps the channel's policy.
            std::unique_ptr<SecurityPolicy> chosen;
            if (channelId == 0 && policyFor) chosen = policyFor(policyUri);
            if (!chosen) return status::BadSecurityPolicyRejected;
            policy_ = std::move(chosen);
        }
        if (d.ok()) {
            uint32_t rc = policy_->setRemoteCertificate(cert.data, thumb.data);
            if (rc != status::Good) return rc;
        }
    } else {
        token = d.fixed<uint32_t>();
        // The previous token stays valid until the peer first uses the new one; zero means there
        // is none.
        const bool knownToken = token == tokenId || (previousTokenId != 0 && token == previousTokenId);
        // On a decoder error this check is skipped, and the chunk ends as BadDecodingError below.
        if (d.ok() && (chan != channelId || !knownToken))
            return chan != channelId ? status::BadSecureChannelIdInvalid
                                     : status::BadSecureChannelTokenUnknown;
    }
    if (!d.ok()) return status::BadDecodingError;
    std::string_view secured;
    // The secured part starts right after the security header; the policy checks it, possibly
    // decrypting into scratch_, and returns a view of the plain sequence header and body.
    uint32_t rc = policy_->openChunk(kind == MessageKind::Open, chunk, 8 + d.position(), scratch_, secured);
    if (rc != status::Good) return rc;
    Decoder s(secured.data(), secured.size());
    uint32_t seq = s.fixed<uint32_t>();
    uint32_t requestId = s.fixed<uint32_t>();
    if (!s.ok()) return status::BadDecodingError;
    // A new sequence may start with the first OpenSecureChannel; a renewal continues it.
    if (kind == MessageKind::Open && channelId == 0) sequenceStarted_ = false;
    if ((rc = checkSequence(seq)) != status::Good) return rc;
    if (kind != MessageKind::Open && token == tokenId && previousTokenId) {
        previousTokenId = 0;  // the peer has moved to the new token: the old one is done
        // Written only when it changes (the server's case): a client's senders read it meanwhile.
        if (sendTokenId != tokenId) sendTokenId = tokenId;
    }
    // Skips the sequence number and request id, 4 bytes each.
    std::string_view body = secured.substr(8);

    // An abort chunk has already had its sequence number checked and recorded above.
    if (h.chunkType == 'A') {  // the sender gave up on this message
        partialActive_ = false;
        partial_.clear();
        return status::Good;
    }
    // Chunks of different requests may not interleave while one message is still pending.
    if (partialActive_ && requestId != partialRequestId_) return status::BadTcpMessageTypeInvalid;
    if (!partialActive_) {
        partial_.clear();
        partialChunks_ = 0;
        partialRequestId_ = requestId;
        partialActive_ = true;
    }
    ++partialChunks_;
    // Zero in either limit means no limit; going over one drops the whole pending message.
    if ((own_.maxChunkCount && partialChunks_ > own_.maxChunkCount) ||
        (own_.maxMessageSize && partial_.size() + body.size() > own_.maxMessageSize)) {
        partialActive_ = false;
        partial_.clear();
        return status::BadRequestTooLarge;
    }
    partial_.append(body);
    if (h.chunkType == 'C') return status::Good;

    partialActive_ = false;
    out.kind = kind;
    out.requestId = requestId;
    out.channelId = chan;
    out.tokenId = token;
    // Policy URI and certificate are filled only for Open; for the other kinds they are empty.
    out.securityPolicyUri = std::move(policyUri);
    out.senderCertificate = std::move(cert.data);
    // The swap hands over the assembled body without copying; the clear then drops what out.body
    // held before.
    out.body.swap(partial_);
    partial_.clear();
    complete = true;
    return status::Good;
}

size_t SecureChannel::bodyPerChunk(bool asymmetric, size_t securityHeaderSize) const {
    // The peer's receive buffer is the chunk size, raised to at least kMinBufferSize; 12 is the
    // 8-byte message header plus the 4-byte channel id.
    const size_t chunkSize = std::max<size_t>(peer_.receiveBufferSize, kMinBufferSize);
    return policy_->bodyPerChunk(asymmetric, chunkSize, 12 + securityHeaderSize);
}

size_t SecureChannel::maxMessageBody() const {
    const size_t perChunk = bodyPerChunk(false, sizeof tokenId);  // a message's header: the token id
    // With None and an 8192-byte buffer there are 8168 bytes per chunk, so a limit of 4 chunks
    // gives 32672 bytes, which a nonzero maxMessageSize can lower further.
    size_t limit = peer_.maxChunkCount ? peer_.maxChunkCount * perChunk : SIZE_MAX;
    if (peer_.maxMessageSize) limit = std::min<size_t>(limit, peer_.maxMessageSize);
    return limit;
}

uint32_t SecureChannel::sendMessage(MessageKind kind, uint32_t requestId, std::string_view body,
                                    std::string& out) {
    std::string security;  // the header between the channel id and the sequence header
    {
        Encoder e(security);
        if (kind == MessageKind::Open) {
            encode(e, policy_->uri());
            encode(e, ByteString{policy_->localCertificate()});
            encode(e, ByteString{policy_->remoteThumbprint()});
        } else {
            encode(e, sendTokenId);
        }
    }
    const bool asymmetric = kind == MessageKind::Open;
    // Message header and channel id (12), the security header, then the 8-byte sequence header.
    size_t headerSize = 12 + security.size() + 8;
    size_t perChunk = bodyPerChunk(asymmetric, security.size());
    if (perChunk == 0) return status::BadEncodingLimitsExceeded;
    // Rounds up, and is never below one, so an empty body still goes out as one final chunk; 20000
    // bytes at 8168 per chunk give chunks of 8168, 8168 and 3664.
    size_t chunks = std::max<size_t>(1, (body.size() + perChunk - 1) / perChunk);
    // Open and Close must fit in one chunk, which is also what receiveChunk accepts.
    if (kind != MessageKind::Message && chunks > 1) return status::BadEncodingLimitsExceeded;
    if ((peer_.maxMessageSize && body.size() > peer_.maxMessageSize) ||
        (peer_.maxChunkCount && chunks > peer_.maxChunkCount))
        return status::BadResponseTooLarge;
    out.reserve(out.size() + body.size() + chunks * headerSize);
    for (size_t i = 0; i < chunks; ++i) {
        size_t at = out.size();
        std::string_view part = body.substr(i * perChunk, perChunk);
        // The size is written as 0 and patched once all of the chunk's bytes are in place.
        appendHeader(out, typeOf(kind), i + 1 == chunks ? 'F' : 'C', 0);
        out.append(reinterpret_cast<const char*>(&channelId), 4);
        out.append(security);
        uint32_t seq = sendSequence_;
        // From 4294966271 upward the next number sent starts again at 1.
        sendSequence_ = sendSequence_ >= 4294966271u ? 1 : sendSequence_ + 1;
        out.append(reinterpret_cast<const char*>(&seq), 4);
        out.append(reinterpret_cast<const char*>(&requestId), 4);
        out.append(part);
        patchSize(out, at);
        // The policy gets the finished chunk and the offset of its sequence header, and its result
        // replaces the plain chunk from `at` to the end.
        if (policy_->uri() != kSecurityPolicyNone) {  // a securing policy works on its own copy
            std::string chunk = out.substr(at);
            uint32_t rc = policy_->secureChunk(asymmetric, chunk, 12 + security.size());
            if (rc != status::Good) return rc;
            out.replace(at, std::string::npos, chunk);
        }
    }
    return status::Good;
}

}  // namespace opcua
