// Secured chunks under arbitrary bytes: the asymmetric header (policy, sender certificate,
// receiver thumbprint), RSA decryption and signature checks of OpenSecureChannel, and the
// symmetric decrypting path with its padding. Keys are made once at start-up. The first byte
// picks the case: raw chunks straight to the server's channel, or a body secured by a real
// client channel and then altered at one place, so that the checks past the signature run too.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "opcua/pki.h"
#include "opcua/secure_channel.h"

using namespace opcua;

namespace {

struct Keys {
    std::string clientKey, clientCert, serverKey, serverCert;
    Keys() {
        CertificateRequest r;
        r.commonName = "fuzz";
        r.applicationUri = "urn:fuzz";
        r.notBefore = time(nullptr) - 3600;
        r.notAfter = r.notBefore + 365 * 24 * 3600;
        clientKey = makeRsaPrivateKey(2048);
        clientCert = makeCertificate(r, clientKey);
        serverKey = makeRsaPrivateKey(3072);  // past 2048 bits: the extra padding byte
        serverCert = makeCertificate(r, serverKey);
    }
};

const char* const kPolicies[] = {kSecurityPolicyBasic256Sha256, kSecurityPolicyAes128Sha256RsaOaep,
                                 kSecurityPolicyAes256Sha256RsaPss};

TransportLimits limits() {
    TransportLimits l;
    l.receiveBufferSize = l.sendBufferSize = 65535;
    l.maxMessageSize = 1 << 20;
    l.maxChunkCount = 64;
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Keys keys;
    if (size < 4) return 0;
    const uint8_t selector = data[0];
    const char* uri = kPolicies[(selector >> 1) % 3];
    const auto mode = selector & 0x08 ? MessageSecurityMode::SignAndEncrypt : MessageSecurityMode::Sign;
    const size_t tamperAt = static_cast<size_t>(data[1]) << 8 | data[2];
    std::string_view in(reinterpret_cast<const char*>(data + 3), size - 3);

    SecureChannel server(makeSecurityPolicyNone());
    server.policyFor = [&](const std::string& u) { return makeSecurityPolicy(u, keys.serverCert, keys.serverKey, false); };
    server.setLimits(limits(), limits());
    std::string wire;
    if (selector & 1) {
        auto clientPolicy = makeSecurityPolicy(uri, keys.clientCert, keys.clientKey, true, keys.serverCert);
        clientPolicy->setMode(mode);
        SecureChannel client(std::move(clientPolicy));
        client.setLimits(limits(), limits());
        const std::string nonce(32, 'n');
        const bool open = selector & 0x10;
        if (!open) {  // a channel already opened: symmetric chunks with token 1
            auto serverPolicy = makeSecurityPolicy(uri, keys.serverCert, keys.serverKey, false);
            serverPolicy->setMode(mode);
            serverPolicy->setRemoteCertificate(keys.clientCert, certificateThumbprint(keys.serverCert));
            server = SecureChannel(std::move(serverPolicy));
            server.setLimits(limits(), limits());
            server.policy().deriveKeys(1, nonce, nonce);
            client.policy().deriveKeys(1, nonce, nonce);
            client.channelId = server.channelId = 1;
            client.tokenId = client.sendTokenId = server.tokenId = server.sendTokenId = 1;
        }
        if (client.sendMessage(open ? MessageKind::Open : MessageKind::Message, 1, in, wire) != status::Good) return 0;
        if (tamperAt < wire.size() * 2) wire[tamperAt % wire.size()] ^= static_cast<char>(data[1] | 1);
    } else {
        wire.assign(in);
    }
    std::string_view rest = wire;
    while (rest.size() >= kMessageHeaderSize) {
        MessageHeader h;
        parseHeader(rest, h);
        if (h.size < 16 || h.size > 65535 || h.size > rest.size()) break;
        ReceivedMessage m;
        bool complete = false;
        if (server.receiveChunk(rest.substr(0, h.size), m, complete) != status::Good) break;
        rest.remove_prefix(h.size);
    }
    return 0;
}
