// Chunking, sequence numbers, tokens and limits of the secure channel, without a network.
#include <gtest/gtest.h>

#include "opcua/binary.h"
#include "opcua/secure_channel.h"

using namespace opcua;

namespace {

// Two channels of the None policy with the same limits, channel id and token, so receiver accepts
// what sender sends; limits of 0 mean no limit, as the unlimited cases below show.
struct Pair {
    SecureChannel sender{makeSecurityPolicyNone()};
    SecureChannel receiver{makeSecurityPolicyNone()};
    explicit Pair(uint32_t chunkSize = 8192, uint32_t maxChunks = 0, uint32_t maxMessage = 0) {
        TransportLimits l;
        l.receiveBufferSize = l.sendBufferSize = chunkSize;
        l.maxChunkCount = maxChunks;
        l.maxMessageSize = maxMessage;
        sender.setLimits(l, l);
        receiver.setLimits(l, l);
        sender.channelId = receiver.channelId = 5;
        sender.tokenId = receiver.tokenId = sender.sendTokenId = 9;
    }
};

// Splits a wire buffer at the size field of each chunk header; the views point into bytes, which
// must outlive them.
std::vector<std::string_view> chunksOf(const std::string& bytes) {
    std::vector<std::string_view> out;
    for (size_t pos = 0; pos < bytes.size();) {
        MessageHeader h;
        parseHeader(std::string_view(bytes).substr(pos), h);
        out.push_back(std::string_view(bytes).substr(pos, h.size));
        pos += h.size;
    }
    return out;
}

TEST(SecureChannel, splitsAtThePeersBufferSizeAndJoinsBack) {
    Pair p;
    std::string body(50000, '\0');
    // Each byte depends on its position, so chunks joined out of order or with a gap would differ
    // from body.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    std::string wire;
    ASSERT_EQ(p.sender.sendMessage(MessageKind::Message, 42, body, wire), status::Good);
    auto chunks = chunksOf(wire);
    // 8168 body bytes fit per chunk: six chunks carry 49008 bytes and the remaining 992 need a
    // seventh.
    ASSERT_EQ(chunks.size(), 7u);  // 8192 - 24 header bytes per chunk
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_LE(chunks[i].size(), 8192u);
        // Byte 3 is the chunk type: C for an intermediate chunk, F for the final one.
        EXPECT_EQ(chunks[i][3], i + 1 == chunks.size() ? 'F' : 'C');
    }
    ReceivedMessage m;
    bool complete = false;
    for (auto c : chunks) ASSERT_EQ(p.receiver.receiveChunk(c, m, complete), status::Good);
    ASSERT_TRUE(complete);
    EXPECT_EQ(m.requestId, 42u);
    EXPECT_EQ(m.body, body);
}

TEST(SecureChannel, refusesWhatBreaksTheRules) {
    struct Case {
        const char* what;
        uint32_t expected;
        std::function<void(Pair&, std::vector<std::string>&)> tamper;
    } cases[] = {
        {"a repeated sequence number", status::BadSequenceNumberInvalid,
         [](Pair&, std::vector<std::string>& c) { c.push_back(c[0]); }},
        {"an unknown token", status::BadSecureChannelTokenUnknown,
         [](Pair& p, std::vector<std::string>&) { p.receiver.tokenId = 10; }},
        {"another channel id", status::BadSecureChannelIdInvalid,
         [](Pair& p, std::vector<std::string>&) { p.receiver.channelId = 6; }},
        {"an unknown message type", status::BadTcpMessageTypeInvalid,
         [](Pair&, std::vector<std::string>& c) { c[0][0] = 'X'; }},
        {"a size field that disagrees", status::BadTcpMessageTypeInvalid,
         [](Pair&, std::vector<std::string>& c) { c[0].pop_back(); }},
    };
    // Each case sends a one-chunk hello, then alters the chunks or the receiver's state; pop_back
    // shortens the chunk so it no longer matches its size field.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        Pair p;
        std::string wire;
        ASSERT_EQ(p.sender.sendMessage(MessageKind::Message, 1, "hello", wire), status::Good);
        std::vector<std::string> chunks{wire};
        tc.tamper(p, chunks);
        ReceivedMessage m;
        bool complete = false;
        uint32_t rc = status::Good;
        for (auto& c : chunks)
            if (rc == status::Good) rc = p.receiver.receiveChunk(c, m, complete);
        EXPECT_EQ(rc, tc.expected);
    }
}

