// The whole program as an operator runs it: `OPCKorvel --headless` with a project file and a
// settings file, instruments simulated on pseudo-terminals, node-opcua as the SCADA client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "opcua/child_process.h"
#include "platform/cp1251.h"
#include "process_stats.h"
#include "simulator.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using opcua_test::ChildProcess;

bool InteropInstalled() {
  struct stat st;
  return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &st) == 0;
}

void WriteCp1251(const std::filesystem::path& file, const std::string& utf8) {
  std::ofstream(file, std::ios::binary) << platform::Utf8ToCp1251(utf8).value();
}

std::string ReadCp1251(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return platform::Cp1251ToUtf8(bytes);
}

// The program writes its registry entry just after it logged its endpoint.
bool WaitForText(const std::filesystem::path& file, const std::string& text) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ReadCp1251(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// One port with a thermometer (12.5), a type-30 instrument (set-point items) and a counter
// that the running scenario silences; every channel polled at each pass.
constexpr const char* kProject =
    "[Net Configuration]\r\n"
    "0Item0=|Стенд|127.0.0.1|255.255.255.255|1|\r\n"
    "0Item0Expanded=1\r\n"
    "1Item1=|COM1|9600|0|10|1|\r\n"
    "1Item1Expanded=1\r\n"
    "2Item2=|COM1|9600|Термометр|3|1|0|1|\r\n"
    "2Item2Expanded=1\r\n"
    "3Item3=|COM1|9600|Термометр|3|1|Температура|0|1|0|0|\r\n"
    "3Item3Expanded=0\r\n"
    "2Item4=|COM1|9600|Уставка|30|2|0|1|\r\n"
    "2Item4Expanded=1\r\n"
    "3Item5=|COM1|9600|Уставка|30|2|Канал|1|1|0|0|\r\n"
    "3Item5Expanded=0\r\n"
    "2Item6=|COM1|9600|Счётчик|12|3|0|1|\r\n"
    "2Item6Expanded=1\r\n"
    "3Item7=|COM1|9600|Счётчик|12|3|Импульсы|0|1|0|0|\r\n"
    "3Item7Expanded=0\r\n";

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InteropInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
    AddInstrument(1, 3, 12.5, 150);  // slow enough that a command is seen waiting
    AddInstrument(2, 30, 7, 0);
    AddInstrument(3, 12, 42, 0);
    std::string error;
    ASSERT_TRUE(sim_.WritePortMap(dir_ / "ports.ini", &error)) << error;
    ASSERT_TRUE(sim_.Start(&error)) << error;
    WriteCp1251(dir_ / "stand.net", kProject);
    // The program's environment: our port map, and a runtime and data folder of the test's
    // own, so that parallel tests neither share the single-instance lock nor the registry.
    setenv("SERLINK_PORTS", (dir_ / "ports.ini").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }

  void AddInstrument(uint8_t address, uint16_t type, double value, int delayMs) {
    korvel::sim::InstrumentConfig c;
    c.address = address;
    c.type = type;
    c.defaultValue.value = value;
    c.faults.delayMs = delayMs;
    std::string error;
    ASSERT_TRUE(sim_.AddInstrument("COM1", c, &error)) << error;
  }

  void StartProgram(const std::string& settings, const std::string& mode = "--headless") {
    WriteCp1251(dir_ / "Korvel.ini", "[Main]\r\n" + settings);
    port_ = FreeLoopbackPort();
    ASSERT_TRUE(program_.start({KORVEL_PROGRAM, mode, "--config-dir", dir_.path().string(),
                                "--port", std::to_string(port_), "--project",
                                (dir_ / "stand.net").string()}));
    ASSERT_TRUE(program_.waitForOutput("OPC UA: ", 20s)) << program_.output();
  }

  // Runs the client's scenario; "SILENCE" in its output makes the counter fall silent.
  void RunClient(const std::string& scenario) {
    ChildProcess node;
    ASSERT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/program_client.js", std::to_string(port_),
                            scenario}));
    if (scenario == "running" || scenario == "diagnostics") {
      ASSERT_TRUE(node.waitForOutput("SILENCE", 90s)) << node.output() << program_.output();
      korvel::sim::Faults silent;
      silent.silent = true;
      sim_.SetFaults("COM1", 3, silent);
    }
    const int rc = node.wait(90s);
    const std::string out = node.output();
    EXPECT_EQ(rc, 0) << out << "\n-- OPCKorvel:\n" << program_.output();
    EXPECT_NE(out.find("PASS"), std::string::npos) << out;
  }

  // `OPCKorvel --add-user/--remove-user NAME` with `input` as its standard input: exit code
  // and output.
  std::pair<int, std::string> UserCommand(const std::string& option, const std::string& name,
                                          const std::string& input = "") {
    std::ofstream(dir_ / "stdin.txt", std::ios::binary) << input;
    ChildProcess cmd;
    if (!cmd.start({KORVEL_PROGRAM, "--config-dir", dir_.path().string(), option, name},
                   (dir_ / "stdin.txt").string()))
      return {-1, "not started"};
    const int rc = cmd.wait(20s);
    return {rc, cmd.output()};
  }

  int EndProgram() {
    program_.terminate();
    return program_.wait(30s);
  }

  TempDir dir_;
  korvel::sim::Simulator sim_;
  ChildProcess program_;
  int port_ = 0;
};

