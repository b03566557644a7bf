/*
 * Tests the server's registration under its program id: OwnRegistration builds the record from a
 * program name and a port, and RunRegistrationStep acts on the command-line switch. The fixture
 * moves HOME into a temporary folder and unsets XDG_DATA_HOME, so platform::LookupEndpointUrl
 * looks in a registry made fresh for each test. Unregistering, registering and a failed
 * registration each end the program; only the failure gives exit code 1 and a message.
 */
#include "registry_u.h"

#include <gtest/gtest.h>

#include "env_guard.h"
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

// With no switch nothing is registered yet and the program goes on.
TEST_F(RegistryTest, RegistrationStepEndsTheProgramOnlyForTheSwitches) {
  const ServerRegistration own = OwnRegistration("OPCKorvel", 4840);
  RegistrationOutcome r = RunRegistrationStep(RegistrationSwitch::kNone, own);
  EXPECT_FALSE(r.endProgram);
  EXPECT_FALSE(platform::LookupEndpointUrl(own.progId))
      << "an ordinary start registers once its endpoint is open, not before";

  r = RunRegistrationStep(RegistrationSwitch::kUnregister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_FALSE(platform::LookupEndpointUrl(own.progId));

  r = RunRegistrationStep(RegistrationSwitch::kRegister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_TRUE(platform::LookupEndpointUrl(own.progId));

  // An unwritable registry: reported with the switch.
  EnvGuard noHome("HOME", std::nullopt);
  r = RunRegistrationStep(RegistrationSwitch::kRegister, own);
  EXPECT_TRUE(r.endProgram);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.message.find("registration failed"), std::string::npos) << r.message;
}

}  // namespace
}  // namespace korvel