TEST(SecureChannel, messagesBeyondTheChunkCountOrSizeAreRefusedBothWays) {
    // At most two chunks: 20000 bytes need three of 8168, so the sender refuses with
    // BadResponseTooLarge and a receiver with the same limit refuses a three-chunk message with
    // BadRequestTooLarge.
    Pair p(8192, 2, 0);
    std::string wire;
    EXPECT_EQ(p.sender.sendMessage(MessageKind::Message, 1, std::string(20000, 'x'), wire), status::BadResponseTooLarge);
    Pair unlimitedSender(8192, 0, 0);
    ASSERT_EQ(unlimitedSender.sender.sendMessage(MessageKind::Message, 1, std::string(20000, 'x'), wire), status::Good);
    ReceivedMessage m;
    bool complete = false;
    uint32_t rc = status::Good;
    for (auto c : chunksOf(wire))
        if (rc == status::Good) rc = p.receiver.receiveChunk(c, m, complete);
    EXPECT_EQ(rc, status::BadRequestTooLarge);
    // No chunk limit but a 10000-byte message limit, which 20000 bytes exceed.
    Pair bySize(8192, 0, 10000);
    rc = status::Good;
    for (auto c : chunksOf(wire))
        if (rc == status::Good) rc = bySize.receiver.receiveChunk(c, m, complete);
    EXPECT_EQ(rc, status::BadRequestTooLarge);
}

TEST(SecureChannel, anAbortChunkDropsThePartialMessage) {
    Pair p;
    std::string wire;
    ASSERT_EQ(p.sender.sendMessage(MessageKind::Message, 3, std::string(10000, 'a'), wire), status::Good);
    auto chunks = chunksOf(wire);
    ASSERT_EQ(chunks.size(), 2u);
    std::string abort(chunks[1]);  // the sender gives up instead of sending the last chunk
    // The abort reuses the second chunk's sequence number, so the next message follows without a
    // gap.
    abort[3] = 'A';
    ReceivedMessage m;
    bool complete = false;
    ASSERT_EQ(p.receiver.receiveChunk(chunks[0], m, complete), status::Good);
    // The abort is accepted rather than treated as an error, and the half-built message is
    // dropped.
    ASSERT_EQ(p.receiver.receiveChunk(abort, m, complete), status::Good);
    EXPECT_FALSE(complete);
    std::string next;
    ASSERT_EQ(p.sender.sendMessage(MessageKind::Message, 4, "after", next), status::Good);
    ASSERT_EQ(p.receiver.receiveChunk(next, m, complete), status::Good);
    ASSERT_TRUE(complete);
    EXPECT_EQ(m.body, "after");
    EXPECT_EQ(m.requestId, 4u);
}

TEST(SecureChannel, openCarriesThePolicyAndOnlyNoneIsAccepted) {
    Pair p;
    std::string wire;
    ASSERT_EQ(p.sender.sendMessage(MessageKind::Open, 1, "body", wire), status::Good);
    ReceivedMessage m;
    bool complete = false;
    ASSERT_EQ(p.receiver.receiveChunk(wire, m, complete), status::Good);
    EXPECT_EQ(m.kind, MessageKind::Open);
    EXPECT_EQ(m.securityPolicyUri, kSecurityPolicyNone);
    std::string big;
    // 9000 bytes cannot fit in one 8192-byte chunk.
    EXPECT_NE(p.sender.sendMessage(MessageKind::Open, 2, std::string(9000, 'x'), big), status::Good)
        << "an Open must fit in one chunk";
}

TEST(Transport, helloNegotiationBoundsBothSidesAndRefusesTinyBuffers) {
    TransportLimits own;
    own.receiveBufferSize = 65535;
    own.sendBufferSize = 65535;
    TransportLimits hello;
    hello.receiveBufferSize = 16384;
    hello.sendBufferSize = 32768;
    TransportLimits ack;
    // Each side sends at most what the other can receive: receive 32768 is the hello's send size
    // and send 16384 the hello's receive size, both below the server's own 65535.
    ASSERT_TRUE(negotiateAsServer(own, hello, ack));
    EXPECT_EQ(ack.receiveBufferSize, 32768u);
    EXPECT_EQ(ack.sendBufferSize, 16384u);
    hello.receiveBufferSize = 1000;
    // A client receive buffer of 1000 bytes is refused outright.
    EXPECT_FALSE(negotiateAsServer(own, hello, ack));
    HelloMessage h;
    h.endpointUrl = "opc.tcp://x:4840";
    std::string bytes = encodeHello(h);
    HelloMessage back;
    // decodeHello takes the body after the 8-byte header, whose first four bytes are HEL plus F.
    ASSERT_EQ(decodeHello(std::string_view(bytes).substr(8), back), status::Good);
    EXPECT_EQ(back.endpointUrl, h.endpointUrl);
    EXPECT_EQ(bytes.substr(0, 4), "HELF");
}

}  // namespace