TEST_F(Program, ServesTheProjectAndEndsCleanlyOnSigterm) {
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\nOPCstring=1\r\nchRepCount=2\r\n"
               "Project=/srv/plant.net\r\n");
  RunClient("running");
  // SIGTERM during collection: collection stops, the settings are written, exit 0.
  ASSERT_EQ(EndProgram(), 0) << program_.output();
  const std::string log = program_.output();
  EXPECT_NE(log.find("Сбор данных остановлен"), std::string::npos) << log;
  const std::string ini = ReadCp1251(dir_ / "Korvel.ini");
  EXPECT_NE(ini.find("AutoRun=1\r\n"), std::string::npos) << ini;
  // The project came from --project: the settings keep their own.
  EXPECT_NE(ini.find("Project=/srv/plant.net\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("chRepCount=2\r\n"), std::string::npos) << ini;
}

// The port's counters in namespace 2 move while collection runs; a silent instrument's
// time-outs show there.
TEST_F(Program, ServesThePortDiagnosticsInANamespaceOfTheirOwn) {
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\n");
  RunClient("diagnostics");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
}

TEST_F(Program, NumberModeAnswersAlternatingDoubles) {
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\nOPCstring=0\r\n");
  RunClient("numbers");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
}

TEST_F(Program, WithoutCollectionChannelsReadDeviceReadingDisable) {
  StartProgram("Load=1\r\nAutoRun=0\r\nLoadOPC=1\r\n");
  RunClient("stopped");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
}

TEST_F(Program, BeforeTheServerIsStartedEveryItemReadsServerDisable) {
  // Without Load the start-up switches are ignored and written back as 0.
  StartProgram("Load=0\r\nAutoRun=1\r\nLoadOPC=1\r\n");
  RunClient("disabled");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
  const std::string ini = ReadCp1251(dir_ / "Korvel.ini");
  EXPECT_NE(ini.find("LoadOPC=0\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("AutoRun=0\r\n"), std::string::npos) << ini;
  EXPECT_EQ(ini.find("Project="), std::string::npos) << ini;
}

TEST_F(Program, StartedAsAnEmbeddedServerItEndsWithItsLastClient) {
  StartProgram("Load=0\r\n", "-Embedding");
  RunClient("disabled");
  EXPECT_EQ(program_.wait(20s), 0) << program_.output();
  EXPECT_NE(ReadCp1251(dir_ / "Korvel.ini").find("Load=0\r\n"), std::string::npos);
}

TEST_F(Program, MissingProjectOrBusyPortEndsWithAClearMessage) {
  // A failed start leaves the operator's settings and the registry entry as they were.
  const std::filesystem::path entry = dir_ / "data/opc/servers/OPCKorvel.TOPCVarnexServer.2.ini";
  const std::string settings = "[Main]\r\nLoad=1\r\nProject=/srv/plant.net\r\n";
  WriteCp1251(dir_ / "Korvel.ini", settings);
  ChildProcess missing;
  ASSERT_TRUE(missing.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(),
                             "--port", std::to_string(FreeLoopbackPort()), "--project",
                             (dir_ / "nowhere.net").string()}));
  EXPECT_EQ(missing.wait(20s), 1);
  EXPECT_NE(missing.output().find("project file not found"), std::string::npos) << missing.output();
  EXPECT_EQ(ReadCp1251(dir_ / "Korvel.ini"), settings);
  EXPECT_FALSE(std::filesystem::exists(entry));

  StartProgram("Load=1\r\nLoadOPC=1\r\n");
  const std::string url = ":" + std::to_string(port_) + "\r\n";
  EXPECT_TRUE(WaitForText(entry, url)) << ReadCp1251(entry);
  // A second copy ends at once, whatever it was asked.
  ChildProcess second;
  ASSERT_TRUE(second.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(),
                            "--port", std::to_string(FreeLoopbackPort())}));
  EXPECT_EQ(second.wait(20s), 1);
  EXPECT_NE(second.output().find("Программа уже запущена"), std::string::npos) << second.output();
  EXPECT_NE(ReadCp1251(entry).find(url), std::string::npos) << ReadCp1251(entry);
  EXPECT_EQ(EndProgram(), 0) << program_.output();
  std::filesystem::remove(entry);

  // The OPC port taken by someone else.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  ChildProcess busy;
  ASSERT_TRUE(busy.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(),
                          "--port", std::to_string(port_)}));
  EXPECT_EQ(busy.wait(20s), 1);
  EXPECT_NE(busy.output().find("cannot listen"), std::string::npos) << busy.output();
  EXPECT_FALSE(std::filesystem::exists(entry));
  close(fd);
}

