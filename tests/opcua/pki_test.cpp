/*
 * Checks the folder-based CertificateStore: the status validate returns for a table of peer
 * certificates, how the own certificate and key are created, reloaded and replaced, how refused
 * certificates are copied to rejected/certs and trimmed, validation from several threads, and the
 * thumbprint. The test certificates are built once and shared through certificates(), so every
 * test reads the same set. Each test gets a fresh TempDir, builds a CertificateStore on it, places
 * DER or CRL files in the trusted/ and issuers/ subfolders with put and writeTestFile, and then
 * checks the store's result and the files it leaves behind. The store is created before the files
 * are written, so the tests also require it to read the folders when it validates.
 */
#include "opcua/pki.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <atomic>
#include <thread>

#include "opcua/status_codes.h"
#include "opcua/test_certificates.h"
#include "temp_dir.h"

using namespace opcua;
using namespace opcua_test;
namespace fs = std::filesystem;

namespace {

// Application URI the table passes to validate; the Good cases show that certificates made without
// an applicationUri option carry this URI, while otherUri does not.
const std::string kUri = "urn:localhost:TestApplication";
// Validity offsets are in seconds from now, so validFrom = -2 * kDay and validTo = -kDay give a
// certificate that ran out a day ago.
constexpr int64_t kDay = 24 * 3600;

// Reads the whole file as bytes; a missing file yields an empty string, which the set-aside check
// further down relies on.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error_code overload makes a missing folder give an empty list instead of throwing.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
}

// The file name is only a hash of the DER, so different certificates get different names and
// putting the same bytes twice rewrites one file.
void put(const TempDir& pki, const std::string& folder, const std::string& der) {
    writeTestFile(pki / folder / (std::to_string(std::hash<std::string>{}(der)) + ".der"), der);
}

// Options are taken by value, so the caller's copy is untouched; issuer is kept as a pointer, so
// the issuer must stay alive while the certificate is made.
TestCertificate leafOf(const TestCertificate& issuer, TestCertificateOptions options = {}) {
    options.issuer = &issuer;
    return makeTestCertificate(options);
}

// Made once: RSA keys take a while.
struct Certificates {
    TestCertificate selfSigned = makeTestCertificate();
    TestCertificate root = makeTestCa("Test Root CA");
    // Members are built in declaration order, so each issuer is complete before leafOf or
    // makeTestCa uses it; moving a leaf above its issuer would hand over an unbuilt member.
    TestCertificate intermediate = makeTestCa("Test Intermediate CA", &root);
    TestCertificate leaf = leafOf(root);
    TestCertificate leafOfIntermediate = leafOf(intermediate);
    // Valid from two days ago to one day ago; notYetValid below starts a day from now.
    TestCertificate expired = makeTestCertificate({.validFrom = -2 * kDay, .validTo = -kDay});
    TestCertificate notYetValid = makeTestCertificate({.validFrom = kDay, .validTo = 2 * kDay});
    TestCertificate otherUri = makeTestCertificate({.applicationUri = "urn:elsewhere:Other"});
    // Key usage without keyEncipherment, refused as BadCertificateUseNotAllowed in the
    // NoKeyEncipherment case.
    TestCertificate signOnly = makeTestCertificate({.keyUsage = "critical,digitalSignature"});
    TestCertificate codeSigning = makeTestCertificate({.extendedKeyUsage = "codeSigning"});
    // A 1024-bit key, which the store refuses with BadCertificatePolicyCheckFailed.
    TestCertificate shortKey = makeTestCertificate({.keyBits = 1024});
    // Signed by root but with a validity window that ended a day ago, so leafOfExpired has an
    // issuer that is out of time.
    TestCertificate expiredIntermediate = makeTestCa("Old Intermediate CA", &root, -2 * kDay, -kDay);
    TestCertificate leafOfExpired = leafOf(expiredIntermediate);
    // Marked CA:TRUE but with key usage limited to cRLSign, so the leaf it issues is refused with
    // BadCertificateIssuerUseNotAllowed.
    TestCertificate notSigningCa = makeTestCertificate(
        {.commonName = "No Sign CA", .keyUsage = "critical,cRLSign", .extendedKeyUsage = "", .basicConstraints = "critical,CA:TRUE"});
    TestCertificate leafOfNotSigningCa = leafOf(notSigningCa);
    // Signed by root like leaf, but with CA:TRUE in its basic constraints, so it may not serve as
    // an application certificate.
    TestCertificate caAsApplication = leafOf(root, {.basicConstraints = "critical,CA:TRUE"});
};

