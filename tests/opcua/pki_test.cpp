#include "opcua/pki.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "opcua/status_codes.h"
#include "opcua/test_certificates.h"
#include "temp_dir.h"

using namespace opcua;
using namespace opcua_test;
namespace fs = std::filesystem;

namespace {

const std::string kUri = "urn:localhost:TestApplication";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) files.push_back(entry.path());
    return files;
}

}  // namespace

TEST(CertificateStore, UntrustedIsRejectedAndCopiedThenTrustedOnceTheOperatorMovesTheFile) {
    TempDir pki;
    CertificateStore store(pki.path().string());
    std::string error;
    ASSERT_EQ(store.loadOrCreateOwn("urn:host:Server", "host", error), status::Good) << error;
    TestCertificate peer = makeTestCertificate();

    EXPECT_EQ(store.validate(peer.certificate, kUri), status::BadCertificateUntrusted);
    std::vector<fs::path> rejected = filesIn(pki / "rejected/certs");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(readFile(rejected[0]), peer.certificate);
    EXPECT_NE(rejected[0].filename().string().find("Test_Application"), std::string::npos);

    fs::rename(rejected[0], pki / "trusted/certs" / rejected[0].filename());
    EXPECT_EQ(store.validate(peer.certificate, kUri), status::Good);
    EXPECT_TRUE(filesIn(pki / "rejected/certs").empty());
}