// Without --headless the program opens its window where a display is, and runs the same
// start-up and end; where none is it says so once and runs without windows.
TEST_F(Program, WindowsWithADisplayOneLogLineWithoutOne) {
  struct Case {
    const char* name;
    const char* platform;  // QT_QPA_PLATFORM, or none
    bool windows;
  };
  const Case cases[] = {{"offscreen display", "offscreen", true}, {"no display", nullptr, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (c.platform) {
      setenv("QT_QPA_PLATFORM", c.platform, 1);
    } else {
      unsetenv("QT_QPA_PLATFORM");
    }
    StartProgram("Load=1\r\nLoadOPC=1\r\nchRepCount=5\r\n", "--no-splash");
    const int rc = EndProgram();
    unsetenv("QT_QPA_PLATFORM");
    EXPECT_EQ(rc, 0) << program_.output();
    const std::string out = program_.output();
    EXPECT_EQ(out.find("Дисплей не найден") == std::string::npos, c.windows) << out;
    EXPECT_NE(out.find("OPC сервер запущен"), std::string::npos) << out;
    EXPECT_NE(out.find("Получен сигнал SIGTERM"), std::string::npos) << out;
    const std::string settings = ReadCp1251(dir_ / "Korvel.ini");
    EXPECT_NE(settings.find("LoadOPC=1\r\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("chRepCount=5\r\n"), std::string::npos) << settings;
  }
}

TEST_F(Program, SettingsThatCouldNotBeWrittenEndTheProgramWithAFailure) {
  // A folder in the settings file's place: nothing can be read from it nor written over it.
  std::filesystem::create_directory(dir_ / "Korvel.ini");
  port_ = FreeLoopbackPort();
  ASSERT_TRUE(program_.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(),
                              "--port", std::to_string(port_)}));
  ASSERT_TRUE(program_.waitForOutput("OPC UA: ", 20s)) << program_.output();
  EXPECT_EQ(EndProgram(), 1) << program_.output();
  EXPECT_NE(program_.output().find("Файл настроек не записан"), std::string::npos)
      << program_.output();
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "Korvel.ini"));
}

