// A peer's certificate, chain included, checked against a PKI folder that trusts a CA and
// holds its revocation list. Any input must end in a status: never a crash, a hang or a leak.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "opcua/pki.h"
#include "opcua/test_certificates.h"

namespace {

struct Folder {
    std::string root;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvel-fuzz-pki-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        opcua_test::TestCertificate ca = opcua_test::makeTestCa("Fuzz CA");
        opcua_test::TestCertificate revoked = opcua_test::makeTestCertificate({.issuer = &ca});
        opcua_test::writeTestFile(root + "/trusted/certs/ca.der", ca.certificate);
        opcua_test::writeTestFile(root + "/trusted/crl/ca.crl", opcua_test::makeTestCrl(ca, {revoked.certificate}));
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Folder folder;
    static opcua::CertificateStore store(folder.root);
    std::string_view der(reinterpret_cast<const char*>(data), size);
    store.validate(der, "urn:localhost:TestApplication");
    store.validate(der, "");
    opcua::certificateThumbprint(der);
    return 0;
}
