// The cryptographic primitives the security policies are made of, over OpenSSL. Private to the
// stack: keys and certificates come in as DER strings.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace opcua::crypto {

enum class RsaEncryption { OaepSha1, OaepSha256 };
enum class RsaSignature { Pkcs1Sha256, PssSha256 };

// From the kernel's generator.
std::string randomBytes(size_t n);
std::string hmacSha256(std::string_view key, std::string_view data);
// P_SHA256 of TLS (RFC 5246 §5): `length` bytes from `secret` and `seed`.
std::string pSha256(std::string_view secret, std::string_view seed, size_t length);
// AES-CBC in place, without padding (`size` a multiple of 16); the key's length picks AES-128
// or AES-256. False when OpenSSL refuses.
bool aesCbc(bool encrypt, std::string_view key, std::string_view iv, char* data, size_t size);

// Bytes of plain text one RSA block carries under `e` with a key of `keyBytes`.
size_t rsaPlainBlock(RsaEncryption e, size_t keyBytes);

// An RSA key: the public one of a certificate, or a private one (which can also verify and
// encrypt). Copies share the key. Thread-safe for concurrent use.
class RsaKey {
public:
    RsaKey() = default;
    static RsaKey fromCertificate(std::string_view certificateDer);
    static RsaKey fromPrivateKey(std::string_view privateKeyDer);
    bool valid() const { return key_ != nullptr; }
    size_t bytes() const;  // modulus length

    // Block by block; empty on failure.
    std::string encrypt(RsaEncryption e, std::string_view plain) const;
    bool decrypt(RsaEncryption e, std::string_view cipher, std::string& plain) const;
    std::string sign(RsaSignature s, std::string_view data) const;
    bool verify(RsaSignature s, std::string_view data, std::string_view signature) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace opcua::crypto
