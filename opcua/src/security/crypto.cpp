// OpenSSL 3 behind the stack's security policies.
#include "security/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

namespace opcua::crypto {

namespace {
const unsigned char* ptr(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// One deleter covers the three OpenSSL context kinds by overload, so Ctx<T> frees any of them.
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
template <class T>
using Ctx = std::unique_ptr<T, CtxFree>;

bool setOaep(EVP_PKEY_CTX* ctx, RsaEncryption e) {
    // OAEP uses the same hash for its digest and for MGF1.
    const EVP_MD* md = e == RsaEncryption::OaepSha1 ? EVP_sha1() : EVP_sha256();
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_oaep_md(ctx, md) > 0 && EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, md) > 0;
}

bool setSignaturePadding(EVP_PKEY_CTX* ctx, RsaSignature s) {
    if (s == RsaSignature::Pkcs1Sha256) return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    // PSS uses MGF1-SHA256 and a salt as long as the digest, 32 bytes.
    return EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PSS_PADDING) > 0 &&
           EVP_PKEY_CTX_set_rsa_mgf1_md(ctx, EVP_sha256()) > 0 &&
           EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) > 0;
}

// Takes ownership of one reference; a null key stays an empty pointer.
std::shared_ptr<EVP_PKEY> share(EVP_PKEY* k) { return k ? std::shared_ptr<EVP_PKEY>(k, EVP_PKEY_free) : nullptr; }
}  // namespace

std::string randomBytes(size_t n) {
    std::string s(n, '\0');
    // Zero bytes give an empty string without calling OpenSSL, and a failed draw also gives an
    // empty string.
    if (n && RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n)) != 1) s.clear();
    return s;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[32];
    unsigned int len = 0;
    // Empty on failure, otherwise the 32-byte digest.
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), ptr(data), data.size(), out, &len)) return {};
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string pSha256(std::string_view secret, std::string_view seed, size_t length) {
    std::string out;
    std::string a = hmacSha256(secret, seed);  // A(1)
    // Each round appends HMAC(secret, A(i) + seed) and advances A(i) to A(i+1), adding 32 bytes; a
    // length of 40 takes two rounds, 64 bytes trimmed to 40.
    while (out.size() < length) {
        out += hmacSha256(secret, a + std::string(seed));
        a = hmacSha256(secret, a);
    }
    out.resize(length);
    return out;
}

bool aesCbc(bool encrypt, std::string_view key, std::string_view iv, char* data, size_t size) {
    // A 16-byte key selects AES-128 and a 32-byte key AES-256; any other key, an IV that is not 16
    // bytes, or a size that is not a multiple of 16 fails before OpenSSL is called.
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 32 ? EVP_aes_256_cbc() : nullptr;
    if (!cipher || iv.size() != 16 || size % 16) return false;
    Ctx<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    auto* p = reinterpret_cast<unsigned char*>(data);
    int len = 0;
    // With padding off, one update transforms every byte in place, and the output length must
    // equal the input length.
    return ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, ptr(key), ptr(iv), encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), p, &len, p, static_cast<int>(size)) == 1 && static_cast<size_t>(len) == size;
}

size_t rsaPlainBlock(RsaEncryption e, size_t keyBytes) {
    // A 2048-bit key (256 bytes) carries 214 bytes per block under OAEP-SHA1 and 190 under
    // OAEP-SHA256; a key no longer than the overhead carries nothing.
    const size_t overhead = e == RsaEncryption::OaepSha1 ? 42 : 66;  // 2 * hash + 2
    return keyBytes > overhead ? keyBytes - overhead : 0;
}

RsaKey RsaKey::fromCertificate(std::string_view der) {
    RsaKey k;
    const unsigned char* p = ptr(der);
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return k;
    // X509_get_pubkey returns its own reference, so the certificate can be freed at once; a key
    // that is not RSA is freed, and the result stays invalid.
    EVP_PKEY* key = X509_get_pubkey(cert);
    X509_free(cert);
    if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) k.key_ = share(key);
    else EVP_PKEY_free(key);
    return k;
}

RsaKey RsaKey::fromPrivateKey(std::string_view der) {
    RsaKey k;
    const unsigned char* p = ptr(der);
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) k.key_ = share(key);
    else EVP_PKEY_free(key);
    return k;
}

// Modulus length in bytes, or 0 when there is no key.
size_t RsaKey::bytes() const { return key_ ? static_cast<size_t>(EVP_PKEY_get_size(key_.get())) : 0; }

std::string RsaKey::encrypt(RsaEncryption e, std::string_view plain) const {
    const size_t block = rsaPlainBlock(e, bytes());
    if (!key_ || block == 0) return {};
    Ctx<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 || !setOaep(ctx.get(), e)) return {};
    std::string out;
    // Each block of at most `block` plain bytes becomes exactly bytes() of cipher text; 400 bytes
    // under OAEP-SHA1 with a 256-byte key split into 214 + 186 and come out as 512.
    for (size_t at = 0; at < plain.size(); at += block) {
        std::string_view part = plain.substr(at, block);
        size_t len = bytes();
        size_t was = out.size();
        out.resize(was + len);
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data() + was), &len, ptr(part),
                             part.size()) <= 0 || len != bytes())
            return {};
    }
    return out;
}

bool RsaKey::decrypt(RsaEncryption e, std::string_view cipher, std::string& plain) const {
    const size_t block = bytes();
    plain.clear();
    // The cipher text must be whole blocks of the modulus length; each block decrypts to a varying
    // number of bytes, appended in order.
    if (!key_ || block == 0 || cipher.size() % block) return false;
    Ctx<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(key_.get(), nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 || !setOaep(ctx.get(), e)) return false;
    plain.reserve(cipher.size());
    std::vector<unsigned char> buf(block);
    for (size_t at = 0; at < cipher.size(); at += block) {
        size_t len = buf.size();
        if (EVP_PKEY_decrypt(ctx.get(), buf.data(), &len, ptr(cipher.substr(at, block)), block) <= 0)
            return false;
        plain.append(reinterpret_cast<char*>(buf.data()), len);
    }
    return true;
}

std::string RsaKey::sign(RsaSignature s, std::string_view data) const {
    if (!key_) return {};
    Ctx<EVP_MD_CTX> md(EVP_MD_CTX_new());
    // pctx belongs to the digest context and is freed with it.
    EVP_PKEY_CTX* pctx = nullptr;
    if (!md || EVP_DigestSignInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) != 1 ||
        !setSignaturePadding(pctx, s))
        return {};
    size_t len = 0;
    // The first call only asks for the largest possible length; the second signs and reports the
    // real length.
    if (EVP_DigestSign(md.get(), nullptr, &len, ptr(data), data.size()) != 1) return {};
    std::string sig(len, '\0');
    if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(sig.data()), &len, ptr(data),
                       data.size()) != 1)
        return {};
    sig.resize(len);
    return sig;
}

bool RsaKey::verify(RsaSignature s, std::string_view data, std::string_view signature) const {
    if (!key_) return false;
    Ctx<EVP_MD_CTX> md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    // True only when every setup step succeeds and the signature matches.
    return md && EVP_DigestVerifyInit(md.get(), &pctx, EVP_sha256(), nullptr, key_.get()) == 1 &&
           setSignaturePadding(pctx, s) &&
           EVP_DigestVerify(md.get(), ptr(signature), signature.size(), ptr(data), data.size()) == 1;
}

}  // namespace opcua::crypto
