// Making keys and certificates: the application's own at first start, and any the tests need.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include "opcua/pki.h"
#include "pki/openssl_handles.h"

namespace opcua {

namespace {

// Adds one extension from its configuration text, and an empty value counts as success with
// nothing added. The issuer is set in the context so that the authority key identifier can be
// taken from it.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    if (value.empty()) return true;
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) return false;
    bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// Writes only the CN and DC entries, as UTF-8, skipping each one that is empty.
bool setSubject(X509* cert, const CertificateRequest& request) {
    X509_NAME* name = X509_get_subject_name(cert);
    auto add = [name](const char* field, const std::string& value) {
        return value.empty() ||
               X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    return add("CN", request.commonName) && add("DC", request.domainComponent);
}

// Joins the URI and DNS names in OpenSSL configuration form, such as "URI:urn:host:App,DNS:host".
// With neither present it returns empty, which addExtension then skips.
std::string subjectAltName(const CertificateRequest& request) {
    std::string san;
    auto append = [&san](const char* kind, const std::string& value) {
        if (!san.empty()) san += ',';
        san += kind;
        san += value;
    };
    if (!request.applicationUri.empty()) append("URI:", request.applicationUri);
    for (const std::string& dns : request.dnsNames) append("DNS:", dns);
    return san;
}

// A random positive serial of 16 bytes: unique without a counter kept anywhere.
bool setRandomSerial(X509* cert) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    // Clearing the top bit keeps the integer positive. Setting the low bit of the first byte keeps
    // that byte nonzero, so the serial always spans all 16 bytes.
    bytes[0] &= 0x7F;
    bytes[0] |= 0x01;
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// Version value 2 means X.509 v3, which extensions need. The && chain stops at the first failure.
// The subject key identifier comes before the authority key identifier so that a self-signed
// certificate can point at its own.
bool fillCertificate(X509* cert, X509* issuer, EVP_PKEY* publicKey, const CertificateRequest& request) {
    return X509_set_version(cert, 2) == 1 && setRandomSerial(cert) && setSubject(cert, request) &&
           X509_set_issuer_name(cert, X509_get_subject_name(issuer)) == 1 &&
           ASN1_TIME_set(X509_getm_notBefore(cert), static_cast<time_t>(request.notBefore)) &&
           ASN1_TIME_set(X509_getm_notAfter(cert), static_cast<time_t>(request.notAfter)) &&
           X509_set_pubkey(cert, publicKey) == 1 &&
           addExtension(cert, issuer, NID_basic_constraints, request.basicConstraints) &&
           addExtension(cert, issuer, NID_key_usage, request.keyUsage) &&
           addExtension(cert, issuer, NID_ext_key_usage, request.extendedKeyUsage) &&
           addExtension(cert, issuer, NID_subject_key_identifier, "hash") &&
           addExtension(cert, issuer, NID_authority_key_identifier, "keyid:always") &&
           addExtension(cert, issuer, NID_subject_alt_name, subjectAltName(request));
}

}  // namespace

// Returns the key as PKCS#8 DER, or empty on any failure. The DER buffer is wiped before it is
// freed.
std::string makeRsaPrivateKey(int bits) {
    pki::PKeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
    if (!key) return {};
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key.get());
    if (!info) return {};
    unsigned char* out = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (n <= 0) return {};
    std::string der(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_clear_free(out, static_cast<size_t>(n));
    return der;
}

std::string makeCertificate(const CertificateRequest& request, std::string_view privateKeyDer,
                            std::string_view issuerCertificateDer, std::string_view issuerPrivateKeyDer) {
    pki::PKeyPtr key = pki::readPrivateKey(privateKeyDer);
    if (!key) return {};
    // An empty issuer certificate means self-signed, and the issuer key is then ignored.
    bool selfSigned = issuerCertificateDer.empty();
    pki::X509Ptr issuer = selfSigned ? nullptr : pki::readCertificate(issuerCertificateDer);
    pki::PKeyPtr issuerKey = selfSigned ? nullptr : pki::readPrivateKey(issuerPrivateKeyDer);
    if (!selfSigned && (!issuer || !issuerKey)) return {};

    pki::X509Ptr cert(X509_new());
    if (!cert) return {};
    // fillCertificate() sets the subject before it copies the issuer's name: self-signed works.
    X509* signer = selfSigned ? cert.get() : issuer.get();
    if (!fillCertificate(cert.get(), signer, key.get(), request)) return {};
    // Signs with SHA-256, using the subject's own key when self-signed and the issuer's key
    // otherwise.
    if (X509_sign(cert.get(), selfSigned ? key.get() : issuerKey.get(), EVP_sha256()) <= 0) return {};
    return pki::toDer(cert.get());
}

// Returns the raw 20 bytes of the SHA-1 digest of the DER, not hex text.
std::string certificateThumbprint(std::string_view certificateDer) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(certificateDer.data()), certificateDer.size(), digest);
    return std::string(reinterpret_cast<char*>(digest), sizeof digest);
}

}  // namespace opcua
