// The whole program under load, as a SCADA system sees it: OPCKorvel --headless in a child
// process, its instruments simulated here on pseudo-terminals, node-opcua subscribed.
//
//   latency: one channel polled without pause (period 0) and subscribed at 100 ms; its reading
//            changes every 200-400 ms at random moments: from the change at the instrument,
//            and from the instrument's first answer with it, to the client's notification,
//            median and 99th percentile, next to the sampling interval.
//   scale:   2,000 channels on 8 lines, period 1 s, all subscribed by one client at 1 s: the
//            program's CPU and resident memory in steady state, and the polls it achieves next
//            to the 2,000 per second the periods ask for.
//
// Usage: bench_program [--quick]. Prints figures; asserts nothing.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "stand.h"
#include "opcua/client.h"
#include "opcua/status_codes.h"
#include "process_stats.h"
#include "simulator.h"

namespace {

using namespace std::chrono_literals;
using opcua_test::ChildProcess;
using korvel_bench::MakeNetwork;
using korvel_bench::Network;
using korvel_bench::Stand;

bool gQuick = false;

double UnixMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The value of a text answer "!<address>;<data>;<crc>\r", or false.
bool AnswerValue(const std::string& answer, double* value) {
  const size_t a = answer.find(';');
  const size_t b = a == std::string::npos ? a : answer.find(';', a + 1);
  if (b == std::string::npos) return false;
  char* end = nullptr;
  const std::string data = answer.substr(a + 1, b - a - 1);
  *value = std::strtod(data.c_str(), &end);
  return end != data.c_str();
}

void Latency() {
  const int seconds = gQuick ? 5 : 30;
  korvel::sim::Simulator sim;
  korvel::sim::InstrumentConfig c;
  c.address = 1;
  c.type = 3;
  sim.AddInstrument("COM1", c);
  std::mutex mu;
  std::map<long, double> changedAt, answeredAt;  // value -> when it was set, first answered
  sim.SetTrace([&](const std::string&, const std::string&, const std::string& answer) {
    double v = 0;
    if (!AnswerValue(answer, &v)) return;
    const double t = UnixMs();
    std::lock_guard l(mu);
    answeredAt.emplace(std::lround(v), t);
  });
  Stand stand;
  if (!stand.Start(MakeNetwork(1, 1, 1, 0), sim)) return;
  ChildProcess node;
  if (!stand.Subscribe(node, 100, "latency", seconds) || !node.waitForOutput("READY", 60s)) {
    std::fprintf(stderr, "subscriber failed:\n%s\n", node.output().c_str());
    stand.Stop();
    return;
  }
  // The instrument's reading changes at moments unrelated to any timer of the program.
  std::mt19937 random(7);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds - 1);
  for (long k = 1; std::chrono::steady_clock::now() < end; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 200));
    korvel::sim::ValueSpec v;
    v.value = static_cast<double>(k);
    {
      std::lock_guard l(mu);
      changedAt[k] = UnixMs();
    }
    sim.SetValue("COM1", 1, -1, v);
  }
  node.wait(60s);
  stand.Stop();
  std::vector<double> fromChange, fromAnswer;
  std::istringstream out(node.output());
  std::string line;
  std::map<long, bool> seen;
  while (std::getline(out, line)) {
    double at = 0, value = 0;
    if (std::sscanf(line.c_str(), "%lf %lf", &at, &value) != 2) continue;
    const long key = std::lround(value);
    if (seen[key]) continue;  // a re-send of a value already seen (text-mode alternation)
    seen[key] = true;
    std::lock_guard l(mu);
    const auto changed = changedAt.find(key), answered = answeredAt.find(key);
    if (changed == changedAt.end() || answered == answeredAt.end()) continue;
    fromChange.push_back(at - changed->second);
    fromAnswer.push_back(at - answered->second);
  }
  std::printf("latency, node-opcua subscribed at 100 ms to a channel of period 0 s (%zu of %zu changes seen)\n",
              fromChange.size(), changedAt.size());
  std::printf("  value change -> notification: median %.1f ms, 99th percentile %.1f ms (%.2f and %.2f sampling intervals)\n",
              Percentile(fromChange, 0.5), Percentile(fromChange, 0.99),
              Percentile(fromChange, 0.5) / 100.0, Percentile(fromChange, 0.99) / 100.0);
  std::printf("  instrument answer -> notification: median %.1f ms, 99th percentile %.1f ms\n",
              Percentile(fromAnswer, 0.5), Percentile(fromAnswer, 0.99));
}

