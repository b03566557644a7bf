/*
 * Tests the per-user registry of servers, which keeps one INI file per ProgID and maps each ProgID
 * to an endpoint URL. The folder lies under XDG_DATA_HOME, or under HOME/.local/share when that
 * variable is unset. The fixture's EnvGuard members point HOME at a temporary directory and unset
 * XDG_DATA_HOME, so every test starts from an empty folder and the environment is restored
 * afterwards. The tests cover registering, case-blind lookup, replacing and removing entries,
 * refusing ProgIDs that would leave the folder, and skipping files that are not entries.
 */
#include "platform/server_registry.h"

#include <gtest/gtest.h>

#include "env_guard.h"
#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "temp_dir.h"

namespace platform {
namespace {

class ServerRegistryTest : public ::testing::Test {
 protected:
  static ServerRegistration Entry(const std::string& progId, const std::string& url) {
    // Every entry carries both category values, so the equality check after a lookup compares the
    // whole record, categories included.
    return {progId, url, "A test server", "Test vendor", {kCategoryDA1, kCategoryDA2}};
  }

  TempDir dir_;
  // This member is declared after dir_ because members are built in declaration order, so the
  // temporary directory already exists when its path is used here.
  EnvGuard home_{"HOME", (dir_ / "home").string()};
  EnvGuard xdg_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(ServerRegistryTest, RegisterLookUpAndUnregister) {
  const std::filesystem::path folder = dir_ / "home" / ".local" / "share" / "opc" / "servers";
  EXPECT_EQ(ServerRegistryFolder(), folder);
  ServerRegistration own = Entry("OPCKorvel.TOPCVarnexServer.2", "opc.tcp://plant:4841");
  std::string error;
  ASSERT_TRUE(RegisterServer(own, &error)) << error;
  // The entry's file is named after the ProgID as given, with .ini appended.
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "OPCKorvel.TOPCVarnexServer.2.ini"));

  const auto found = FindServer("OPCKorvel.TOPCVarnexServer.2");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, own);
  // Lookup with an all-lowercase spelling of the registered ProgID still finds the entry.
  EXPECT_EQ(LookupEndpointUrl("opckorvel.topcvarnexserver.2"), "opc.tcp://plant:4841")
      << "ProgIDs ignore letter case";
  EXPECT_EQ(LookupEndpointUrl("Other.Server.1"), std::nullopt);

  own.endpointUrl = "opc.tcp://plant:5000";  // registering again replaces the entry
  ASSERT_TRUE(RegisterServer(own, &error)) << error;
  EXPECT_EQ(LookupEndpointUrl(own.progId), "opc.tcp://plant:5000");

  ASSERT_TRUE(UnregisterServer("OPCKORVEL.TOPCVarnexServer.2", &error)) << error;
  EXPECT_EQ(LookupEndpointUrl(own.progId), std::nullopt);
  // Unregistering a ProgID that has no entry succeeds, so removal can safely be repeated.
  EXPECT_TRUE(UnregisterServer(own.progId, &error)) << "nothing left to remove is fine";
}

TEST_F(ServerRegistryTest, XdgDataHomeNamesTheFolder) {
  EnvGuard xdg("XDG_DATA_HOME", (dir_ / "data").string());
  EXPECT_EQ(ServerRegistryFolder(), dir_ / "data" / "opc" / "servers");
  ASSERT_TRUE(RegisterServer(Entry("korvel2.TOPCVarnexServer.2", "opc.tcp://h:1")));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "data/opc/servers/korvel2.TOPCVarnexServer.2.ini"));
}

TEST_F(ServerRegistryTest, ProgIdsThatWouldLeaveTheFolderAreRefused) {
  // Each of these names, used as a file name, would be empty, name the folder itself or its
  // parent, cross into another directory, or hold a line break.
  for (const std::string bad : {"", ".", "..", "../../etc/passwd", "a/b", "a\nb"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(RegisterServer(Entry(bad, "opc.tcp://x:1"), &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(UnregisterServer(bad, &error));
    EXPECT_EQ(LookupEndpointUrl(bad), std::nullopt);
  }
  // Refusal happens before anything is created: not even the .local folder appears under HOME.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home" / ".local"));
}

TEST_F(ServerRegistryTest, DamagedOrForeignEntriesAreNotFound) {
  ASSERT_TRUE(RegisterServer(Entry("a", "opc.tcp://a:1")));
  const std::filesystem::path folder = ServerRegistryFolder();
  IniFile junk(folder / "Junk.Server.1.ini");
  ASSERT_TRUE(junk.WriteString("Other", "EndpointUrl", "opc.tcp://x:1"));
  ASSERT_TRUE(junk.Save(nullptr));
  // A file whose name matches the ProgID but which has no Server section is not taken as an entry.
  EXPECT_EQ(LookupEndpointUrl("Junk.Server.1"), std::nullopt);

  EnvGuard noHome("HOME", std::nullopt);
  // With neither HOME nor XDG_DATA_HOME set there is no folder: its path is empty, the listing is
  // empty, and registering fails with an error that names HOME.
  EXPECT_TRUE(ServerRegistryFolder().empty());
  EXPECT_TRUE(RegisteredServers().empty());
  std::string error;
  EXPECT_FALSE(RegisterServer(Entry("a", "opc.tcp://a:1"), &error));
  EXPECT_NE(error.find("HOME"), std::string::npos);
}

TEST_F(ServerRegistryTest, ListingGivesEveryEntryByProgIdAndSkipsTheRest) {
  EXPECT_TRUE(RegisteredServers().empty()) << "no folder yet";
  ASSERT_TRUE(RegisterServer(Entry("zeta.Server.1", "opc.tcp://z:1")));
  ASSERT_TRUE(RegisterServer(Entry("Alpha.Server.1", "opc.tcp://a:1")));
  ASSERT_TRUE(RegisterServer(Entry("beta.Server.1", "")));
  const std::filesystem::path folder = ServerRegistryFolder();
  IniFile foreign(folder / "Foreign.ini");  // no "Server" section
  ASSERT_TRUE(foreign.WriteString("Other", "x", "1"));
  ASSERT_TRUE(foreign.Save(nullptr));
  std::filesystem::create_directory(folder / "Folder.ini");
  WriteFileAtomically(folder / "notes.txt", "[Server]\r\nProgID=x\r\n", nullptr);

  std::vector<std::string> ids;
  for (const auto& e : RegisteredServers()) ids.push_back(e.progId);
  // Skipped here are Foreign.ini, which has no Server section, the directory named Folder.ini, and
  // notes.txt, which has a Server section but a different extension. The rest come back in ProgID
  // order, and beta's empty endpoint URL does not keep it out of the list.
  EXPECT_EQ(ids, (std::vector<std::string>{"Alpha.Server.1", "beta.Server.1", "zeta.Server.1"}));
}

}  // namespace
}  // namespace platform