// A second program, with folders of its own so that the single-instance check lets it run,
// bridges the first: it republishes the first one's channels, and a SCADA client reads them
// through it with the first one's values; when the first one ends they read as not connected.
TEST_F(Program, ASecondProgramRepublishesTheFirstOnesChannels) {
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\nOPCstring=0\r\n");
  const std::string first = "opc.tcp://127.0.0.1:" + std::to_string(port_);
  const std::filesystem::path own = dir_ / "second";
  std::filesystem::create_directories(own);
  WriteCp1251(own / "Korvel.ini", "[Main]\r\nLoad=1\r\nLoadOPC=1\r\nOPCstring=0\r\nOPClientAdjustAutoload=1\r\n"
                                   "OPClientServerID=" + first + "\r\nOPCClientAutoStart=1\r\n");
  const uint16_t port = FreeLoopbackPort();
  ChildProcess second;
  setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  const bool started = second.start({KORVEL_PROGRAM, "--headless", "--config-dir", own.string(), "--port",
                                     std::to_string(port)});
  setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
  ASSERT_TRUE(started);
  ASSERT_TRUE(second.waitForOutput("Connected: ", 30s)) << second.output() << program_.output();

  const auto bridged = [&](const std::string& item) { return "ns=1;s=" + first + ".Интерфейс." + item; };
  const std::string items[] = {bridged("COM1.Термометр[1].Температура"), bridged("COM1.Уставка[2].Канал"),
                               bridged("COM1.Счётчик[3].Импульсы")};
  const auto read = [&](const std::string& status) {
    ChildProcess node;
    EXPECT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/bridge_reader.js", std::to_string(port), status, items[0],
                            items[1], items[2]}));
    EXPECT_EQ(node.wait(90s), 0) << node.output() << "\n-- second:\n" << second.output();
    return node.output();
  };
  const std::string good = read("Good");
  const double expected[] = {12.5, 7, 42};
  for (size_t i = 0; i < 3; ++i) {
    const size_t at = good.find(items[i] + "=");
    ASSERT_NE(at, std::string::npos) << good;
    EXPECT_NEAR(std::stod(good.substr(at + items[i].size() + 1)), expected[i], 1e-4) << good;
  }

  ASSERT_EQ(EndProgram(), 0) << program_.output();
  ASSERT_TRUE(second.waitForOutput("Disconnected: ", 30s)) << second.output();
  const std::string gone = read("BadNotConnected");
  for (const auto& item : items) EXPECT_NE(gone.find(item + "="), std::string::npos) << gone;
  second.terminate();
  EXPECT_EQ(second.wait(30s), 0) << second.output();
}

}  // namespace

namespace {

std::string ReadBytes(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Whether a TCP connection to `address`:`port` is accepted.
bool Reachable(const std::string& address, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &a.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The machine's IPv4 addresses besides the loopback network's, if it has any.
std::vector<std::string> OtherLocalAddresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr addr = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    out.emplace_back(inet_ntop(AF_INET, &addr, text, sizeof text));
  }
  freeifaddrs(list);
  return out;
}

}  // namespace

TEST_F(Program, UsersAreKeptHashedAndChangedFromTheCommandLine) {
  const std::filesystem::path users = dir_ / "users";
  struct Step {
    const char* option;
    const char* name;
    const char* input;
    int rc;
    const char* said;  // part of the output
  };
  const Step steps[] = {
      {"--add-user", "operator", "s3cret\n", 0, "User \"operator\" saved"},
      {"--add-user", "Инженер", "пароль\r\n", 0, "saved"},
      {"--add-user", "operator", "", 1, "No password given"},
      {"--add-user", "operator", "\n", 1, "No password given"},
      {"--add-user", "a:b", "pw\n", 1, "contains \":\""},
      {"--remove-user", "nobody", "", 1, "No user \"nobody\""},
      {"--remove-user", "Инженер", "", 0, "removed"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.option) + " " + s.name);
    const std::string before = ReadBytes(users);
    const auto [rc, out] = UserCommand(s.option, s.name, s.input);
    EXPECT_EQ(rc, s.rc) << out;
    EXPECT_NE(out.find(s.said), std::string::npos) << out;
    if (s.rc != 0) {
      EXPECT_EQ(ReadBytes(users), before);
    }
  }
  struct stat st {};
  ASSERT_EQ(stat(users.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = ReadBytes(users);
  EXPECT_EQ(text.rfind("operator:pbkdf2-sha256:", 0), 0u) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("Инженер"), std::string::npos) << text;

  // A file the command cannot read back whole is not rewritten.
  std::ofstream(users, std::ios::app) << "damaged line\n";
  const auto [rc, out] = UserCommand("--add-user", "third", "pw\n");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("line 2"), std::string::npos) << out;
  EXPECT_NE(ReadBytes(users).find("damaged line"), std::string::npos);
}

