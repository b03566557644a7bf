// The application's PKI folder: its own certificate and key, the certificates it trusts, the
// CA certificates it knows for building chains, revocation lists, and the copies of refused
// certificates the operator may trust by moving them.
//
// Layout under the root, as other OPC UA products lay it out:
//   own/cert.der, own/private/key.der (PKCS#8, mode 0600)
//   trusted/certs, trusted/crl    certificates trusted as they are, or CAs whose children are
//   issuers/certs, issuers/crl    CAs that only complete chains; trusting nothing by themselves
//   rejected/certs                refused certificates, "<name> [<thumbprint>].der"
//
// Certificates and keys cross this interface as DER byte strings.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace opcua {

class CertificateStore {
public:
    explicit CertificateStore(std::string root);

    // Loads the own certificate and key; makes them when missing (self-signed X.509 v3, RSA
    // 2048, SHA-256, SubjectAltName URI=applicationUri and DNS=hostName). Files that cannot be
    // read as a matching certificate and key, or a certificate for another URI, are kept
    // beside under a ".damaged-<time>" name and a new pair is made. Returns Good or a status;
    // `error` says in words what failed, or, with Good, what was set aside (empty otherwise),
    // for the caller's log. Call before the certificate is shared with other threads.
    uint32_t loadOrCreateOwn(const std::string& applicationUri, const std::string& hostName, std::string& error);
    const std::string& ownCertificate() const { return ownCertificate_; }  // DER
    const std::string& ownPrivateKey() const { return ownPrivateKey_; }    // DER (PKCS#8)

    // Checks a peer's certificate (DER; issuer certificates may follow it, concatenated) against
    // the trust list. Good, or the refusal's status code: BadCertificateInvalid,
    // BadCertificateChainIncomplete, BadCertificatePolicyCheckFailed, BadCertificateUntrusted
    // (then also copied to rejected/certs), BadCertificate[Issuer]TimeInvalid,
    // BadCertificateUriInvalid, BadCertificate[Issuer]UseNotAllowed,
    // BadCertificate[Issuer]Revoked. An empty `applicationUri` skips the URI check. The folders
    // are read at every call, so a file the operator moves counts at once. Thread-safe.
    uint32_t validate(std::string_view certificateDer, std::string_view applicationUri);

    std::string root() const { return root_; }

private:
    std::string root_;
    std::string ownCertificate_;
    std::string ownPrivateKey_;
    std::mutex filesMutex_;  // validate() from several threads: one reads and writes the folders
};

// The SHA-1 thumbprint (20 bytes) of a DER certificate, as OPC UA headers carry it. Pass the
// certificate alone, without issuers after it.
std::string certificateThumbprint(std::string_view certificateDer);

// What makeCertificate() puts into a certificate. Extension values are in OpenSSL's
// configuration syntax ("critical,digitalSignature,keyEncipherment"); empty leaves it out.
struct CertificateRequest {
    std::string commonName;
    std::string domainComponent;          // DC= in the subject; empty: none
    std::string applicationUri;           // SubjectAltName URI; empty: none
    std::vector<std::string> dnsNames;    // SubjectAltName DNS
    int64_t notBefore = 0;                // seconds since 1970
    int64_t notAfter = 0;
    std::string keyUsage = "critical,digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,keyCertSign";
    std::string extendedKeyUsage = "serverAuth,clientAuth";
    std::string basicConstraints = "critical,CA:FALSE";
};

// A new RSA key as PKCS#8 DER; empty when it cannot be made.
std::string makeRsaPrivateKey(int bits);
// A signed X.509 v3 certificate (DER, SHA-256) for `privateKeyDer`'s public key, signed by the
// issuer given or, when none is given, by the key itself. Empty when it cannot be made.
std::string makeCertificate(const CertificateRequest& request, std::string_view privateKeyDer,
                            std::string_view issuerCertificateDer = {}, std::string_view issuerPrivateKeyDer = {});

}  // namespace opcua