// A function-local static is built on the first call, and C++ runs that build once even when
// several threads call at the same time; every later test reuses the same keys.
const Certificates& certificates() {
    static const Certificates made;
    return made;
}

// Flips the lowest bit of the last byte: the DER still parses, but the signature no longer
// matches, which both tampered cases expect as BadCertificateInvalid. der must not be empty.
std::string tampered(std::string der) {
    der[der.size() - 1] ^= 0x01;  // the last byte belongs to the signature
    return der;
}

// One row of the table: name becomes the gtest test name, so it must be a unique identifier;
// applicationUri is handed to validate as the URI to check.
struct RefusalCase {
    const char* name;
    // Fills the folders; returns what the peer sends.
    std::function<std::string(const TempDir&, const Certificates&)> arrange;
    std::string applicationUri;
    uint32_t expected;
};

// gtest finds this overload by argument-dependent lookup and prints only the case name in failure
// output instead of the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class CertificateChecks : public testing::TestWithParam<RefusalCase> {};

// The store exists before arrange writes any file, so each case also checks that validate reads
// the folders when it runs.
TEST_P(CertificateChecks, GiveTheirStatus) {
    TempDir pki;
    CertificateStore store(pki.path().string());
    std::string sent = GetParam().arrange(pki, certificates());
    EXPECT_EQ(store.validate(sent, GetParam().applicationUri), GetParam().expected);
}

