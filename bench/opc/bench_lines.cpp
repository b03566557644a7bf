// The largest project the file format holds, as a plant runs it: up to 64 lines x 60
// instruments x 15 channels (61,505 nodes, 57,600 channels at 1 s) on the simulator, served
// to node-opcua subscribed to every channel. For 1, 4, 16 and 64 lines it prints
//   polls achieved per second against the polls the periods ask for (counted from the
//     requests the simulator answered), and the program's CPU per poll,
//   the program's CPU and resident memory while it polls and serves the subscription,
//   time from the program's start until every channel reads Good,
//   time of the first Browse (which fills the browse tree),
//   notifications per second to the subscribed client,
// with the machine's load average next to them (the simulator and the client share the
// machine with the program, and so may other work).
//
// The program runs in a session of its own, as it does under the service manager or when
// started from another terminal. The kernel groups threads by session when it shares the CPU
// out, so the program's 64 polling threads then count as one group against this process,
// whose single answering thread stands for every instrument. Started in this process's
// session, that thread got one 65th of the CPU and waited for it nearly three quarters of
// the time: the instruments, not the program, set the pace.
//
// The project and the simulator's configuration are generated here (MakeNetwork, SimConfig);
// --write DIR keeps them for a run by hand:
//   korvel-sim --config DIR/lines64.sim --map /tmp/ports.ini
//   SERLINK_PORTS=/tmp/ports.ini OPCKorvel --headless --project DIR/lines64.net
//
// Usage: bench_lines [--quick] [--lines 1,4,16,64] [--program PATH [--libs DIR]] [--write DIR]
//   --program runs another build of OPCKorvel, --libs its libserlink and libkorvel-platform
//   (LD_LIBRARY_PATH of the program only), so that two builds can be set side by side.
// Prints figures; asserts nothing.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "opcua/client.h"
#include "opcua/status_codes.h"
#include "stand.h"

