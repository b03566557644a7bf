#include "registry_u.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "platform/ini_file.h"
#include "temp_dir.h"

namespace korvel {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard home_{"HOME", (dir_ / "home").string()};
  EnvGuard xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(RegistryTest, OwnRegistrationCarriesTheServersIdentity) {
  const ServerRegistration own = OwnRegistration("OPCKorvel", 4840);
  EXPECT_EQ(own.progId, "OPCKorvel.TOPCVarnexServer.2");
  EXPECT_EQ(own.description, "VarnexOPCServer - For remote control Varnex`s devices");
  EXPECT_EQ(own.vendor, "Varnex`s production Ltd.");
  EXPECT_EQ(own.categories, (std::vector<std::string>{"OPC Data Access Servers Version 1.0",
                                                     "OPC Data Access Servers Version 2.0"}));
  EXPECT_TRUE(own.endpointUrl.starts_with("opc.tcp://")) << own.endpointUrl;
  EXPECT_TRUE(own.endpointUrl.ends_with(":4840")) << own.endpointUrl;
}

TEST_F(RegistryTest, RegisterLookUpAndUnregister) {
  const std::filesystem::path folder = dir_ / "home" / ".local" / "share" / "opc" / "servers";
  EXPECT_EQ(ServerRegistryFolder(), folder);
  ServerRegistration own = OwnRegistration("OPCKorvel", 4841);
  own.endpointUrl = "opc.tcp://plant:4841";
  std::string error;
  ASSERT_TRUE(RegisterServer(own, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "OPCKorvel.TOPCVarnexServer.2.ini"));

  const auto found = FindServer("OPCKorvel.TOPCVarnexServer.2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->endpointUrl, own.endpointUrl);
  EXPECT_EQ(found->description, own.description);
  EXPECT_EQ(found->vendor, own.vendor);
  EXPECT_EQ(found->categories, own.categories);
  EXPECT_EQ(LookupEndpointUrl("opckorvel.topcvarnexserver.2"), "opc.tcp://plant:4841")
      << "ProgIDs ignore letter case";
  EXPECT_EQ(LookupEndpointUrl("Other.Server.1"), std::nullopt);

  own.endpointUrl = "opc.tcp://plant:5000";  // registering again replaces the entry
  ASSERT_TRUE(RegisterServer(own, &error)) << error;
  EXPECT_EQ(LookupEndpointUrl(own.progId), "opc.tcp://plant:5000");

  ASSERT_TRUE(UnregisterServer("OPCKORVEL.TOPCVarnexServer.2", &error)) << error;
  EXPECT_EQ(LookupEndpointUrl(own.progId), std::nullopt);
  EXPECT_TRUE(UnregisterServer(own.progId, &error)) << "nothing left to remove is fine";
}

TEST_F(RegistryTest, XdgDataHomeNamesTheFolder) {
  EnvGuard xdg("XDG_DATA_HOME", (dir_ / "data").string());
  EXPECT_EQ(ServerRegistryFolder(), dir_ / "data" / "opc" / "servers");
  ASSERT_TRUE(RegisterServer(OwnRegistration("korvel2", 4840)));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data/opc/servers/korvel2.TOPCVarnexServer.2.ini"));
}

TEST_F(RegistryTest, ProgIdsThatWouldLeaveTheFolderAreRefused) {
  for (const std::string bad : {"", ".", "..", "../../etc/passwd", "a/b", "a\nb"}) {
    SCOPED_TRACE(bad);
    ServerRegistration entry = OwnRegistration("x", 1);
    entry.progId = bad;
    std::string error;
    EXPECT_FALSE(RegisterServer(entry, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(UnregisterServer(bad, &error));
    EXPECT_EQ(LookupEndpointUrl(bad), std::nullopt);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / ".local"));
}

TEST_F(RegistryTest, DamagedOrForeignEntriesAreNotFound) {
  ASSERT_TRUE(RegisterServer(OwnRegistration("a", 1)));
  const std::filesystem::path folder = ServerRegistryFolder();
  platform::IniFile junk(folder / "Junk.Server.1.ini");
  ASSERT_TRUE(junk.WriteString("Other", "EndpointUrl", "opc.tcp://x:1"));
  ASSERT_TRUE(junk.Save(nullptr));
  EXPECT_EQ(LookupEndpointUrl("Junk.Server.1"), std::nullopt);

  EnvGuard noHome("HOME", std::nullopt);
  EXPECT_TRUE(ServerRegistryFolder().empty());
  std::string error;
  EXPECT_FALSE(RegisterServer(OwnRegistration("a", 1), &error));
  EXPECT_NE(error.find("HOME"), std::string::npos);
}

TEST_F(RegistryTest, RegistrationStepEndsTheProgramOnlyForTheSwitches) {
  const ServerRegistration own = OwnRegistration("OPCKorvel", 4840);
  RegistrationOutcome r = RunRegistrationStep(RegistrationSwitch::kNone, own);
  EXPECT_FALSE(r.endProgram);
  EXPECT_FALSE(LookupEndpointUrl(own.progId))
      << "an ordinary start registers once its endpoint is open, not before";

  r = RunRegistrationStep(RegistrationSwitch::kUnregister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(LookupEndpointUrl(own.progId));

  r = RunRegistrationStep(RegistrationSwitch::kRegister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(LookupEndpointUrl(own.progId));

  // An unwritable registry: reported with the switch.
  EnvGuard noHome("HOME", std::nullopt);
  r = RunRegistrationStep(RegistrationSwitch::kRegister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.message.find("registration failed"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace korvel