// Read requests of every item per second, as a SCADA system that polls by Read does.
double ReadsPerSecond(const std::string& url, const std::vector<std::string>& itemIds, int seconds) {
  opcua::Client client;
  if (client.connect(url, "bench") != opcua::status::Good) return 0;
  std::vector<opcua::ReadValueId> request(itemIds.size());
  for (size_t i = 0; i < itemIds.size(); ++i) {
    opcua::NodeId::parse(itemIds[i], request[i].nodeId);
    request[i].attributeId = 13;
  }
  std::vector<opcua::DataValue> values;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  int n = 0;
  while (std::chrono::steady_clock::now() < end || n == 0) {
    if (client.read(request, values) != opcua::status::Good) return 0;
    ++n;
  }
  return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Scale() {
  const int lines = 8, instruments = 25, channels = 10;
  const int warmup = gQuick ? 3 : 10, window = gQuick ? 5 : 20;
  korvel::sim::Simulator sim;
  for (int l = 1; l <= lines; ++l) {
    for (int a = 1; a <= instruments; ++a) {
      korvel::sim::InstrumentConfig c;
      c.address = static_cast<uint8_t>(a);
      c.type = 3;
      c.defaultValue.kind = korvel::sim::ValueKind::kRandomWalk;
      c.defaultValue.value = 50;
      c.defaultValue.step = 1;
      c.defaultValue.min = 0;
      c.defaultValue.max = 100;
      c.defaultValue.seed = static_cast<uint32_t>(l * 100 + a);
      sim.AddInstrument("COM" + std::to_string(l), c);
    }
  }
  const Network net = MakeNetwork(lines, instruments, channels, 1);
  Stand stand;
  if (!stand.Start(net, sim)) return;
  ChildProcess node;
  if (!stand.Subscribe(node, 1000, "count", warmup + window) || !node.waitForOutput("READY", 120s)) {
    std::fprintf(stderr, "subscriber failed:\n%s\n", node.output().c_str());
    stand.Stop();
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(warmup));
  const korvel_bench::SteadyState steady =
      korvel_bench::MeasureSteadyState(stand, sim, lines, std::chrono::seconds(window));
  const double cpu = steady.cpuPercent, polls = steady.pollsPerS, rss = steady.rssMb;
  node.wait(60s);
  const double reads = ReadsPerSecond(stand.Url(), net.itemIds, gQuick ? 3 : 10);
  stand.Stop();
  std::printf("scale, %zu channels on %d lines (period 1 s), one client subscribed to all at 1 s\n",
              net.itemIds.size(), lines);
  std::printf("  OPCKorvel CPU %.1f %% of one core, resident %.1f MB\n", cpu, rss);
  std::printf("  polls %.0f per second, %.2f of the %zu the periods ask for\n", polls,
              polls / static_cast<double>(net.itemIds.size()), net.itemIds.size());
  std::printf("  a client reading all %zu items per Read request: %.1f requests/s\n",
              net.itemIds.size(), reads);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) gQuick = gQuick || std::string(argv[i]) == "--quick";
  struct stat st;
  if (stat(KORVEL_BENCH_DIR "/../../tests/opcua/interop/node_modules/node-opcua", &st) != 0) {
    std::fprintf(stderr, "node-opcua is not installed (scripts/setup.sh)\n");
    return 1;
  }
  Latency();
  Scale();
  return 0;
}