namespace {

using namespace std::chrono_literals;
using korvel_bench::MakeNetwork;
using korvel_bench::Network;
using korvel_bench::Stand;
using opcua_test::ChildProcess;
using Clock = std::chrono::steady_clock;

constexpr int kInstruments = 60, kChannels = 15, kPeriodS = 1;

struct Args {
  bool quick = false;
  std::vector<int> lines = {1, 4, 16, 64};
  std::string program = KORVEL_PROGRAM;
  std::string writeDir;
};

std::string SimConfig(int lines) {
  return korvel_bench::RampConfig("bench_lines: " + std::to_string(lines) + " lines x " +
                                      std::to_string(kInstruments) + " instruments x " +
                                      std::to_string(kChannels) + " channels",
                                  lines, kInstruments);
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Reads every item in requests of 1,000 until all are Good; the seconds since `start`, or -1.
double UntilAllGood(opcua::Client& client, const std::vector<std::string>& itemIds, Clock::time_point start,
                    std::chrono::seconds limit) {
  std::vector<opcua::ReadValueId> request;
  std::vector<opcua::DataValue> values;
  while (Clock::now() - start < limit) {
    size_t good = 0;
    for (size_t first = 0; first < itemIds.size(); first += 1000) {
      request.assign(std::min<size_t>(1000, itemIds.size() - first), {});
      for (size_t i = 0; i < request.size(); ++i) {
        opcua::NodeId::parse(itemIds[first + i], request[i].nodeId);
        request[i].attributeId = 13;
      }
      if (client.read(request, values) != opcua::status::Good) break;
      for (const auto& v : values) good += v.status.code == opcua::status::Good ? 1 : 0;
    }
    if (good == itemIds.size()) return Since(start);
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

struct Figures {
  double allGoodS = -1, browseMs = -1, pollsPerS = 0, cpuPercent = 0, rssMb = 0, notificationsPerS = 0;
  std::string loadBefore, loadAfter;
};

bool RunLines(const Args& args, int lines, Figures* f) {
  const Network net = MakeNetwork(lines, kInstruments, kChannels, kPeriodS);
  Stand stand(args.program);
  const std::string sim = SimConfig(lines);
  std::ofstream(stand.Dir() / "bench.sim") << sim;
  if (!args.writeDir.empty()) {
    std::filesystem::create_directories(args.writeDir);
    const std::string base = args.writeDir + "/lines" + std::to_string(lines);
    std::ofstream(base + ".sim") << sim;
    std::ofstream(base + ".net", std::ios::binary) << *platform::Utf8ToCp1251(net.project);
  }
  korvel::sim::Simulator simulator;
  std::string error;
  if (!simulator.LoadConfig(stand.Dir() / "bench.sim", &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return false;
  }
  f->loadBefore = LoadAverage();
  const auto started = Clock::now();
  if (!stand.Start(net, simulator)) return false;

  opcua::ClientConfig config;
  config.requestTimeoutMs = 120000;
  opcua::Client client(config);
  if (client.connect(stand.Url(), "bench_lines") != opcua::status::Good) {
    std::fprintf(stderr, "could not connect\n");
    stand.Stop();
    return false;
  }
  f->allGoodS = UntilAllGood(client, net.itemIds, started, 300s);

  std::vector<opcua::ReferenceDescription> refs;
  const auto browseStart = Clock::now();
  client.browse(opcua::NodeId(0, 85), refs);  // Objects: the first Browse fills the tree
  f->browseMs = Since(browseStart) * 1000.0;
  client.disconnect();

  const int warmup = args.quick ? 5 : 10, window = args.quick ? 10 : 20;
  ChildProcess node;
  if (!stand.Subscribe(node, 1000, "count", warmup + window) || !node.waitForOutput("READY", 600s)) {
    std::fprintf(stderr, "subscriber failed:\n%s\n", node.output().c_str());
    stand.Stop();
    return false;
  }
  std::this_thread::sleep_for(std::chrono::seconds(warmup));
  const korvel_bench::SteadyState steady = korvel_bench::MeasureSteadyState(stand, simulator, lines, std::chrono::seconds(window));
  f->cpuPercent = steady.cpuPercent;
  f->pollsPerS = steady.pollsPerS;
  f->rssMb = steady.rssMb;
  f->loadAfter = LoadAverage();
  node.wait(120s);
  const std::string out = node.output();
  const size_t at = out.find("NOTIFICATIONS ");
  if (at != std::string::npos) f->notificationsPerS = std::atof(out.c_str() + at + 14) / (warmup + window);
  stand.Stop();
  return true;
}

Args Parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool value = i + 1 < argc;
    if (arg == "--quick") {
      a.quick = true;
    } else if (arg == "--lines" && value) {
      a.lines.clear();
      std::stringstream list(argv[++i]);
      for (std::string n; std::getline(list, n, ',');) a.lines.push_back(std::atoi(n.c_str()));
    } else if (arg == "--program" && value) {
      a.program = argv[++i];
    } else if (arg == "--libs" && value) {
      setenv("LD_LIBRARY_PATH", argv[++i], 1);  // for the children; this process has its own
    } else if (arg == "--write" && value) {
      a.writeDir = argv[++i];
    }
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = Parse(argc, argv);
  struct stat st;
  if (stat(KORVEL_BENCH_DIR "/../../tests/opcua/interop/node_modules/node-opcua", &st) != 0) {
    std::fprintf(stderr, "node-opcua is not installed (scripts/setup.sh)\n");
    return 1;
  }
  std::printf("program %s in a session of its own; %d instruments x %d channels per line, period %d s, "
              "node-opcua subscribed to all at 1 s\n",
              args.program.c_str(), kInstruments, kChannels, kPeriodS);
  std::printf("%5s %8s %9s %9s %6s %10s %8s %7s %8s %9s %9s  %s\n", "lines", "channels", "polls/s",
              "of asked", "CPU %", "CPU/poll", "RSS MB", "Good s", "browse", "notif/s", "cost x4",
              "load average before / after");
  double perPollAt4 = 0;
  for (int lines : args.lines) {
    Figures f;
    if (!RunLines(args, lines, &f)) {
      std::printf("%5d  failed\n", lines);
      continue;
    }
    const double asked = static_cast<double>(lines * kInstruments * kChannels) / kPeriodS;
    const double perPollUs = f.pollsPerS > 0 ? f.cpuPercent / 100.0 / f.pollsPerS * 1e6 : 0;
    if (lines == 4) perPollAt4 = perPollUs;
    char ratio[16] = "-";
    if (perPollAt4 > 0) std::snprintf(ratio, sizeof ratio, "%.2f", perPollUs / perPollAt4);
    std::printf("%5d %8.0f %9.0f %9.2f %6.1f %8.1fus %8.1f %7.1f %6.0fms %9.0f %9s  %s / %s\n", lines, asked,
                f.pollsPerS, f.pollsPerS / asked, f.cpuPercent, perPollUs, f.rssMb, f.allGoodS, f.browseMs,
                f.notificationsPerS, ratio, f.loadBefore.c_str(), f.loadAfter.c_str());
    std::fflush(stdout);
  }
  std::printf("cost x4: CPU per poll next to its cost at 4 lines in this run\n");
  return 0;
}
