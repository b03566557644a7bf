// The korvel-sim program: options, port map, answering, and an orderly end on SIGTERM.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ini_file.h"
#include "sim_client.h"

extern char** environ;

namespace korvel::sim::testing {
namespace {

// A spawned simulator: its pid and the files its standard output and standard error are written
// to.
struct Child {
  pid_t pid = -1;
  std::filesystem::path out, err;
};

// Starts KORVEL_SIM_BINARY with args, sending descriptors 1 and 2 to freshly truncated files in
// dir. The argv pointers point into args and only need to live until posix_spawn returns.
Child Spawn(const std::vector<std::string>& args, const std::filesystem::path& dir) {
  Child run;
  run.out = dir / "stdout.txt";
  run.err = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // argv[0] is the binary path itself, and the list ends with the null pointer that exec requires.
  std::vector<char*> argv{const_cast<char*>(KORVEL_SIM_BINARY)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  EXPECT_EQ(posix_spawn(&run.pid, KORVEL_SIM_BINARY, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Blocks until the child ends. Returns -1 when waitpid fails or the child did not exit normally,
// for example when a signal killed it.
int ExitCode(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Contents(const std::filesystem::path& file) {
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  return text.str();
}

class SimProgram : public ::testing::Test {
 protected:
  // The pid and the test name keep the directories of concurrent runs and of different tests
  // apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-sim-program-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(SimProgram, AnswersOnTheMappedLineUntilSigterm) {
  const auto map = dir_ / "ports.ini";
  Child run = Spawn(
      {"--trace", "--instrument", "COM4 address=1 type=3 value=2.5", "--map", map.string()}, dir_);
  std::string path;
  // The program writes the port map after it starts, so this polls until the map loads and names a
  // device for COM4.
  ASSERT_TRUE(WaitFor([&] {
    platform::IniFile ini(map);
    path = ini.Load(nullptr) ? ini.ReadString("Ports", "COM4", "") : "";
    return !path.empty();
  }));
  {
    PtyClient client(path);
    ASSERT_TRUE(client.IsOpen());
    ASSERT_TRUE(client.Send(Request(1, 1, {"0"})));
    EXPECT_EQ(client.ReadParcel(), Answer(1, "2.5"));
  }
  ASSERT_EQ(kill(run.pid, SIGTERM), 0);
  // 0 means the program caught SIGTERM and exited by itself; a kill by the signal would give -1
  // from ExitCode.
  EXPECT_EQ(ExitCode(run.pid), 0);
  const std::string out = Contents(run.out);
  EXPECT_NE(out.find("COM4=" + path), std::string::npos) << out;
  EXPECT_NE(out.find("COM4: 1 requests"), std::string::npos) << out;
  const std::string trace = Contents(run.err);
  // The trace writes the CR as the two characters "\r" and ends each line with a real newline.
  // 7627 is Crc16("1;1;0;").
  EXPECT_NE(trace.find("COM4 <- :1;1;0;7627\\r\nCOM4 -> !1;2.5;"), std::string::npos) << trace;
}

TEST_F(SimProgram, RefusesBadInputWithAMessage) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--instrument", "COM1 address=1 type=14"},
       "korvel-sim: --instrument: type 14 is not in the instrument catalogue\n"},
      {{"--config", (dir_ / "none.sim").string()},
       "korvel-sim: cannot read " + (dir_ / "none.sim").string()},
      {{"--frobnicate"}, "korvel-sim: unknown option '--frobnicate' (see --help)\n"},
      {{"--map"}, "korvel-sim: --map needs a value\n"},
      {{}, "korvel-sim: nothing to simulate (give --config, --line or --instrument)\n"},
  };
  // Each bad input must end the program with exit code 2 and put the message at the start of
  // standard error. starts_with lets the message go on past the part given, as the --config case
  // does after the path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Child run = Spawn(c.args, dir_);
    EXPECT_EQ(ExitCode(run.pid), 2);
    EXPECT_TRUE(Contents(run.err).starts_with(c.message)) << Contents(run.err);
  }
}

}  // namespace
}  // namespace korvel::sim::testing
