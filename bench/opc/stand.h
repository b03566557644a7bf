// The program under test as a SCADA system meets it, shared by the program benchmarks: a
// project of simulated lines, OPCKorvel --headless in a child process on a scratch folder,
// and node-opcua subscribed to its items (subscriber.js).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_network.h"
#include "opcua/child_process.h"
#include "platform/cp1251.h"
#include "process_stats.h"
#include "simulator.h"
#include "temp_dir.h"

namespace korvel_bench {

using namespace std::chrono_literals;
using opcua_test::ChildProcess;

// The simulator, the program and its settings in a scratch folder.
class Stand {
 public:
  // `program`: the OPCKorvel to run (another build's, to compare with).
  explicit Stand(std::string program = KORVEL_PROGRAM) : program_path_(std::move(program)) {}

  const TempDir& Dir() const { return dir_; }

  bool Start(const Network& net, korvel::sim::Simulator& sim) {
    std::string error;
    if (!sim.WritePortMap(dir_ / "ports.ini", &error) || !sim.Start(&error)) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      return false;
    }
    std::ofstream(dir_ / "bench.net", std::ios::binary) << *platform::Utf8ToCp1251(net.project);
    std::ofstream(dir_ / "Korvel.ini", std::ios::binary)
        << "[Main]\r\nLoad=1\r\nAutoRun=1\r\nLoadOPC=1\r\nOPCstring=1\r\n";
    std::ofstream items(dir_ / "items.json");
    items << "[";
    for (size_t i = 0; i < net.itemIds.size(); ++i) items << (i ? "," : "") << '"' << net.itemIds[i] << '"';
    items << "]";
    items.close();
    setenv("SERLINK_PORTS", (dir_ / "ports.ini").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    port_ = FreeLoopbackPort();
    program_.useOwnSession();
    if (!program_.start({program_path_, "--headless", "--config-dir", dir_.path().string(), "--port",
                         std::to_string(port_), "--project", (dir_ / "bench.net").string()}) ||
        !program_.waitForOutput("OPC UA: ", 60s)) {
      std::fprintf(stderr, "OPCKorvel did not start:\n%s\n", program_.output().c_str());
      return false;
    }
    return true;
  }
  bool Subscribe(ChildProcess& node, int intervalMs, const char* mode, int seconds) {
    return node.start({"node", KORVEL_BENCH_DIR "/subscriber.js", std::to_string(port_),
                       std::to_string(intervalMs), (dir_ / "items.json").string(), mode,
                       std::to_string(seconds)});
  }
  pid_t ProgramPid() const { return program_.pid(); }
  std::string Url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
  void Stop() {
    program_.terminate();
    program_.wait(60s);
  }

 private:
  std::string program_path_;
  TempDir dir_;
  ChildProcess program_;
  int port_ = 0;
};

// The program in steady state over `window`: its CPU (percent of one core), the requests
// the simulator answered per second on lines COM1..COM<lines>, and its resident memory.
struct SteadyState {
  double cpuPercent = 0, pollsPerS = 0, rssMb = 0;
};
inline SteadyState MeasureSteadyState(const Stand& stand, const korvel::sim::Simulator& sim, int lines,
                                      std::chrono::seconds window) {
  auto requests = [&] {
    uint64_t n = 0;
    for (int l = 1; l <= lines; ++l) n += sim.RequestCount("COM" + std::to_string(l));
    return n;
  };
  const pid_t pid = stand.ProgramPid();
  const double cpu0 = CpuSeconds(pid);
  const uint64_t req0 = requests();
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  SteadyState s;
  s.cpuPercent = (CpuSeconds(pid) - cpu0) / elapsed * 100.0;
  s.pollsPerS = static_cast<double>(requests() - req0) / elapsed;
  s.rssMb = ResidentMb(pid);
  return s;
}

}  // namespace korvel_bench
