// Signed and encrypted channels: the policies chunk by chunk without a network (tampering,
// replays, renewal), and our client against our server in every policy and mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "opcua/client.h"
#include "opcua/node_ids.h"
#include "opcua/pki.h"
#include "opcua/secure_channel.h"
#include "opcua/server.h"
#include "opcua/test_certificates.h"
#include "security_cases.h"
#include "temp_dir.h"
#include "test_app.h"

using namespace opcua;
using namespace opcua_test;
namespace fs = std::filesystem;

namespace {

const auto& kSecured = kSecuredModes;

// Copies each chunk into its own string, so a test can alter one and feed it again.
std::vector<std::string> chunksOf(const std::string& bytes) {
    std::vector<std::string> out;
    for (size_t pos = 0; pos < bytes.size();) {
        MessageHeader h;
        parseHeader(std::string_view(bytes).substr(pos), h);
        out.push_back(bytes.substr(pos, h.size));
        pos += h.size;
    }
    return out;
}

// A client and a server channel of one policy, opened with an OpenSecureChannel exchange.
struct SecuredPair {
    // Both channels start with the None policy; the constructor gives the client its secured
    // policy, while the server builds one through policyFor from the URI the Open names, capturing
    // s by reference, so s must outlive the pair.
    SecureChannel client{makeSecurityPolicyNone()};
    SecureChannel server{makeSecurityPolicyNone()};

    SecuredPair(const PolicyMode& pm, const TestCertificate& c, const TestCertificate& s) {
        auto clientPolicy = makeSecurityPolicy(pm.policy, c.certificate, c.privateKey, true, s.certificate);
        clientPolicy->setMode(pm.mode);
        client = SecureChannel(std::move(clientPolicy));
        server.policyFor = [&](const std::string& uri) {
            return makeSecurityPolicy(uri, s.certificate, s.privateKey, false);
        };
        TransportLimits l;
        l.receiveBufferSize = l.sendBufferSize = 8192;
        client.setLimits(l, l);
        server.setLimits(l, l);
    }