// On a terminal the password is asked twice and never echoed.
TEST_F(Program, OnATerminalThePasswordIsAskedTwiceWithoutEcho) {
  struct Case {
    const char* first;
    const char* second;
    int rc;
    const char* said;
  };
  for (const Case& c : {Case{"typed-secret", "typed-secret", 0, "saved"},
                        Case{"typed-secret", "typed-secreT", 1, "The passwords differ"}}) {
    SCOPED_TRACE(c.second);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    ChildProcess cmd;
    ASSERT_TRUE(cmd.start({KORVEL_PROGRAM, "--config-dir", dir_.path().string(), "--add-user", "tty-user"},
                          ptsname(master)));
    ASSERT_TRUE(cmd.waitForOutput("Password for tty-user: ", 20s)) << cmd.output();
    ASSERT_EQ(write(master, c.first, strlen(c.first)), static_cast<ssize_t>(strlen(c.first)));
    ASSERT_EQ(write(master, "\n", 1), 1);
    ASSERT_TRUE(cmd.waitForOutput("Password again: ", 20s)) << cmd.output();
    ASSERT_EQ(write(master, c.second, strlen(c.second)), static_cast<ssize_t>(strlen(c.second)));
    ASSERT_EQ(write(master, "\n", 1), 1);
    EXPECT_EQ(cmd.wait(20s), c.rc) << cmd.output();
    EXPECT_NE(cmd.output().find(c.said), std::string::npos) << cmd.output();
    std::string echoed;
    pollfd p{master, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      echoed.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(echoed.find("typed"), std::string::npos) << echoed;
    close(master);
  }
  EXPECT_NE(ReadBytes(dir_ / "users").find("tty-user:"), std::string::npos);
}

TEST_F(Program, OnceAUserExistsAnonymousSessionsReadButMayNotCommand) {
  ASSERT_EQ(UserCommand("--add-user", "operator", "s3cret\n").first, 0);
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\n");
  // The users file is changed beside a running program: no single-instance lock is needed.
  const auto [rc, out] = UserCommand("--add-user", "later", "pw\n");
  EXPECT_EQ(rc, 0) << out;
  RunClient("users");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
  const std::string log = program_.output();
  EXPECT_NE(log.find("Device exchange отклонена (BadUserAccessDenied): клиент \""), std::string::npos) << log;
  EXPECT_EQ(log.find("Пользователи не заданы"), std::string::npos) << log;
}

TEST_F(Program, AnonymousCommandsCanBeAllowedAndWithoutUsersTheyAreSaidToBe) {
  ASSERT_EQ(UserCommand("--add-user", "operator", "s3cret\n").first, 0);
  std::ofstream(dir_ / "security.ini") << "[Security]\nAnonymousCommands=1\n";
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\n");
  RunClient("anonymous");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
  EXPECT_NE(program_.output().find("AnonymousCommands=1"), std::string::npos) << program_.output();

  // Without users every start says that anyone may command.
  std::filesystem::remove(dir_ / "users");
  std::filesystem::remove(dir_ / "security.ini");
  StartProgram("Load=1\r\nAutoRun=1\r\nLoadOPC=1\r\n");
  RunClient("anonymous");
  EXPECT_EQ(EndProgram(), 0) << program_.output();
  EXPECT_NE(program_.output().find("Пользователи не заданы"), std::string::npos) << program_.output();
  // The security settings file was written with its defaults for the operator to edit.
  const std::string ini = ReadBytes(dir_ / "security.ini");
  for (const char* key : {"Policies=None,", "AllowAnonymous=1", "AnonymousCommands=0", "ListenAddress=0.0.0.0"})
    EXPECT_NE(ini.find(key), std::string::npos) << key << "\n" << ini;
}

TEST_F(Program, TheListenAddressIsTheOnlyOneServed) {
  // 127.0.0.2 is a local address on every Linux machine, as are the network cards' own.
  std::vector<std::string> others = OtherLocalAddresses();
  others.push_back("127.0.0.2");
  std::ofstream(dir_ / "security.ini") << "[Security]\nListenAddress=127.0.0.1\n";
  StartProgram("Load=0\r\n");
  EXPECT_TRUE(Reachable("127.0.0.1", port_));
  for (const std::string& a : others) EXPECT_FALSE(Reachable(a, port_)) << a;
  EXPECT_EQ(EndProgram(), 0) << program_.output();

  std::filesystem::remove(dir_ / "security.ini");
  StartProgram("Load=0\r\n");
  for (const std::string& a : others) EXPECT_TRUE(Reachable(a, port_)) << a;
  EXPECT_EQ(EndProgram(), 0) << program_.output();
}