// Most arrange lambdas use the comma operator: put runs first and the expression then yields the
// bytes the peer sends. In CaTrusted only root is trusted, yet the leaf it signed must pass.
INSTANTIATE_TEST_SUITE_P(
    Table, CertificateChecks,
    testing::Values(
        RefusalCase{"SelfSignedTrusted",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.selfSigned.certificate), c.selfSigned.certificate; },
                    kUri, status::Good},
        RefusalCase{"UriCheckSkippedWhenNoneAsked",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.otherUri.certificate), c.otherUri.certificate; },
                    "", status::Good},
        RefusalCase{"LeafTrustedCaInIssuers",
                    [](auto& pki, auto& c) {
                        // The leaf is trusted directly and root in issuers only completes its
                        // chain; CaInIssuersTrustsNothing shows that root in issuers alone trusts
                        // nothing.
                        put(pki, "issuers/certs", c.root.certificate);
                        return put(pki, "trusted/certs", c.leaf.certificate), c.leaf.certificate;
                    },
                    kUri, status::Good},
        RefusalCase{"CaTrusted", [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.root.certificate), c.leaf.certificate; },
                    kUri, status::Good},
        RefusalCase{"IntermediateSentByThePeer",
                    [](auto& pki, auto& c) {
                        // The peer sends leaf and intermediate DER back to back; validate must
                        // split them and use the intermediate to reach the trusted root.
                        put(pki, "trusted/certs", c.root.certificate);
                        return c.leafOfIntermediate.certificate + c.intermediate.certificate;
                    },
                    kUri, status::Good},
        RefusalCase{"IntermediateInIssuersRootTrusted",
                    [](auto& pki, auto& c) {
                        // Here the intermediate comes from issuers/certs instead of from the peer.
                        put(pki, "trusted/certs", c.root.certificate);
                        put(pki, "issuers/certs", c.intermediate.certificate);
                        return c.leafOfIntermediate.certificate;
                    },
                    kUri, status::Good},
        RefusalCase{"Garbage", [](auto&, auto&) { return std::string("not a certificate"); }, kUri, status::BadCertificateInvalid},
        RefusalCase{"Empty", [](auto&, auto&) { return std::string(); }, kUri, status::BadCertificateInvalid},
        RefusalCase{"Truncated", [](auto&, auto& c) { return c.selfSigned.certificate.substr(0, 300); }, kUri,
                    status::BadCertificateInvalid},
        RefusalCase{"TrailingBytes",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.selfSigned.certificate), c.selfSigned.certificate + "xx"; },
                    kUri, status::BadCertificateInvalid},
        RefusalCase{"SignatureTampered",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.root.certificate), tampered(c.leaf.certificate); },
                    kUri, status::BadCertificateInvalid},
        RefusalCase{"SelfSignedSignatureTampered",
                    [](auto& pki, auto& c) {
                        // Placing the tampered bytes themselves in trusted does not help: the
                        // result is still BadCertificateInvalid.
                        std::string bad = tampered(c.selfSigned.certificate);
                        return put(pki, "trusted/certs", bad), bad;
                    },
                    kUri, status::BadCertificateInvalid},
        RefusalCase{"SelfSignedUntrusted", [](auto&, auto& c) { return c.selfSigned.certificate; }, kUri,
                    status::BadCertificateUntrusted},
        RefusalCase{"CaInIssuersTrustsNothing",
                    [](auto& pki, auto& c) { return put(pki, "issuers/certs", c.root.certificate), c.leaf.certificate; }, kUri,
                    status::BadCertificateUntrusted},
        RefusalCase{"LeafTrustedIssuerUnknown",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.leaf.certificate), c.leaf.certificate; }, kUri,
                    status::BadCertificateChainIncomplete},
        RefusalCase{"KeyTooShort",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.shortKey.certificate), c.shortKey.certificate; },
                    kUri, status::BadCertificatePolicyCheckFailed},
        RefusalCase{"Expired", [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.expired.certificate), c.expired.certificate; },
                    kUri, status::BadCertificateTimeInvalid},
        RefusalCase{"NotYetValid",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.notYetValid.certificate), c.notYetValid.certificate; },
                    kUri, status::BadCertificateTimeInvalid},
        RefusalCase{"IssuerExpired",
                    [](auto& pki, auto& c) {
                        // The root is trusted and the leaf is in time, but its issuer expired a
                        // day ago, which is reported as an issuer time fault rather than
                        // BadCertificateTimeInvalid.
                        put(pki, "trusted/certs", c.root.certificate);
                        put(pki, "issuers/certs", c.expiredIntermediate.certificate);
                        return c.leafOfExpired.certificate;
                    },
                    kUri, status::BadCertificateIssuerTimeInvalid},
        RefusalCase{"WrongUri",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.otherUri.certificate), c.otherUri.certificate; },
                    kUri, status::BadCertificateUriInvalid},
        RefusalCase{"NoKeyEncipherment",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.signOnly.certificate), c.signOnly.certificate; },
                    kUri, status::BadCertificateUseNotAllowed},
        RefusalCase{"NeitherServerNorClient",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.codeSigning.certificate), c.codeSigning.certificate; },
                    kUri, status::BadCertificateUseNotAllowed},
        RefusalCase{"CaAsApplication",
                    [](auto& pki, auto& c) { return put(pki, "trusted/certs", c.root.certificate), c.caAsApplication.certificate; },
                    kUri, status::BadCertificateUseNotAllowed},
        RefusalCase{"IssuerMayNotSign",
                    [](auto& pki, auto& c) {
                        // The CA is trusted, yet its key usage lacks certificate signing, so the
                        // leaf it signed is refused.
                        return put(pki, "trusted/certs", c.notSigningCa.certificate), c.leafOfNotSigningCa.certificate;
                    },
                    kUri, status::BadCertificateIssuerUseNotAllowed},
        RefusalCase{"RevokedByCrlInIssuers",
                    [](auto& pki, auto& c) {
                        // A CRL from issuers/crl is applied even though root is only an issuer
                        // there and the leaf itself is trusted.
                        put(pki, "issuers/certs", c.root.certificate);
                        put(pki, "trusted/certs", c.leaf.certificate);
                        writeTestFile(pki / "issuers/crl/root.crl", makeTestCrl(c.root, {c.leaf.certificate}));
                        return c.leaf.certificate;
                    },
                    kUri, status::BadCertificateRevoked},
        RefusalCase{"RevokedByPemCrlInTrusted",
                    [](auto& pki, auto& c) {
                        put(pki, "trusted/certs", c.root.certificate);
                        // Together with the case above, CRLs are read as DER from issuers/crl and
                        // as PEM with the X509 CRL label from trusted/crl.
                        writeTestFile(pki / "trusted/crl/root.pem", toPem(makeTestCrl(c.root, {c.leaf.certificate}), "X509 CRL"));
                        return c.leaf.certificate;
                    },
                    kUri, status::BadCertificateRevoked},
        RefusalCase{"CrlOfOthersRevokesNothing",
                    [](auto& pki, auto& c) {
                        // A CRL from root that lists only another certificate leaves the leaf
                        // Good.
                        put(pki, "trusted/certs", c.root.certificate);
                        writeTestFile(pki / "trusted/crl/root.crl", makeTestCrl(c.root, {c.leafOfIntermediate.certificate}));
                        return c.leaf.certificate;
                    },
                    kUri, status::Good},
        RefusalCase{"IssuerRevoked",
                    [](auto& pki, auto& c) {
                        // Root's CRL revokes the intermediate, so the leaf under it is refused as
                        // BadCertificateIssuerRevoked rather than BadCertificateRevoked.
                        put(pki, "trusted/certs", c.root.certificate);
                        put(pki, "issuers/certs", c.intermediate.certificate);
                        writeTestFile(pki / "trusted/crl/root.crl", makeTestCrl(c.root, {c.intermediate.certificate}));
                        return c.leafOfIntermediate.certificate;
                    },
                    kUri, status::BadCertificateIssuerRevoked}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(CertificateStore, UntrustedIsRejectedAndCopiedThenTrustedOnceTheOperatorMovesTheFile) {
    TempDir pki;
    CertificateStore store(pki.path().string());
    std::string error;
    ASSERT_EQ(store.loadOrCreateOwn("urn:host:Server", "host", error), status::Good) << error;
    const TestCertificate& peer = certificates().selfSigned;

    // A refused certificate is not only reported: exactly one copy of its bytes must appear in
    // rejected/certs.
    EXPECT_EQ(store.validate(peer.certificate, kUri), status::BadCertificateUntrusted);
    std::vector<fs::path> rejected = filesIn(pki / "rejected/certs");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(readFile(rejected[0]), peer.certificate);
    EXPECT_NE(rejected[0].filename().string().find("Test_Application"), std::string::npos);

    // Moving the file into trusted/certs is all an operator does to trust it; the next validate
    // passes and rejected/certs is empty, since rename moved the only copy and a Good result adds
    // none.
    fs::rename(rejected[0], pki / "trusted/certs" / rejected[0].filename());
    EXPECT_EQ(store.validate(peer.certificate, kUri), status::Good);
    EXPECT_TRUE(filesIn(pki / "rejected/certs").empty());
}