    // Open (or renew) with token `token`: an asymmetric round trip in both directions.
    void open(uint32_t token) {
        // Fixed nonces; the server nonce depends on the token, so each renewal derives different
        // keys.
        const std::string clientNonce(32, 'c'), serverNonce(32, static_cast<char>('s' + token));
        std::string wire;
        ASSERT_EQ(client.sendMessage(MessageKind::Open, 1, "open request", wire), status::Good);
        ReceivedMessage m;
        bool complete = false;
        ASSERT_EQ(server.receiveChunk(wire, m, complete), status::Good);
        ASSERT_TRUE(complete);
        EXPECT_EQ(m.body, "open request");
        // The server learns the client certificate from the Open itself.
        EXPECT_EQ(m.senderCertificate, client.policy().localCertificate());
        server.policy().setMode(client.policy().mode());
        ASSERT_EQ(server.policy().deriveKeys(token, clientNonce, serverNonce), status::Good);
        server.channelId = 7;
        // The token in use moves to previousTokenId so chunks under it still pass; sendTokenId is
        // only set on the first open, so after a renewal the server keeps replying under the old
        // token until the client switches.
        server.previousTokenId = server.tokenId;
        server.tokenId = token;
        if (!server.sendTokenId) server.sendTokenId = token;
        wire.clear();
        ASSERT_EQ(server.sendMessage(MessageKind::Open, 1, "open response", wire), status::Good);
        ASSERT_EQ(client.receiveChunk(wire, m, complete), status::Good);
        EXPECT_EQ(m.body, "open response");
        ASSERT_EQ(client.policy().deriveKeys(token, clientNonce, serverNonce), status::Good);
        client.channelId = 7;
        client.previousTokenId = client.tokenId;
        // The client sends under the new token at once.
        client.tokenId = client.sendTokenId = token;
    }
};

class Keys : public ::testing::Test {
protected:
    // Two RSA certificates made once for the whole suite, since key generation is slow, and
    // deleted after its last test.
    static void SetUpTestSuite() {
        clientCert = new TestCertificate(makeTestCertificate({.applicationUri = "urn:test:client"}));
        serverCert = new TestCertificate(makeTestCertificate({.applicationUri = "urn:test:server"}));
    }
    static void TearDownTestSuite() {
        delete clientCert;
        delete serverCert;
    }
    static TestCertificate* clientCert;
    static TestCertificate* serverCert;
};
TestCertificate* Keys::clientCert = nullptr;
TestCertificate* Keys::serverCert = nullptr;

TEST_F(Keys, messagesPassEveryPolicyAndModeAndTamperingOrReplayIsRefused) {
    std::string body(20000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 13);
    for (const auto& pm : kSecured) {
        SCOPED_TRACE(describe(pm));
        SecuredPair p(pm, *clientCert, *serverCert);
        p.open(1);
        std::string wire;
        ASSERT_EQ(p.client.sendMessage(MessageKind::Message, 2, body, wire), status::Good);
        auto chunks = chunksOf(wire);
        // 20000 bytes plus security overhead take three 8192-byte chunks in every policy and mode.
        ASSERT_EQ(chunks.size(), 3u);
        for (const auto& c : chunks) EXPECT_LE(c.size(), 8192u);
        if (pm.mode == MessageSecurityMode::SignAndEncrypt) {
            // Any 64 body bytes in clear on the wire would mean the body was not encrypted.
            EXPECT_EQ(wire.find(body.substr(100, 64)), std::string::npos) << "body readable on the wire";
        }
        ReceivedMessage m;
        bool complete = false;
        for (const auto& c : chunks) ASSERT_EQ(p.server.receiveChunk(c, m, complete), status::Good);
        ASSERT_TRUE(complete);
        EXPECT_EQ(m.body, body);

        // The same chunk again: its sequence number is spent.
        EXPECT_EQ(p.server.receiveChunk(chunks[2], m, complete), status::BadSequenceNumberInvalid);

        wire.clear();
        ASSERT_EQ(p.client.sendMessage(MessageKind::Message, 3, "short", wire), status::Good);
        // Flipping one bit in the signature or in the body must fail the security check.
        for (size_t at : {wire.size() - 1, size_t{30}}) {  // signature, body
            std::string tampered = wire;
            tampered[at] ^= 0x01;
            SCOPED_TRACE(at);
            EXPECT_EQ(p.server.receiveChunk(tampered, m, complete), status::BadSecurityChecksFailed);
        }
        // A message skipped: the next one's sequence number leaves a gap.
        wire.clear();
        ASSERT_EQ(p.client.sendMessage(MessageKind::Message, 4, "after a gap", wire), status::Good);
        EXPECT_EQ(p.server.receiveChunk(wire, m, complete), status::BadSequenceNumberInvalid);
    }
}

TEST_F(Keys, renewalKeepsTheOldTokenUntilTheClientUsesTheNewOne) {
    // SignAndEncrypt with Basic256Sha256 and with Aes256Sha256RsaPss.
    for (const auto& pm : {kSecured[1], kSecured[5]}) {
        SCOPED_TRACE(describe(pm));
        SecuredPair p(pm, *clientCert, *serverCert);
        p.open(1);
        // Renewal: new server nonce and token 2, while both sides keep token 1 as previous.
        p.open(2);
        ReceivedMessage m;
        bool complete = false;
        // Until the client uses the new token the server answers with the old one.
        EXPECT_EQ(p.server.sendTokenId, 1u);
        std::string wire;
        ASSERT_EQ(p.server.sendMessage(MessageKind::Message, 2, "reply", wire), status::Good);
        // The client still accepts a reply under token 1.
        ASSERT_EQ(p.client.receiveChunk(wire, m, complete), status::Good);
        wire.clear();
        ASSERT_EQ(p.client.sendMessage(MessageKind::Message, 3, "new token", wire), status::Good);
        // The first message the client sends under token 2 moves the server's replies to 2 and
        // retires token 1.
        ASSERT_EQ(p.server.receiveChunk(wire, m, complete), status::Good);
        EXPECT_EQ(p.server.sendTokenId, 2u);
        EXPECT_EQ(p.server.previousTokenId, 0u);  // the old token is done
    }
}

TEST_F(Keys, anOpenNamingAnotherReceiverOrAnUnofferedPolicyIsRefused) {
    const TestCertificate other = makeTestCertificate({.applicationUri = "urn:test:other"});
    // The client encrypts its Open for other, but this server holds serverCert's key, so it cannot
    // accept the Open.
    SecuredPair p(kSecured[1], *clientCert, other);  // the client thinks the server is `other`
    std::string wire;
    ASSERT_EQ(p.client.sendMessage(MessageKind::Open, 1, "open", wire), status::Good);
    ReceivedMessage m;
    bool complete = false;
    SecureChannel server{makeSecurityPolicyNone()};
    server.policyFor = [&](const std::string& uri) {
        return makeSecurityPolicy(uri, serverCert->certificate, serverCert->privateKey, false);
    };
    EXPECT_EQ(server.receiveChunk(wire, m, complete), status::BadCertificateInvalid);
    // A client key shorter than these policies allow.
    const TestCertificate weak = makeTestCertificate({.applicationUri = "urn:test:weak", .keyBits = 1024});
    SecuredPair shortKey(kSecured[1], weak, *serverCert);
    wire.clear();
    ASSERT_EQ(shortKey.client.sendMessage(MessageKind::Open, 1, "open", wire), status::Good);
    EXPECT_EQ(shortKey.server.receiveChunk(wire, m, complete), status::BadCertificatePolicyCheckFailed);
    SecureChannel refusing{makeSecurityPolicyNone()};
    // A server that offers no policy for the URI in the Open.
    refusing.policyFor = [](const std::string&) { return nullptr; };
    EXPECT_EQ(refusing.receiveChunk(wire, m, complete), status::BadSecurityPolicyRejected);
}

// Our client against our server over TCP, each with its PKI folder trusting the other.
class SecuredServerClient : public Keys {
protected:
    void SetUp() override {
        std::string error;
        // The client's own certificate is made in dir/client and copied into the server's trusted
        // folder, so the server trusts every secured connect.
        CertificateStore clientStore((dir.path() / "client").string());
        ASSERT_EQ(clientStore.loadOrCreateOwn("urn:opcprobe", "localhost", error), status::Good) << error;
        clientConfig.pkiDir = clientStore.root();
        serverConfig = testServerConfig();
        serverConfig.pkiDir = (dir.path() / "server").string();
        // One default entry plus the six secured pairs, which gives the seven endpoints the first
        // test counts.
        serverConfig.security = {{}};
        for (const auto& pm : kSecured) serverConfig.security.push_back({pm.policy, pm.mode});
        clientCertificate = clientStore.ownCertificate();
        writeTestFile(dir.path() / "server/trusted/certs/client.der", clientCertificate);
    }
    void startServer() {
        // Separate from SetUp so a test can change serverConfig first; the server certificate
        // comes from GetEndpoints and is written into the client's trusted folder.
        server = std::make_unique<Server>(serverConfig);
        server->setAppNamespace(&app);
        server->addVariable(NodeId(1, "Value"), "Value", NodeId(0, ids::ObjectsFolder),
                            DataValue{Variant::of<double>(1.5), {}, {}, {}, 0, 0}, kAccessRead | kAccessWrite);
        ASSERT_EQ(server->start(), status::Good);
        url = "opc.tcp://127.0.0.1:" + std::to_string(server->port());
        std::vector<EndpointDescription> eps;
        ASSERT_EQ(Client::getEndpoints(url, eps), status::Good);
        ASSERT_FALSE(eps.empty());
        writeTestFile(dir.path() / "client/trusted/certs/server.der", eps[0].serverCertificate.data);
    }
    void TearDown() override {
        // Stops the server only when startServer created one.
        if (server) server->stop();
    }
    TempDir dir;
    ServerConfig serverConfig;
    ClientConfig clientConfig;
    TestApp app;
    std::unique_ptr<Server> server;
    std::string url;
    std::string clientCertificate;
};

TEST_F(SecuredServerClient, everyPolicyAndModeReadsWritesAndChecksThePassword) {
    startServer();
    std::vector<EndpointDescription> eps;
    ASSERT_EQ(Client::getEndpoints(url, eps), status::Good);
    ASSERT_EQ(eps.size(), 7u);
    for (const auto& e : eps) {
        EXPECT_FALSE(e.serverCertificate.data.empty());
        // Each UserName token must name a policy other than None, whatever the endpoint's own
        // mode.
        for (const auto& t : e.userIdentityTokens) {
            if (t.tokenType == UserTokenType::UserName) {
                EXPECT_NE(t.securityPolicyUri, kSecurityPolicyNone);
            }
        }
    }
    std::vector<PolicyMode> all(std::begin(kSecured), std::end(kSecured));
    // None is tried first, then the six secured pairs.
    all.insert(all.begin(), PolicyMode{kSecurityPolicyNone, MessageSecurityMode::None});
    for (const auto& pm : all) {
        SCOPED_TRACE(describe(pm));
        ClientConfig cc = clientConfig;
        cc.securityPolicyUri = pm.policy;
        cc.securityMode = pm.mode;
        Client client(cc);
        // The wrong password is refused before the right one connects.
        EXPECT_EQ(client.connect(url, "s", "operator", "wrong"), status::BadUserAccessDenied);
        ASSERT_EQ(client.connect(url, "s", "operator", "secret"), status::Good);
        if (pm.mode != MessageSecurityMode::None) {  // activation without proof of the client's key
            ActivateSessionRequest as;
            ActivateSessionResponse asr;
            // A signature of 256 x bytes cannot prove the client key, so ActivateSession is
            // refused.
            as.clientSignature.signature = ByteString{std::string(256, 'x')};
            EXPECT_EQ(client.call(as, asr), status::BadApplicationSignatureInvalid);
        }
        ASSERT_EQ(client.write(NodeId(1, "Value"), Variant::of<double>(2.5)), status::Good);
        DataValue dv;
        ASSERT_EQ(client.readValue(NodeId(1, "Value"), dv), status::Good);
        // get yields nothing for a non-double value, in which case 0 fails the comparison.
        EXPECT_EQ(dv.value.get<double>() ? *dv.value.get<double>() : 0, 2.5);
        client.disconnect();
    }
}

TEST_F(SecuredServerClient, aSecuredChannelIsRenewedWithNewKeysBeforeItsLifetimeEnds) {
    serverConfig.limits.minChannelLifetimeMs = 1000;
    startServer();
    ClientConfig cc = clientConfig;
    cc.securityPolicyUri = kSecurityPolicyAes256Sha256RsaPss;
    cc.securityMode = MessageSecurityMode::SignAndEncrypt;
    cc.channelLifetimeMs = 1000;  // renewed after 750 ms; the server drops it after 1250 ms
    Client renewing(cc);
    ASSERT_EQ(renewing.connect(url, "renew"), status::Good);
    DataValue dv;
    // Six reads 500 ms apart span 3000 ms, more than twice the 1250 ms drop point, so every read
    // passing means the channel was renewed repeatedly.
    for (int i = 0; i < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(renewing.readValue(NodeId(0, ids::Server_ServerStatus_CurrentTime), dv), status::Good)
            << "after " << (i + 1) * 500 << " ms";
    }
    EXPECT_TRUE(renewing.isConnected());
}

TEST_F(SecuredServerClient, untrustedPeersAndUnofferedModesAreRefused) {
    // Only Basic256Sha256 with SignAndEncrypt is offered.
    serverConfig.security = {{kSecurityPolicyBasic256Sha256, MessageSecurityMode::SignAndEncrypt}};
    startServer();
    ClientConfig cc = clientConfig;
    cc.securityPolicyUri = kSecurityPolicyBasic256Sha256;
    cc.securityMode = MessageSecurityMode::Sign;
    Client client(cc);
    EXPECT_EQ(client.connect(url, "s"), status::BadSecurityPolicyRejected);  // no such endpoint
    cc.securityPolicyUri = kSecurityPolicyNone;
    cc.securityMode = MessageSecurityMode::None;
    EXPECT_NE(Client(cc).connect(url, "s"), status::Good);  // None not offered
    // The server no longer trusts the client: refused, and the certificate kept for the operator.
    fs::remove_all(dir.path() / "server/trusted/certs");
    cc.securityPolicyUri = kSecurityPolicyBasic256Sha256;
    cc.securityMode = MessageSecurityMode::SignAndEncrypt;
    EXPECT_EQ(Client(cc).connect(url, "s"), status::BadCertificateUntrusted);
    EXPECT_FALSE(fs::is_empty(dir.path() / "server/rejected/certs"));
    // Nor does the client trust the server.
    writeTestFile(dir.path() / "server/trusted/certs/client.der", clientCertificate);
    ASSERT_EQ(Client(cc).connect(url, "s"), status::Good);
    fs::remove_all(dir.path() / "client/trusted/certs");
    EXPECT_EQ(Client(cc).connect(url, "s"), status::BadCertificateUntrusted);
}

}  // namespace
