// The program's start-up and end without windows, in process: which settings start what, and
// what is written back.
#include "main_u.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "network/chan_u.h"
#include "opcua/client.h"
#include "opcua/server.h"
#include "opcua/test_app.h"
#include "opcua/status_codes.h"
#include "platform/atomic_file.h"
#include "platform/cp1251.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace korvel {
namespace {

class ShellStartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // COM1 names a device that is not there: collection runs, every poll fails at once.
    Write("ports.ini", "[Ports]\r\nCOM1=" + (dir_ / "no-such-device").string() + "\r\n");
    // Overwrite flag 1 replaces any value an earlier test left.
    setenv("SERLINK_PORTS", (dir_ / "ports.ini").c_str(), 1);
    // The four items chain the port, device and channel whose names make up the node id read in
    // the client test below; the file is stored in CP1251 like the settings.
    Write("one.net",
          "[Net Configuration]\r\n0Item0=|Сеть|127.0.0.1|255.255.255.255|1|\r\n"
          "1Item1=|COM1|9600|0|10|1|\r\n2Item2=|COM1|9600|Прибор|3|1|0|1|\r\n"
          "3Item3=|COM1|9600|Прибор|3|1|Канал|0|1|5|0|\r\n");
  }
  void Write(const std::string& name, const std::string& utf8) {
    std::string error;
    // The converted text is dereferenced, so it must be convertible; an ASSERT inside a void
    // helper returns only from the helper, and the calling test goes on.
    ASSERT_TRUE(platform::WriteFileAtomically(dir_ / name, *platform::Utf8ToCp1251(utf8), &error))
        << error;
  }
  std::string Settings() const {
    std::string error;
    // A missing or unreadable settings file reads as an empty string rather than an error.
    return platform::Cp1251ToUtf8(platform::ReadWholeFile(dir_ / "Korvel.ini", &error).value_or(""));
  }
  ShellConfig Config() const {
    ShellConfig c;
    c.programFolder = dir_.path();
    c.bindAddress = "127.0.0.1";
    c.port = 0;
    return c;
  }

  TempDir dir_;
};

// A saved project that no longer exists is skipped: nothing is collected, the server still starts
// because LoadOPC is on, and ShutDown writes the Project key back empty.
TEST_F(ShellStartUp, AutoRunWithAMissingProjectStartsNothingAndWritesTheKeyBackEmpty) {
  Write("Korvel.ini", "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=1\r\nProject=" +
                          (dir_ / "gone.net").string() + "\r\n");
  ProgramShell shell(Config());
  std::string error;
  ASSERT_TRUE(shell.StartUp(&error)) << error;
  EXPECT_FALSE(shell.CollectionRunning());
  EXPECT_TRUE(shell.OpcServerStarted());
  EXPECT_TRUE(shell.CurrentProjectFile().empty());
  shell.ShutDown();
  EXPECT_NE(Settings().find("Project=\r\n"), std::string::npos) << Settings();
}

// With LoadOPC off, collection runs while the server is not marked started, though Port() still
// reports a real port; ShutDown stops collection and writes the project and AutoRun back.
TEST_F(ShellStartUp, TheSettingsProjectIsOpenedCollectedAndWrittenBack) {
  const std::string project = (dir_ / "one.net").string();
  Write("Korvel.ini", "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=0\r\nProject=" + project + "\r\n");
  ProgramShell shell(Config());
  std::string error;
  ASSERT_TRUE(shell.StartUp(&error)) << error;
  EXPECT_TRUE(shell.CollectionRunning());
  EXPECT_FALSE(shell.OpcServerStarted());
  EXPECT_NE(shell.Port(), 0);
  shell.ShutDown();
  EXPECT_FALSE(shell.CollectionRunning());
  EXPECT_NE(Settings().find("Project=" + project + "\r\n"), std::string::npos) << Settings();
  EXPECT_NE(Settings().find("AutoRun=1\r\n"), std::string::npos) << Settings();
}