namespace {

// The URI and DNS entries of a certificate's subjectAltName extension, in the order they appear.
struct SubjectAltNames {
    std::vector<std::string> uris;
    std::vector<std::string> dnsNames;
};

// Parses the DER with OpenSSL and collects URI and DNS names, skipping other name types;
// X509_get_ext_d2i returns null when the extension is absent, which the loop condition turns into
// an empty result.
SubjectAltNames subjectAltNames(const std::string& der) {
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    SubjectAltNames found;
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // ASN1 strings carry an explicit length and need not end in a NUL, so the text is built
        // from data and length.
        auto text = [](const ASN1_IA5STRING* s) {
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
        };
        if (name->type == GEN_URI) found.uris.push_back(text(name->d.uniformResourceIdentifier));
        if (name->type == GEN_DNS) found.dnsNames.push_back(text(name->d.dNSName));
    }
    // Both objects came from d2i calls and are owned here; GENERAL_NAMES_free accepts null.
    GENERAL_NAMES_free(names);
    X509_free(cert);
    return found;
}

// Used with the host plant-gw: the created certificate must hold exactly this URI and that name as
// its DNS entry.
const std::string kServerUri = "urn:plant-gw:OPCKorvel";

}  // namespace

TEST(OwnCertificate, MadeAtFirstStartKeptAtTheNextAndAcceptedByAPeerThatTrustsIt) {
    TempDir pki;
    std::string error;
    CertificateStore first(pki.path().string());
    // First start on an empty folder creates the key and certificate and leaves error empty; error
    // only carries notes about files that had to be replaced.
    ASSERT_EQ(first.loadOrCreateOwn(kServerUri, "plant-gw", error), status::Good) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(readFile(pki / "own/cert.der"), first.ownCertificate());
    EXPECT_EQ(readFile(pki / "own/private/key.der"), first.ownPrivateKey());
    // Only the permission bits are compared, so the key must be readable and writable by its owner
    // alone.
    struct stat info {};
    ASSERT_EQ(::stat((pki / "own/private/key.der").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    for (const char* folder : {"trusted/certs", "trusted/crl", "issuers/certs", "issuers/crl", "rejected/certs"}) {
        EXPECT_TRUE(fs::is_directory(pki / folder)) << folder;
    }

    SubjectAltNames names = subjectAltNames(first.ownCertificate());
    EXPECT_EQ(names.uris, std::vector<std::string>{kServerUri});
    EXPECT_EQ(names.dnsNames, std::vector<std::string>{"plant-gw"});

    // A second store on the same folder must load the same certificate and key rather than make
    // new ones.
    CertificateStore again(pki.path().string());
    ASSERT_EQ(again.loadOrCreateOwn(kServerUri, "plant-gw", error), status::Good) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(again.ownCertificate(), first.ownCertificate());
    EXPECT_EQ(again.ownPrivateKey(), first.ownPrivateKey());

    // A separate store that trusts the new certificate accepts it under kServerUri, so the
    // generated certificate passes every check validate makes.
    TempDir peerPki;
    CertificateStore peer(peerPki.path().string());
    writeTestFile(peerPki / "trusted/certs/server.der", first.ownCertificate());
    EXPECT_EQ(peer.validate(first.ownCertificate(), kServerUri), status::Good);
}

// A file that cannot be used is never overwritten: the operator finds it beside the new one.
TEST(OwnCertificate, UnusableFilesAreSetAsideAndReplaced) {
    // Each case spoils the files of a first start or asks for another URI; the second start must
    // still return Good, explain why in error, set the old key aside and make a new certificate
    // for uri.
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> spoil;
        std::string uri;
        const char* reason;
    };
    const Case cases[] = {
        {"damaged key", [](const TempDir& pki) { writeTestFile(pki / "own/private/key.der", "broken"); }, kServerUri,
         "the private key cannot be read"},
        {"damaged certificate", [](const TempDir& pki) { writeTestFile(pki / "own/cert.der", "broken"); }, kServerUri,
         "the certificate cannot be read"},
        {"key of another certificate",
         [](const TempDir& pki) { writeTestFile(pki / "own/private/key.der", certificates().selfSigned.privateKey); }, kServerUri,
         "does not belong"},
        {"certificate missing", [](const TempDir& pki) { fs::remove(pki / "own/cert.der"); }, kServerUri, "certificate is missing"},
        {"application renamed", [](const TempDir&) {}, "urn:plant-gw:Renamed", "not for urn:plant-gw:Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir pki;
        std::string error;
        CertificateStore original(pki.path().string());
        ASSERT_EQ(original.loadOrCreateOwn(kServerUri, "plant-gw", error), status::Good);
        c.spoil(pki);
        // Read after spoiling, so the set-aside copy is compared with what the second start found.
        std::string spoiledKey = readFile(pki / "own/private/key.der");

        CertificateStore store(pki.path().string());
        // Good even though the files were unusable: the problem goes into error, with a reason and
        // the name the old file was kept as.
        ASSERT_EQ(store.loadOrCreateOwn(c.uri, "plant-gw", error), status::Good) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find("kept as"), std::string::npos) << error;
        EXPECT_NE(store.ownCertificate(), original.ownCertificate());
        EXPECT_EQ(subjectAltNames(store.ownCertificate()).uris, std::vector<std::string>{c.uri});

        bool keptKey = false;
        for (const fs::path& file : filesIn(pki / "own/private")) {
            keptKey = keptKey || (file.filename().string().find("key.der.damaged-") == 0 && readFile(file) == spoiledKey);
        }
        // Every case leaves a non-empty key file, so each expects the key set aside, including the
        // cases where only the certificate was bad or the URI changed.
        EXPECT_EQ(keptKey, !spoiledKey.empty());
    }
}

TEST(CertificateStore, RejectedFolderKeepsTheNewestHundred) {
    TempDir pki;
    CertificateStore store(pki.path().string());
    // Fills the folder with 100 files of about the same age.
    for (int i = 0; i < 100; ++i) writeTestFile(pki / ("rejected/certs/old" + std::to_string(i) + ".der"), "x");
    // old7 is made an hour older so it is the single oldest file; after the rejection adds a 101st
    // file, the store must delete old7 to get back to 100.
    fs::last_write_time(pki / "rejected/certs/old7.der", fs::file_time_type::clock::now() - std::chrono::hours(1));

    EXPECT_EQ(store.validate(certificates().selfSigned.certificate, kUri), status::BadCertificateUntrusted);
    EXPECT_EQ(filesIn(pki / "rejected/certs").size(), 100u);
    EXPECT_FALSE(fs::exists(pki / "rejected/certs/old7.der"));
}

// The server checks on its I/O thread while a client of the same program checks on its own.
TEST(CertificateStore, ValidatesFromSeveralThreadsAtOnce) {
    TempDir pki;
    CertificateStore store(pki.path().string());
    // Built here on the main thread so the threads only read the shared certificates.
    const Certificates& c = certificates();
    put(pki, "trusted/certs", c.root.certificate);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // Four threads each run 20 rounds of a trusted leaf and an untrusted self-signed certificate,
    // 160 validations in all; wrong counts results that differ from the single-threaded ones.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                if (store.validate(c.leaf.certificate, kUri) != status::Good) ++wrong;
                if (store.validate(c.selfSigned.certificate, kUri) != status::BadCertificateUntrusted) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // Eighty rejections of the same certificate leave one file, so repeats are not copied again.
    EXPECT_EQ(filesIn(pki / "rejected/certs").size(), 1u);
}

// certificateThumbprint must return the raw 20-byte SHA-1 digest of the DER, as X509_digest
// computes it, not a hex string.
TEST(CertificateThumbprint, IsTheSha1OfTheDer) {
    const std::string& der = certificates().selfSigned.certificate;
    auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert, EVP_sha1(), digest, &length);
    X509_free(cert);
    EXPECT_EQ(certificateThumbprint(der), std::string(reinterpret_cast<char*>(digest), length));
}
