// The program under a service manager: what it tells systemd on the notification socket, from
// the start to the orderly end that SIGTERM and SIGHUP both ask for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "env_guard.h"
#include "notify_socket.h"
#include "opcua/child_process.h"
#include "platform/cp1251.h"
#include "process_stats.h"
#include "simulator.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using opcua_test::ChildProcess;

void WriteCp1251(const std::filesystem::path& file, const std::string& utf8) {
  std::ofstream(file, std::ios::binary) << platform::Utf8ToCp1251(utf8).value();
}

std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream f(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool Accepts(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

constexpr const char* kProject =
    "[Net Configuration]\r\n"
    "0Item0=|Стенд|127.0.0.1|255.255.255.255|1|\r\n"
    "1Item1=|COM1|9600|0|10|1|\r\n"
    "2Item2=|COM1|9600|Термометр|3|1|0|1|\r\n"
    "3Item3=|COM1|9600|Термометр|3|1|Температура|0|1|0|0|\r\n";

class ServiceNotify : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    korvel::sim::InstrumentConfig c;
    c.address = 1;
    c.type = 3;
    c.defaultValue.value = 12.5;
    std::string error;
    ASSERT_TRUE(sim_.AddInstrument("COM1", c, &error)) << error;
    ASSERT_TRUE(sim_.WritePortMap(dir_ / "ports.ini", &error)) << error;
    ASSERT_TRUE(sim_.Start(&error)) << error;
    WriteCp1251(dir_ / "stand.net", kProject);
  }

  TempDir dir_;
  korvel::sim::Simulator sim_;
};

TEST_P(ServiceNotify, ReadyOnceServingWatchdogFedStoppingAtTheOrderlyEnd) {
  const int signal = GetParam();
  NotifySocket socket(dir_ / "notify");
  ASSERT_TRUE(socket.ok());
  EnvGuard ports("SERLINK_PORTS", (dir_ / "ports.ini").string());
  EnvGuard runtime("XDG_RUNTIME_DIR", dir_.path().string());
  EnvGuard data("XDG_DATA_HOME", (dir_ / "data").string());
  EnvGuard notify("NOTIFY_SOCKET", socket.path().string());
  EnvGuard watchdog("WATCHDOG_USEC", "200000");
  EnvGuard watchdogPid("WATCHDOG_PID", std::nullopt);
  WriteCp1251(dir_ / "Korvel.ini", "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=1\r\n");

  const uint16_t port = FreeLoopbackPort();
  ChildProcess program;
  ASSERT_TRUE(program.start({KORVEL_PROGRAM, "--headless", "--config-dir", dir_.path().string(),
                             "--port", std::to_string(port), "--project",
                             (dir_ / "stand.net").string()}));
  std::string before;
  ASSERT_TRUE(socket.WaitFor("READY=1", 20s, &before)) << before << program.output();
  // READY means served: a client connecting now is accepted.
  EXPECT_TRUE(Accepts(port));
  // The main loop keeps feeding the watchdog while it serves.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(socket.Next(2s), "WATCHDOG=1") << program.output();
  }

  ASSERT_EQ(::kill(program.pid(), signal), 0);
  std::string meanwhile;
  EXPECT_TRUE(socket.WaitFor("STOPPING=1", 20s, &meanwhile)) << meanwhile << program.output();
  ASSERT_EQ(program.wait(30s), 0) << program.output();
  const std::string log = program.output();
  EXPECT_NE(log.find(std::string("Получен сигнал ") + (signal == SIGHUP ? "SIGHUP" : "SIGTERM")),
            std::string::npos)
      << log;
  // The settings were written at the end: the file now holds every key, not just ours.
  const std::string ini = platform::Cp1251ToUtf8(ReadFile(dir_ / "Korvel.ini"));
  EXPECT_NE(ini.find("OPCstring="), std::string::npos) << ini;
  // Nothing after STOPPING: the service manager is not fed by a program that is ending.
  EXPECT_FALSE(socket.Next(0ms));
}

INSTANTIATE_TEST_SUITE_P(EndSignals, ServiceNotify, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGHUP ? "Sighup" : "Sigterm");
                         });

}  // namespace