// The clients hear of the end before collection stops: a client reading once collection has
// stopped must not get "Device reading disable" from a server that is still up.
TEST_F(ShellStartUp, ClientsAreToldOfTheEndBeforeCollectionStops) {
  Write("Korvel.ini", "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=1\r\nOPCstring=1\r\nProject=" +
                          (dir_ / "one.net").string() + "\r\n");
  opcua::Client client;
  std::string afterStop = "<not read>";
  ShellConfig c = Config();
  // The read happens inside the callback, at the moment the stop is logged, so it sees the server
  // exactly then; a failed status or a non-string value counts as no answer.
  c.log = [&](const std::string& line) {
    if (line != "Сбор данных остановлен") return;
    opcua::DataValue v;
    const uint32_t rc = client.readValue(opcua::NodeId(1, "COM1.Прибор[1].Канал"), v);
    const auto* text = v.value.get<std::string>();
    afterStop = rc == opcua::status::Good && text ? *text : "<no answer>";
  };
  ProgramShell shell(c);
  std::string error;
  ASSERT_TRUE(shell.StartUp(&error)) << error;
  ASSERT_EQ(client.connect("opc.tcp://127.0.0.1:" + std::to_string(shell.Port()), "probe"),
            opcua::status::Good);
  shell.ShutDown();
  EXPECT_EQ(afterStop, "<no answer>");
}

// A command-line project is opened for this run only, so the Project key keeps the value from the
// settings; a missing command-line project fails StartUp with an error naming it.
TEST_F(ShellStartUp, CommandLineProjectWinsOverTheSettingsAndMustExist) {
  Write("Korvel.ini", "[Main]\r\nLoad=1\r\nProject=" + (dir_ / "other.net").string() + "\r\n");
  ShellConfig c = Config();
  c.project = dir_ / "one.net";
  {
    ProgramShell shell(c);
    std::string error;
    ASSERT_TRUE(shell.StartUp(&error)) << error;
    EXPECT_EQ(shell.CurrentProjectFile(), dir_ / "one.net");
    EXPECT_TRUE(shell.ShutDown());
  }
  EXPECT_NE(Settings().find("Project=" + (dir_ / "other.net").string() + "\r\n"), std::string::npos)
      << "a one-off project leaves the saved one: " << Settings();
  c.project = dir_ / "none.net";
  ProgramShell shell(c);
  std::string error;
  EXPECT_FALSE(shell.StartUp(&error));
  EXPECT_NE(error.find("none.net"), std::string::npos) << error;
}

TEST_F(ShellStartUp, SettingsThatCannotBeKeptAreNotOverwrittenAndTheEndSaysSo) {
  struct Case {
    const char* name;
    mode_t atStart;  // the file's mode while the program starts
    mode_t atEnd;    // and while it ends
  };
  // One row cannot read the settings at start, the other cannot write them at the end; either way
  // ShutDown must return false and the file must keep the operator's bytes.
  const std::vector<Case> cases = {
      {"unreadable at start, readable again at the end", 0, 0644},
      {"read at start, read-only at the end", 0644, 0444},
  };
  // The folder and file go to an unprivileged user and the shell runs as that user, so the file
  // modes apply; root would ignore them.
  GiveToUnprivilegedUser(dir_.path());
  const std::string operators = "[Main]\r\nchRepCount=7\r\nLoad=0\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write("Korvel.ini", operators);
    GiveToUnprivilegedUser(dir_ / "Korvel.ini");
    ASSERT_EQ(::chmod((dir_ / "Korvel.ini").c_str(), c.atStart), 0);
    // 0: the end reported the settings unsaved; 1: it reported them saved; 2: no start.
    const int outcome = RunUnprivileged([this, &c] {
      ProgramShell shell(Config());
      std::string error;
      if (!shell.StartUp(&error)) return 2;
      ::chmod((dir_ / "Korvel.ini").c_str(), c.atEnd);
      return shell.ShutDown() ? 1 : 0;
    });
    EXPECT_EQ(outcome, 0);
    // A readable mode is restored so Settings can compare the file with what was written.
    ASSERT_EQ(::chmod((dir_ / "Korvel.ini").c_str(), 0644), 0);
    EXPECT_EQ(Settings(), operators);
  }
}

