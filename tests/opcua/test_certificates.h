// Keys, certificates and revocation lists made on the spot for tests: nothing secret is kept in
// the tree. Times are seconds relative to now.
#pragma once

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "opcua/pki.h"

namespace opcua_test {

// Builds RSA keys, certificates, certificate authorities and revocation lists at test time through
// opcua::pki and OpenSSL, and turns them into PEM text or files. TestCertificateOptions starts
// from the library's own request defaults, and makeTestCa reuses makeTestCertificate with the
// application fields cleared and CA usages set. An issuer, when given, signs with its own private
// key, so a chain of any depth comes from passing each result on as the next issuer. Validity
// times are offsets in seconds from testNow.
struct TestCertificate {
    std::string certificate;  // DER
    std::string privateKey;   // PKCS#8 DER
};

struct TestCertificateOptions {
    std::string commonName = "Test Application";
    std::string applicationUri = "urn:localhost:TestApplication";
    std::vector<std::string> dnsNames = {"localhost"};
    // One hour before now; validTo is a year after now.
    int64_t validFrom = -3600;
    int64_t validTo = 365 * 24 * 3600;
    // Copied from a default-constructed CertificateRequest, so a test differs from the library
    // only in the fields it sets.
    std::string keyUsage = opcua::CertificateRequest{}.keyUsage;
    std::string extendedKeyUsage = opcua::CertificateRequest{}.extendedKeyUsage;
    std::string basicConstraints = opcua::CertificateRequest{}.basicConstraints;
    int keyBits = 2048;
    // Borrowed, not owned; it must outlive the call to makeTestCertificate.
    const TestCertificate* issuer = nullptr;  // self-signed when none
};

// Whole seconds since the Unix epoch, taken from the system clock.
inline int64_t testNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

inline TestCertificate makeTestCertificate(const TestCertificateOptions& options = {}) {
    opcua::CertificateRequest request;
    request.commonName = options.commonName;
    request.applicationUri = options.applicationUri;
    request.dnsNames = options.dnsNames;
    request.notBefore = testNow() + options.validFrom;
    request.notAfter = testNow() + options.validTo;
    request.keyUsage = options.keyUsage;
    request.extendedKeyUsage = options.extendedKeyUsage;
    request.basicConstraints = options.basicConstraints;
    TestCertificate made;
    // The key is made first because the certificate carries its public half and, when self-signed,
    // is signed with it.
    made.privateKey = opcua::makeRsaPrivateKey(options.keyBits);
    made.certificate = options.issuer ? opcua::makeCertificate(request, made.privateKey, options.issuer->certificate,
                                                               options.issuer->privateKey)
                                      : opcua::makeCertificate(request, made.privateKey);
    return made;
}

// A CA that may sign certificates and revocation lists; a root when `issuer` is null.
inline TestCertificate makeTestCa(const std::string& commonName, const TestCertificate* issuer = nullptr,
                                  int64_t validFrom = -3600, int64_t validTo = 365 * 24 * 3600) {
    TestCertificateOptions options;
    options.commonName = commonName;
    // A CA names no application and no host, and has no extended usages.
    options.applicationUri.clear();
    options.dnsNames.clear();
    options.validFrom = validFrom;
    options.validTo = validTo;
    options.keyUsage = "critical,keyCertSign,cRLSign";
    options.extendedKeyUsage.clear();
    options.basicConstraints = "critical,CA:TRUE";
    options.issuer = issuer;
    return makeTestCertificate(options);
}

// A revocation list of `ca` (DER) naming the certificates given, valid from an hour ago for a day.
inline std::string makeTestCrl(const TestCertificate& ca, const std::vector<std::string>& revokedCertificates) {
    // d2i moves p past what it parsed, so p is set again before each parse.
    auto* p = reinterpret_cast<const unsigned char*>(ca.certificate.data());
    X509* caCert = d2i_X509(nullptr, &p, static_cast<long>(ca.certificate.size()));
    p = reinterpret_cast<const unsigned char*>(ca.privateKey.data());
    EVP_PKEY* caKey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(ca.privateKey.size()));
    X509_CRL* crl = X509_CRL_new();
    // Both times are owned here and freed at the end; the set1 calls below copy them into the
    // list.
    ASN1_TIME* lastUpdate = ASN1_TIME_set(nullptr, static_cast<time_t>(testNow() - 3600));
    ASN1_TIME* nextUpdate = ASN1_TIME_set(nullptr, static_cast<time_t>(testNow() + 24 * 3600));
    // The version field counts from zero: 1 marks a v2 list.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(caCert));
    X509_CRL_set1_lastUpdate(crl, lastUpdate);
    X509_CRL_set1_nextUpdate(crl, nextUpdate);
    for (const std::string& der : revokedCertificates) {
        p = reinterpret_cast<const unsigned char*>(der.data());
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(cert));
        // Each revoked entry is dated at lastUpdate, one hour ago.
        X509_REVOKED_set_revocationDate(entry, lastUpdate);
        // add0 hands the entry to the list, so it is freed with the list, while the parsed
        // certificate is freed right away.
        X509_CRL_add0_revoked(crl, entry);
        X509_free(cert);
    }
    // Sorting comes before signing, since the signature covers the entries in their final order.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, caKey, EVP_sha256());
    unsigned char* out = nullptr;
    int n = i2d_X509_CRL(crl, &out);
    // A failed encoding gives an empty string rather than a negative length.
    std::string result(reinterpret_cast<char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
    OPENSSL_free(out);
    ASN1_TIME_free(lastUpdate);
    ASN1_TIME_free(nextUpdate);
    X509_CRL_free(crl);
    EVP_PKEY_free(caKey);
    X509_free(caCert);
    return result;
}

// PEM text of DER bytes: label "CERTIFICATE", "PRIVATE KEY" or "X509 CRL".
inline std::string toPem(std::string_view der, const char* label) {
    BIO* bio = BIO_new(BIO_s_mem());
    // Empty header text; the label becomes the BEGIN and END lines.
    PEM_write_bio(bio, label, "", reinterpret_cast<const unsigned char*>(der.data()), static_cast<long>(der.size()));
    char* text = nullptr;
    long n = BIO_get_mem_data(bio, &text);
    // The text still belongs to the BIO, so it is copied before BIO_free.
    std::string pem(text, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

// Writes a file, making its folder.
inline void writeTestFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace opcua_test
