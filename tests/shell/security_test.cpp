/*
 * Checks how the security settings file is loaded and defaulted. LoadSecuritySettings fills
 * SecuritySettings from the file SecurityFile names, collecting skipped policy names in an
 * optional problems list and failing with an error when nothing is left to offer.
 * WriteDefaultSecurityFile writes a default file only where none exists. Names maps the loaded
 * endpoints back to the names in SecurityEndpointNames, so results can be compared as text.
 */
#include "security_u.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "temp_dir.h"

namespace korvel {
namespace {

using Mode = opcua::MessageSecurityMode;

// An endpoint with no matching name is dropped silently, so an unexpected one shows up as a
// shorter list.
std::vector<std::string> Names(const std::vector<opcua::EndpointSecurity>& endpoints) {
  std::vector<std::string> out;
  for (const opcua::EndpointSecurity& e : endpoints) {
    for (const SecurityEndpointName& n : SecurityEndpointNames())
      if (e.policyUri == n.policyUri && e.mode == n.mode) out.push_back(n.name);
  }
  return out;
}

TEST(SecuritySettings, PoliciesListPicksTheEndpointsOfferedAndSkipsUnknownNames) {
  const std::vector<std::string> every = {"None",
                                          "Basic256Sha256-Sign",
                                          "Basic256Sha256-SignAndEncrypt",
                                          "Aes128_Sha256_RsaOaep-Sign",
                                          "Aes128_Sha256_RsaOaep-SignAndEncrypt",
                                          "Aes256_Sha256_RsaPss-Sign",
                                          "Aes256_Sha256_RsaPss-SignAndEncrypt"};
  struct Case {
    const char* file;  // nullptr: no file
    std::vector<std::string> offered;
    size_t problems;
  };
  // No file, or no Policies key, offers every endpoint; section, key and names match without
  // regard to case, and spaces and a trailing comma are ignored. In the last row the unknown name
  // and the name without a mode add a problem each, while the repeated None is dropped without
  // one.
  const std::vector<Case> cases = {
      {nullptr, every, 0},
      {"[Security]\n", every, 0},
      {"[Security]\nPolicies=Aes256_Sha256_RsaPss-SignAndEncrypt\n", {"Aes256_Sha256_RsaPss-SignAndEncrypt"}, 0},
      {"[security]\npolicies = none , basic256sha256-signandencrypt,\n", {"None", "Basic256Sha256-SignAndEncrypt"}, 0},
      {"[Security]\nPolicies=Basic128Rsa15-Sign,None,Basic256Sha256,None\n", {"None"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    TempDir dir;
    const auto file = SecurityFile(dir.path());
    if (c.file) std::ofstream(file) << c.file;
    SecuritySettings s;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(LoadSecuritySettings(file, s, &problems, &error)) << error;
    EXPECT_EQ(Names(s.endpoints), c.offered);
    EXPECT_EQ(problems.size(), c.problems);
    // No row sets these keys, so every row must show the defaults.
    EXPECT_TRUE(s.allowAnonymous);
    EXPECT_FALSE(s.anonymousCommands);
    EXPECT_EQ(s.listenAddress, "0.0.0.0");
  }
}

// A list that is empty after skipping, whether from unknown names, an empty value or only spaces
// and commas, makes loading fail with an error naming Policies.
TEST(SecuritySettings, NothingToOfferStopsTheStart) {
  for (const char* policies : {"Policies=Basic128Rsa15-Sign\n", "Policies=\n", "Policies= , \n"}) {
    TempDir dir;
    const auto file = SecurityFile(dir.path());
    std::ofstream(file) << "[Security]\n" << policies;
    SecuritySettings s;
    std::string error;
    EXPECT_FALSE(LoadSecuritySettings(file, s, nullptr, &error)) << policies;
    EXPECT_NE(error.find("Policies"), std::string::npos) << error;
  }
}

// The written default file must load to the same endpoints as no file at all, that is every known
// one.
TEST(SecuritySettings, DefaultsAreWrittenOnceAndReadBackAsTheyAre) {
  TempDir dir;
  const auto file = SecurityFile(dir.path());
  std::string error;
  ASSERT_TRUE(WriteDefaultSecurityFile(file, &error)) << error;
  SecuritySettings written;
  ASSERT_TRUE(LoadSecuritySettings(file, written, nullptr, &error)) << error;
  SecuritySettings missing;
  ASSERT_TRUE(LoadSecuritySettings(dir / "none.ini", missing, nullptr, &error));
  EXPECT_EQ(Names(written.endpoints), Names(missing.endpoints));
  EXPECT_EQ(written.endpoints.size(), SecurityEndpointNames().size());

  // The operator's file is never replaced.
  const std::string own = "[Security]\nAllowAnonymous=0\nAnonymousCommands=1\nListenAddress= 192.168.1.10 \n";
  std::ofstream(file) << own;
  // Writing over an existing file still reports success yet leaves its content unchanged;
  // ListenAddress is then read with its surrounding spaces trimmed.
  ASSERT_TRUE(WriteDefaultSecurityFile(file, &error));
  EXPECT_EQ(platform::ReadWholeFile(file, &error).value_or(""), own);
  SecuritySettings s;
  ASSERT_TRUE(LoadSecuritySettings(file, s, nullptr, &error));
  EXPECT_FALSE(s.allowAnonymous);
  EXPECT_TRUE(s.anonymousCommands);
  EXPECT_EQ(s.listenAddress, "192.168.1.10");
}

}  // namespace
}  // namespace korvel