// Without windows the bridge connects at start when the settings ask, its channels checked
// because nobody could tick them, and our server serves them again.
TEST_F(ShellStartUp, TheBridgeConnectsAtStartAndItsChannelsAreServed) {
  // A local test server is the peer; its endpoint URL goes into the settings as the server ID,
  // with autoload, auto-start and channel translation on.
  opcua_test::TestApp app;
  opcua::Server peer(opcua_test::testServerConfig());
  peer.setAppNamespace(&app);
  ASSERT_EQ(peer.start(), opcua::status::Good);
  const std::string url = peer.endpointUrl();
  Write("Korvel.ini", "[Main]\r\nOPClientAdjustAutoload=1\r\nOPClientServerID=" + url +
                          "\r\nOPCClientAutoStart=1\r\nOPChannelsTranslate=1\r\n");
  ProgramShell shell(Config());
  std::string error;
  ASSERT_TRUE(shell.StartUp(&error)) << error;
  ASSERT_TRUE(shell.Bridge().Connected());
  std::shared_ptr<TChan> value;
  // Level-3 nodes are the channels; the one captioned Dev[1].Value is kept to watch its quality.
  for (const auto& node : shell.ExtTree().NodesOfLevel(3)) {
    EXPECT_EQ(node->CheckState(), 1) << node->Caption();
    if (node->Caption() == "Dev[1].Value") value = node->DataAs<TChan>();
  }
  ASSERT_TRUE(value);
  // Waits up to ten seconds for the first good sample from the peer before checking its value.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (value->Quality() != kQualityGood && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(value->Quality(), kQualityGood);
  EXPECT_GE(value->Value(), 12.5f);

  // A client of ours reads it over the wire; the external channels enter the item tables at
  // a client's first browse.
  shell.SetOpcServerStarted(true);
  opcua::Client reader;
  ASSERT_EQ(reader.connect("opc.tcp://127.0.0.1:" + std::to_string(shell.Port()), "reader"), opcua::status::Good);
  std::vector<opcua::ReferenceDescription> refs;
  // Browses from the standard Objects folder (namespace 0, id 85), which by the comment above
  // brings the external channels into the item tables; the read below depends on it.
  ASSERT_EQ(reader.browse(opcua::NodeId(0, 85), refs), opcua::status::Good);
  opcua::DataValue read;
  // The node id is the peer URL followed by the interface path to the channel.
  ASSERT_EQ(reader.readValue(opcua::NodeId(1, url + ".Интерфейс.COM1.Dev[1].Value"), read), opcua::status::Good);
  EXPECT_EQ(read.status.code, opcua::status::Good);  // collection is not running
  const auto* text = read.value.get<opcua::String>();
  ASSERT_TRUE(text);
  EXPECT_GE(std::stod(*text), 12.5) << *text;  // the peer's value grows at every sample
  reader.disconnect();

  shell.ShutDown();
  EXPECT_FALSE(shell.Bridge().Connected());
  // ShutDown disconnects the bridge and keeps the server ID in the settings.
  EXPECT_NE(Settings().find("OPClientServerID=" + url + "\r\n"), std::string::npos) << Settings();
}

// A bridge that cannot connect is reported; the rest of the start-up and the end go on.
TEST_F(ShellStartUp, ABridgeThatCannotConnectEndsNothingElse) {
  // Auto-start is on but no server ID is set: the log must hold the error line built from
  // kProgIdMissing, while StartUp and ShutDown still succeed and the settings are saved.
  Write("Korvel.ini", "[Main]\r\nOPClientAdjustAutoload=0\r\nOPCClientAutoStart=1\r\nchRepCount=7\r\n");
  // Lines are gathered and read under one mutex, since the callback can run while the test
  // inspects the log.
  std::mutex mu;
  std::vector<std::string> log;
  ShellConfig config = Config();
  config.log = [&](const std::string& line) {
    std::lock_guard l(mu);
    log.push_back(line);
  };
  ProgramShell shell(config);
  std::string error;
  ASSERT_TRUE(shell.StartUp(&error)) << error;
  EXPECT_FALSE(shell.Bridge().Connected());
  {
    std::lock_guard l(mu);
    EXPECT_NE(std::find(log.begin(), log.end(), std::string("Ошибка: ") + kProgIdMissing), log.end());
  }
  EXPECT_TRUE(shell.ShutDown());
  EXPECT_NE(Settings().find("chRepCount=7\r\n"), std::string::npos) << Settings();
}

}  // namespace
}  // namespace korvel
