// The RSA security policies: asymmetric OpenSecureChannel chunks secured with the certificates'
// keys, symmetric chunks with HMAC-SHA256 and AES-CBC keys derived from the nonces.
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "opcua/pki.h"
#include "opcua/secure_channel.h"
#include "security/policy_algorithms.h"

namespace opcua {

namespace security {

namespace {
using crypto::RsaEncryption;
using crypto::RsaSignature;
// Algorithm URIs that the policy table below pairs with each RSA encryption and signature mode.
constexpr const char* kRsaOaepSha1 = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr const char* kRsaOaepSha256 = "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
constexpr const char* kRsaPssSha256 = "http://opcfoundation.org/UA/security/rsa-pss-sha2-256";

// One row per supported policy URI: the RSA encryption mode and its URI, the RSA signature mode
// and its URI, then three lengths. deriveKeys, nonceLength and the chunk code read these rows
// through alg_.
const PolicyAlgorithms kPolicies[] = {
    {kSecurityPolicyBasic256Sha256, RsaEncryption::OaepSha1, kRsaOaepSha1, RsaSignature::Pkcs1Sha256, kRsaSha256, 32,
     32, 32},
    {kSecurityPolicyAes128Sha256RsaOaep, RsaEncryption::OaepSha1, kRsaOaepSha1, RsaSignature::Pkcs1Sha256,
     kRsaSha256, 32, 16, 32},
    {kSecurityPolicyAes256Sha256RsaPss, RsaEncryption::OaepSha256, kRsaOaepSha256, RsaSignature::PssSha256,
     kRsaPssSha256, 32, 32, 32},
};
}  // namespace

// Linear search by exact URI match. An unknown URI gives nullptr, which makeSecurityPolicy turns
// into a null policy.
const PolicyAlgorithms* findPolicy(std::string_view uri) {
    for (const auto& p : kPolicies)
        if (uri == p.uri) return &p;
    return nullptr;
}

// Loads the private key from DER and signs with the policy's asymmetric signature mode, which the
// table sets to PKCS#1 v1.5 or PSS, both with SHA-256.
std::string sign(const PolicyAlgorithms& policy, std::string_view privateKeyDer, std::string_view data) {
    return crypto::RsaKey::fromPrivateKey(privateKeyDer).sign(policy.asymmetricSignature, data);
}

bool verify(const PolicyAlgorithms& policy, std::string_view certificateDer, std::string_view data,
            std::string_view signature) {
    // The public key is taken from the DER certificate, and the policy's signature mode is used.
    return crypto::RsaKey::fromCertificate(certificateDer).verify(policy.asymmetricSignature, data, signature);
}

// Builds a length-prefixed plaintext and RSA-encrypts it to the certificate's key. The plaintext
// is a 4-byte length of secret plus nonce, then the secret, then the server nonce. Example: a
// 32-byte secret and a 32-byte nonce give prefix 64 and 68 bytes of plaintext.
std::string encryptSecret(const PolicyAlgorithms& policy, std::string_view certificateDer, std::string_view secret,
                          std::string_view serverNonce) {
    std::string plain(4, '\0');
    const auto length = static_cast<uint32_t>(secret.size() + serverNonce.size());
    // Byte i holds bits 8i to 8i+7, so the prefix is little-endian whatever the host byte order.
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<char>(length >> (8 * i));
    plain.append(secret);
    plain.append(serverNonce);
    return crypto::RsaKey::fromCertificate(certificateDer).encrypt(policy.asymmetricEncryption, plain);
}

// Reverses encryptSecret. On success, `secret` holds the bytes between the prefix and the trailing
// nonce. On any failure it returns false and leaves `secret` untouched.
bool decryptSecret(const PolicyAlgorithms& policy, std::string_view privateKeyDer, std::string_view cipher,
                   std::string_view serverNonce, std::string& secret) {
    std::string plain;
    if (!crypto::RsaKey::fromPrivateKey(privateKeyDer).decrypt(policy.asymmetricEncryption, cipher, plain) ||
        plain.size() < 4)
        return false;
    uint32_t length = 0;
    // Reassembles the little-endian prefix in the way encryptSecret wrote it.
    for (int i = 0; i < 4; ++i) length |= static_cast<uint32_t>(static_cast<unsigned char>(plain[i])) << (8 * i);
    // The prefix must cover exactly the rest of the plaintext and leave room for the nonce. An
    // empty expected nonce is refused, so the comparison below never passes on zero bytes.
    if (length != plain.size() - 4 || length < serverNonce.size() || serverNonce.empty()) return false;
    std::string_view nonce = std::string_view(plain).substr(plain.size() - serverNonce.size());
    // CRYPTO_memcmp takes the same time however many bytes match.
    if (CRYPTO_memcmp(nonce.data(), serverNonce.data(), serverNonce.size()) != 0) return false;
    // Example: prefix 64 with a 32-byte nonce yields plaintext bytes 4 through 35 as the secret.
    secret = plain.substr(4, length - serverNonce.size());
    return true;
}

}  // namespace security

namespace {

// Copies 4 raw bytes in host order. The caller must ensure that at+4 is within the string.
uint32_t readUInt32(std::string_view s, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Same host-order copy in the other direction; the string must already reach at+4 bytes.
void writeUInt32(std::string& s, size_t at, uint32_t v) { std::memcpy(s.data() + at, &v, 4); }

// The first certificate of a chain (DER certificates one after another).
std::string leafCertificate(std::string_view chain) {
    // An X.509 certificate is one DER SEQUENCE: its length says where the next one starts.
    if (chain.size() < 2 || static_cast<unsigned char>(chain[0]) != 0x30) return std::string(chain);
    // Short form: a length byte below 0x80 is the content length itself.
    size_t len = static_cast<unsigned char>(chain[1]);
    size_t header = 2;
    // Long form: the low 7 bits count the big-endian length bytes that follow. A count of zero or
    // more than 4 returns the whole input. Example: 30 82 04 A1 gives n=2, len=0x04A1=1185 and
    // header 4, so the leaf is the first 1189 bytes.
    if (len & 0x80) {
        size_t n = len & 0x7F;
        if (n == 0 || n > 4 || chain.size() < 2 + n) return std::string(chain);
        len = 0;
        for (size_t i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(chain[2 + i]);
        header += n;
    }
    // Clamped to the input, so a length running past the data yields the whole input.
    return std::string(chain.substr(0, std::min(chain.size(), header + len)));
}

// Keys for one security token, split by direction. deriveKeys swaps send and receive between
// client and server, so one side's send keys equal the peer's receive keys.
struct TokenKeys {
    uint32_t tokenId = 0;
    std::string sendSigning, sendEncrypting, sendIv;
    std::string receiveSigning, receiveEncrypting, receiveIv;
};

// Asymmetric chunks are signed with ownKey_ and encrypted to remoteKey_. Symmetric chunks use the
// keys_ entry whose token id matches the chunk. The remote certificate must be set before
// asymmetric chunks, and deriveKeys must run before symmetric ones, or the token-unknown status is
// returned.
class RsaSecurityPolicy final : public SecurityPolicy {
public:
    RsaSecurityPolicy(const security::PolicyAlgorithms& alg, std::string ownCertificate, crypto::RsaKey ownKey,
                      bool isClient)
        : alg_(alg),
          uri_(alg.uri),
          isClient_(isClient),
          ownCertificate_(std::move(ownCertificate)),
          ownThumbprint_(certificateThumbprint(leafCertificate(ownCertificate_))),
          ownKey_(std::move(ownKey)) {}

    const std::string& uri() const override { return uri_; }
    void setMode(MessageSecurityMode mode) override { mode_ = mode; }
    MessageSecurityMode mode() const override { return mode_; }
    std::string localCertificate() const override { return ownCertificate_; }
    std::string remoteThumbprint() const override { return remoteThumbprint_; }
    std::string remoteCertificate() const override { return remoteCertificate_; }
    size_t nonceLength() const override { return alg_.nonceLength; }

    uint32_t setRemoteCertificate(std::string_view certificate, std::string_view receiverThumbprint) override {
        // The peer must name our certificate by thumbprint. Any other receiver is rejected before
        // its certificate is examined.
        if (receiverThumbprint != ownThumbprint_) return status::BadCertificateInvalid;
        // The peer's certificate cannot change within a channel.
        if (!remoteCertificate_.empty()) return certificate == remoteCertificate_ ? status::Good
                                                                                  : status::BadCertificateInvalid;
        return presetRemote(certificate);
    }

    // The client knows the server's certificate (from its endpoint) before the first chunk.
    uint32_t presetRemote(std::string_view certificate) {
        // A certificate from which no RSA key can be read is rejected before any member changes.
        crypto::RsaKey key = crypto::RsaKey::fromCertificate(certificate);
        if (!key.valid()) return status::BadCertificateInvalid;
        // These policies take RSA keys of 2048 to 4096 bits.
        if (key.bytes() < 256 || key.bytes() > 512) return status::BadCertificatePolicyCheckFailed;
        remoteKey_ = std::move(key);
        remoteCertificate_ = std::string(certificate);
        // The thumbprint covers only the leaf, while remoteCertificate_ keeps the whole chain as
        // given.
        remoteThumbprint_ = certificateThumbprint(leafCertificate(certificate));
        return status::Good;
    }

    uint32_t deriveKeys(uint32_t tokenId, std::string_view clientNonce, std::string_view serverNonce) override {
        // Both nonces must have exactly the policy's nonce length.
        if (clientNonce.size() != alg_.nonceLength || serverNonce.size() != alg_.nonceLength)
            return status::BadNonceInvalid;
        // Each direction needs a signing key, an encrypting key and a 16-byte IV. Example: a
        // 32-byte signing key and a 16-byte encrypting key make n = 64.
        const size_t sig = alg_.signingKeyLength, enc = alg_.encryptingKeyLength, n = sig + enc + kBlock;
        // Client keys use the server nonce as the secret and the client nonce as the seed; server
        // keys use the reverse. pSha256 expands them to n bytes.
        const std::string client = crypto::pSha256(serverNonce, clientNonce, n);
        const std::string server = crypto::pSha256(clientNonce, serverNonce, n);
        // A client sends with the client keys and receives with the server keys; a server does the
        // opposite.
        const std::string& send = isClient_ ? client : server;
        const std::string& receive = isClient_ ? server : client;
        TokenKeys k;
        k.tokenId = tokenId;
        k.sendSigning = send.substr(0, sig);
        k.sendEncrypting = send.substr(sig, enc);
        k.sendIv = send.substr(sig + enc);
        k.receiveSigning = receive.substr(0, sig);
        k.receiveEncrypting = receive.substr(sig, enc);
        k.receiveIv = receive.substr(sig + enc);
        keys_.push_back(std::move(k));
        // Only the three newest tokens are kept, oldest dropped first. Chunks under a token that
        // is being replaced still find their keys.
        if (keys_.size() > 3) keys_.erase(keys_.begin());
        return status::Good;
    }

    // Returns the largest body that fits one chunk after headers, padding and signature, or 0 if
    // none fits. Symmetric example: chunk 8192 with header 24 gives room 8168, rounded down to
    // 8160, minus 8+32+1, which is 8119.
    size_t bodyPerChunk(bool asymmetric, size_t chunkSize, size_t headerSize) const override {
        if (chunkSize <= headerSize) return 0;
        const size_t room = chunkSize - headerSize;
        size_t plainRoom, overhead;
        if (asymmetric) {
            const size_t cipherBlock = remoteKey_.bytes();
            if (cipherBlock == 0) return 0;
            // RSA encrypts whole blocks: each cipher block of the remote key's size carries
            // rsaPlainBlock bytes of plaintext.
            plainRoom = room / cipherBlock * crypto::rsaPlainBlock(alg_.asymmetricEncryption, cipherBlock);
            // The overhead is 8 bytes at the start of the secured part and a signature of our
            // key's size. Add one padding-size byte, plus an extra high byte when the remote key
            // exceeds 256 bytes.
            overhead = 8 + ownKey_.bytes() + 1 + (cipherBlock > 256 ? 1 : 0);
        } else if (encrypts()) {
            plainRoom = room / kBlock * kBlock;
            overhead = 8 + kHmacSize + 1;
        } else {
            plainRoom = room;
            overhead = 8 + kHmacSize;
        }
        return plainRoom > overhead ? plainRoom - overhead : 0;
    }

    // Pads the chunk when encrypting, signs it and appends the signature. The final size goes at
    // byte 4, and everything from securedFrom is encrypted in place. When Good is returned,
    // chunk.size() equals the size written in the header.
    uint32_t secureChunk(bool asymmetric, std::string& chunk, size_t securedFrom) override {
        const TokenKeys* keys = asymmetric ? nullptr : keysOf(chunk);
        if (asymmetric ? !remoteKey_.valid() : !keys) return status::BadSecureChannelTokenUnknown;
        const bool encrypting = asymmetric || encrypts();
        const size_t sigLen = asymmetric ? ownKey_.bytes() : kHmacSize;
        size_t total = chunk.size() + sigLen;
        size_t plainBlock = kBlock, cipherBlock = kBlock;
        if (encrypting) {
            if (asymmetric) {
                cipherBlock = remoteKey_.bytes();
                plainBlock = crypto::rsaPlainBlock(alg_.asymmetricEncryption, cipherBlock);
            }
            const bool extra = cipherBlock > 256;
            // The encrypted part is the secured bytes, the signature and the padding-size byte or
            // bytes; padding fills it to a whole plain block. Example: a 100-byte symmetric chunk
            // with securedFrom 24 gives unpadded = 76+32+1 = 109 and pad = 3, so 4 bytes of value
            // 3 are appended.
            const size_t unpadded = chunk.size() - securedFrom + sigLen + 1 + (extra ? 1 : 0);
            const size_t pad = (plainBlock - unpadded % plainBlock) % plainBlock;
            chunk.append(pad + 1, static_cast<char>(pad & 0xFF));
            if (extra) chunk.push_back(static_cast<char>(pad >> 8));
            // Each plain block becomes one cipher block. Continuing the example: 24 +
            // (80+32)/16*16 = 136.
            total = securedFrom + (chunk.size() - securedFrom + sigLen) / plainBlock * cipherBlock;
        }
        // The size is written before signing because the signature covers the header too.
        writeUInt32(chunk, 4, static_cast<uint32_t>(total));
        std::string signature = asymmetric ? ownKey_.sign(alg_.asymmetricSignature, chunk)
                                           : crypto::hmacSha256(keys->sendSigning, chunk);
        // A signature of any other length would break the size already written at byte 4.
        if (signature.size() != sigLen) return status::BadSecurityChecksFailed;
        chunk += signature;
        if (!encrypting) return status::Good;
        if (asymmetric) {
            // Only the part from securedFrom is replaced by RSA cipher text; the headers before it
            // stay in the clear.
            std::string cipher = remoteKey_.encrypt(alg_.asymmetricEncryption, std::string_view(chunk).substr(securedFrom));
            chunk.resize(securedFrom);
            chunk += cipher;
        } else if (!crypto::aesCbc(true, keys->sendEncrypting, keys->sendIv, chunk.data() + securedFrom,
                                   chunk.size() - securedFrom)) {
            return status::BadSecurityChecksFailed;
        }
        // Checks the cipher length against the size predicted in the header.
        return chunk.size() == total ? status::Good : status::BadSecurityChecksFailed;
    }

    // Decrypts into scratch when needed, then checks the signature and the padding. `plain` runs
    // from securedFrom, including the 8 bytes at its start, up to the padding. `plain` may point
    // into scratch, so it stays valid only while scratch is unchanged.
    uint32_t openChunk(bool asymmetric, std::string_view chunk, size_t securedFrom, std::string& scratch,
                       std::string_view& plain) override {
        const TokenKeys* keys = asymmetric ? nullptr : keysOf(chunk);
        if (asymmetric ? !remoteKey_.valid() : !keys) return status::BadSecureChannelTokenUnknown;
        const bool encrypting = asymmetric || encrypts();
        // Asymmetric signatures are made with the peer's key, so their length is the size of
        // remoteKey_.
        const size_t sigLen = asymmetric ? remoteKey_.bytes() : kHmacSize;
        std::string_view whole = chunk;  // headers and plain text, signature at the end
        if (encrypting) {
            std::string_view cipher = chunk.substr(securedFrom);
            scratch.assign(chunk.substr(0, securedFrom));
            if (asymmetric) {
                std::string decrypted;
                if (!ownKey_.decrypt(alg_.asymmetricEncryption, cipher, decrypted)) return status::BadSecurityChecksFailed;
                scratch += decrypted;
            } else {
                scratch.append(cipher);
                if (!crypto::aesCbc(false, keys->receiveEncrypting, keys->receiveIv, scratch.data() + securedFrom,
                                    cipher.size()))
                    return status::BadSecurityChecksFailed;
            }
            whole = scratch;
        }
        // After securedFrom there must be at least the 8 leading bytes and the signature.
        if (whole.size() < securedFrom + 8 + sigLen) return status::BadSecurityChecksFailed;
        const size_t end = whole.size() - sigLen;
        std::string_view data = whole.substr(0, end), signature = whole.substr(end);
        bool good;
        if (asymmetric) {
            good = remoteKey_.verify(alg_.asymmetricSignature, data, signature);
        } else {
            std::string expected = crypto::hmacSha256(keys->receiveSigning, data);
            // Constant-time comparison of the expected and received HMAC.
            good = expected.size() == sigLen && CRYPTO_memcmp(expected.data(), signature.data(), sigLen) == 0;
        }
        if (!good) return status::BadSecurityChecksFailed;
        size_t bodyEnd = end;
        if (encrypting) {
            // The sender padded to our key's block size, so the extra padding-size byte is present
            // when our key exceeds 256 bytes.
            const bool extra = asymmetric && ownKey_.bytes() > 256;
            const size_t at = end - 1 - (extra ? 1 : 0);
            const auto low = static_cast<unsigned char>(whole[at]);
            // The padding size is the low byte, plus a high byte for large keys. Every byte from
            // the padding's start up to the low size byte must equal the low byte.
            const size_t pad = low | (extra ? static_cast<size_t>(static_cast<unsigned char>(whole[end - 1])) << 8 : 0);
            const size_t padBytes = pad + 1 + (extra ? 1 : 0);
            // Padding may not reach into the 8 bytes at the start of the secured part.
            if (padBytes > end - securedFrom - 8) return status::BadSecurityChecksFailed;
            for (size_t i = end - padBytes; i <= at; ++i)
                if (static_cast<unsigned char>(whole[i]) != low) return status::BadSecurityChecksFailed;
            bodyEnd = end - padBytes;
        }
        plain = whole.substr(securedFrom, bodyEnd - securedFrom);
        return status::Good;
    }

private:
    static constexpr size_t kBlock = 16;     // AES block and IV
    static constexpr size_t kHmacSize = 32;  // HMAC-SHA256

    // Only SignAndEncrypt encrypts symmetric chunks; any other mode only signs. mode_ starts as
    // SignAndEncrypt until setMode is called.
    bool encrypts() const { return mode_ == MessageSecurityMode::SignAndEncrypt; }
    // Matches the 32-bit value at byte 12 against the stored token ids. A chunk shorter than 16
    // bytes, or an unknown token, gives nullptr.
    const TokenKeys* keysOf(std::string_view chunk) const {
        if (chunk.size() < 16) return nullptr;
        const uint32_t token = readUInt32(chunk, 12);
        for (const auto& k : keys_)
            if (k.tokenId == token) return &k;
        return nullptr;
    }

    // Refers to a row of the static kPolicies table, which lives for the whole program.
    const security::PolicyAlgorithms& alg_;
    std::string uri_;
    bool isClient_;
    MessageSecurityMode mode_ = MessageSecurityMode::SignAndEncrypt;
    std::string ownCertificate_;
    std::string ownThumbprint_;
    crypto::RsaKey ownKey_;
    std::string remoteCertificate_;
    std::string remoteThumbprint_;
    crypto::RsaKey remoteKey_;
    std::vector<TokenKeys> keys_;
};

}  // namespace

// None is handled by its own implementation. An RSA policy needs a known URI, a usable private key
// and a non-empty certificate. A client must also pass an acceptable server certificate, or
// nullptr is returned.
std::unique_ptr<SecurityPolicy> makeSecurityPolicy(const std::string& uri, const std::string& ownCertificate,
                                                   const std::string& ownPrivateKey, bool isClient,
                                                   const std::string& serverCertificate) {
    if (uri == kSecurityPolicyNone) return makeSecurityPolicyNone();
    const security::PolicyAlgorithms* alg = security::findPolicy(uri);
    crypto::RsaKey key = crypto::RsaKey::fromPrivateKey(ownPrivateKey);
    if (!alg || !key.valid() || ownCertificate.empty()) return nullptr;
    auto policy = std::make_unique<RsaSecurityPolicy>(*alg, ownCertificate, std::move(key), isClient);
    if (isClient && policy->presetRemote(serverCertificate) != status::Good) return nullptr;
    return policy;
}

}  // namespace opcua
