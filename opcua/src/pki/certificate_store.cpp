/*
 * Keeps the application's certificate folders under root_. loadOrCreateOwn makes the folder tree,
 * then loads the own certificate and key, or makes and stores new ones after setting aside a pair
 * that cannot be used. validate reloads the trusted and issuer certificates and revocation lists
 * on each call, under filesMutex_, and hands them to checkCertificate. A refusal for an untrusted
 * peer or an incomplete chain leaves a copy of the peer's certificate in rejected/certs. That copy
 * is named by its common name and thumbprint, and the folder is held to kMaxRejected files.
 */
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "opcua/pki.h"
#include "opcua/status_codes.h"
#include "pki/certificate_checks.h"
#include "pki/openssl_handles.h"
#include "pki/pki_files.h"

namespace opcua {

namespace {

namespace fs = std::filesystem;

constexpr int kOwnKeyBits = 2048;
// Twenty 365-day years, or 630,720,000 seconds, with leap days not counted.
constexpr int64_t kOwnValiditySeconds = int64_t{20} * 365 * 24 * 3600;
// The clocks of the peers may run behind ours.
constexpr int64_t kOwnBackdateSeconds = 24 * 3600;
// Each refused peer leaves a file; an endless stream of them must not fill the disk.
constexpr size_t kMaxRejected = 100;

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives the current UTC time as year, month, day, 'T', hours, minutes, seconds and 'Z', with no
// separators. It tags the files that are set aside.
std::string utcStamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// Writes two uppercase hex digits per byte, high nibble first: byte 0x3A gives "3A".
std::string hex(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// Creates every folder the store uses and stops at the first one that fails. Restricting
// own/private to the owner is attempted, but its failure is ignored.
bool makeFolders(const std::string& root, std::string& error) {
    std::error_code ec;
    for (const char* sub : {"own/private", "trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl", "rejected/certs"}) {
        fs::create_directories(fs::path(root) / sub, ec);
        if (ec) {
            error = "cannot create " + (fs::path(root) / sub).string() + ": " + ec.message();
            return false;
        }
    }
    fs::permissions(fs::path(root) / "own/private", fs::perms::owner_all, ec);
    return true;
}

// The last segment of "urn:host:Product" or "http://host/Product", as the certificate's name.
std::string applicationName(const std::string& applicationUri) {
    // For example, "urn:host:Product" gives "Product". A URI ending in ':' or '/' leaves an empty
    // name, so the whole URI is used instead.
    size_t cut = applicationUri.find_last_of(":/");
    std::string name = cut == std::string::npos ? applicationUri : applicationUri.substr(cut + 1);
    return name.empty() ? applicationUri : name;
}

// Why the stored pair cannot be used; empty when it can.
std::string ownPairProblem(const std::string& certDer, const std::string& keyDer, const std::string& applicationUri) {
    std::string_view rest = certDer;
    pki::X509Ptr cert = pki::readCertificate(rest);
    // Bytes left over after the certificate count as unreadable.
    if (!cert || !rest.empty()) return "the certificate cannot be read";
    pki::PKeyPtr key = pki::readPrivateKey(keyDer);
    if (!key) return "the private key cannot be read";
    if (X509_check_private_key(cert.get(), key.get()) != 1) return "the private key does not belong to the certificate";
    // The certificate must carry this exact application URI in its SubjectAltName, so a changed
    // URI causes the certificate to be replaced.
    if (!pki::hasUri(cert.get(), applicationUri)) return "the certificate is not for " + applicationUri;
    return {};
}

// Keeps a file the program will not use under a name that says so, for the operator to look at.
std::string setAside(const std::string& path, const std::string& stamp) {
    std::error_code ec;
    // Returns the new path, or empty when the file is absent or the rename fails.
    if (!fs::exists(path, ec)) return {};
    std::string kept = path + ".damaged-" + stamp;
    fs::rename(path, kept, ec);
    return ec ? std::string() : kept;
}

// The rejected copy's name tells the operator whose certificate it is.
std::string rejectedFileName(std::string_view certificateDer) {
    std::string_view rest = certificateDer;
    pki::X509Ptr cert = pki::readCertificate(rest);
    std::string name;
    char commonName[256] = {};
    // Characters other than letters, digits, '-', '_' and '.' become '_'. For example, the common
    // name "My Server" gives "My_Server [thumbprint].der".
    if (cert && X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, commonName, sizeof commonName) > 0) {
        for (const char* c = commonName; *c; ++c) {
            bool plain = std::isalnum(static_cast<unsigned char>(*c)) || *c == '-' || *c == '_' || *c == '.';
            name += plain ? *c : '_';
        }
    }
    // Only the leaf's bytes are hashed: the part of rest consumed by readCertificate is the leaf's
    // length.
    size_t leafSize = certificateDer.size() - rest.size();
    return (name.empty() ? "" : name + " ") + "[" + hex(certificateThumbprint(certificateDer.substr(0, leafSize))) + "].der";
}

// Sorts the files by last write time, oldest first, and removes the oldest until keep remain.
void dropOldestBeyond(const fs::path& folder, size_t keep) {
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.emplace_back(entry.last_write_time(ec), entry.path());
    if (files.size() <= keep) return;
    std::sort(files.begin(), files.end());
    for (size_t i = 0; i + keep < files.size(); ++i) fs::remove(files[i].second, ec);
}

}  // namespace

CertificateStore::CertificateStore(std::string root) : root_(std::move(root)) {}

// error can be non-empty even when Good is returned. It then describes a stored pair that was set
// aside and replaced.
uint32_t CertificateStore::loadOrCreateOwn(const std::string& applicationUri, const std::string& hostName, std::string& error) {
    error.clear();
    if (!makeFolders(root_, error)) return status::BadConfigurationError;
    std::string certPath = root_ + "/own/cert.der";
    std::string keyPath = root_ + "/own/private/key.der";
    std::string certDer, keyDer;
    bool haveCert = pki::readSmallFile(certPath, certDer);
    bool haveKey = pki::readSmallFile(keyPath, keyDer);
    // One file without the other is treated as unusable, and whichever exists is set aside.
    if (haveCert || haveKey) {
        std::string problem = !haveCert ? "the certificate is missing"
                              : !haveKey ? "the private key is missing"
                                         : ownPairProblem(certDer, keyDer, applicationUri);
        if (problem.empty()) {
            ownCertificate_ = std::move(certDer);
            ownPrivateKey_ = std::move(keyDer);
            return status::Good;
        }
        std::string stamp = utcStamp();
        std::string keptCert = setAside(certPath, stamp);
        std::string keptKey = setAside(keyPath, stamp);
        error = "own certificate in " + root_ + "/own not used: " + problem + "; kept as";
        for (const std::string& kept : {keptCert, keptKey}) {
            if (!kept.empty()) error += " " + kept;
        }
        error += "; a new certificate was made";
    }

    // Makes a new key and a certificate valid from a day ago for twenty years. When a host name is
    // given, it becomes the DC and a DNS name.
    std::string key = makeRsaPrivateKey(kOwnKeyBits);
    CertificateRequest request;
    request.commonName = applicationName(applicationUri);
    request.domainComponent = hostName;
    request.applicationUri = applicationUri;
    if (!hostName.empty()) request.dnsNames = {hostName};
    request.notBefore = nowSeconds() - kOwnBackdateSeconds;
    request.notAfter = nowSeconds() + kOwnValiditySeconds;
    // If key generation fails, the key is empty and makeCertificate is skipped. Both failures
    // return BadInternalError.
    std::string cert = key.empty() ? std::string() : makeCertificate(request, key);
    if (cert.empty()) {
        error = "cannot make the own certificate";
        return status::BadInternalError;
    }
    // The key first: a certificate on disk without its key would be set aside at next start.
    if (!pki::writeFileAtomically(keyPath, key, 0600) || !pki::writeFileAtomically(certPath, cert, 0644)) {
        error = "cannot write the own certificate and key under " + root_ + "/own";
        return status::BadConfigurationError;
    }
    ownCertificate_ = std::move(cert);
    ownPrivateKey_ = std::move(key);
    return status::Good;
}

// The folders are read again on every call, so files added or removed by the operator count from
// the next check. The mutex keeps these reads apart from the writes to rejected/certs.
uint32_t CertificateStore::validate(std::string_view certificateDer, std::string_view applicationUri) {
    std::lock_guard<std::mutex> lock(filesMutex_);
    pki::TrustList trust;
    trust.trusted = pki::loadCertificates(root_ + "/trusted/certs");
    trust.issuers = pki::loadCertificates(root_ + "/issuers/certs");
    for (const char* folder : {"/trusted/crl", "/issuers/crl"}) {
        for (pki::X509CrlPtr& crl : pki::loadRevocationLists(root_ + folder)) trust.revocations.push_back(std::move(crl));
    }
    uint32_t result = pki::checkCertificate(certificateDer, applicationUri, trust);
    if (result == status::BadCertificateUntrusted || result == status::BadCertificateChainIncomplete) {
        std::string_view rest = certificateDer;
        pki::X509Ptr leaf = pki::readCertificate(rest);
        std::string leafDer = pki::toDer(leaf.get());
        fs::path folder = fs::path(root_) / "rejected/certs";
        std::error_code ec;
        fs::create_directories(folder, ec);
        // Keeps 99 files, so the copy written next brings the folder to kMaxRejected.
        dropOldestBeyond(folder, kMaxRejected - 1);
        // Refusing the same certificate again produces the same file name, so the earlier copy is
        // overwritten rather than added to.
        pki::writeFileAtomically((folder / rejectedFileName(certificateDer)).string(), leafDer, 0644);
    }
    return result;
}

}  // namespace opcua
