// bench_core [seconds]: project file save/load at the node limit, CPU of idle collection
// over 16 ports, polls per second over 8 simulated lines against one, the cost of a channel's
// trend per value and per chart refresh.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/options_u.h"
#include "network/thcycle_u.h"
#include "simulator.h"
#include "temp_dir.h"

using namespace korvel;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Counts only the calling thread's CPU time, so save and load are measured without the program's
// other threads.
double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Counts every thread of the process, so the collection threads' work is included.
double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Builds one tree at the node cap, then times the save and the load of the same file, each in wall
// and thread CPU time.
void ProjectFile(const TempDir& dir) {
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  // 64 ports x 16 instruments x 63 channels + ... up to exactly 65,536 nodes.
  size_t count = 1;
  // Uncapped, the loops would make 1 + 64 × (1 + 16 × (1 + 63)) = 65,601 nodes, so the count check
  // cuts the last port short. count starts at 1 for the net node.
  for (int p = 0; p < 64 && count < kMaxProjectNodes; ++p) {
    TreeNode* port = AddPortNode(tree, net);
    ++count;
    for (int d = 0; d < 16 && count < kMaxProjectNodes; ++d) {
      TreeNode* dev = AddDeviceNode(tree, port);
      ++count;
      // ++count sits in the loop header, so the cap is checked again before each channel.
      for (int c = 0; c < 63 && count < kMaxProjectNodes; ++c, ++count) AddChannelNode(tree, dev);
    }
  }
  const auto path = dir / "big.net";
  auto t = Clock::now();
  double cpu = ThreadCpuSeconds();
  const ProjectFileResult saved = SaveNetConfiguration(tree, path);
  const double save = Seconds(t), saveCpu = ThreadCpuSeconds() - cpu;
  NetTree loaded;
  t = Clock::now();
  cpu = ThreadCpuSeconds();
  const ProjectFileResult read = LoadNetConfiguration(loaded, path);
  const double load = Seconds(t), loadCpu = ThreadCpuSeconds() - cpu;
  // The two codes and the loaded count show whether the round trip kept every node.
  std::printf("project file, %zu nodes: save %.3f s wall / %.3f s CPU (code %d), load %.3f s wall / %.3f s CPU "
              "(code %d, %zu nodes)\n",
              tree.Count(), save, saveCpu, saved.code, load, loadCpu, read.code, loaded.Count());
}

// Each simulated line gets one instrument at address 1 and, in the tree, one port, device and
// channel bound to that instrument.
struct Lines {
  sim::Simulator sim;
  NetTree tree;
  TreeNode* net = nullptr;

  // `delayMs`: the instrument's answer time, as a line at 9600 Bd with its instrument takes.
  Lines(const TempDir& dir, int count, int period, bool due, int delayMs = 0) {
    net = AddNetNode(tree);
    for (int i = 0; i < count; ++i) {
      const std::string com = "COM" + std::to_string(100 + i);
      sim.AddLine(com);
      sim::InstrumentConfig c;
      c.address = 1;
      c.type = 3;
      c.defaultValue.value = 1.5;
      c.faults.delayMs = delayMs;
      sim.AddInstrument(com, c);
      TreeNode* port = AddPortNode(tree, net);
      port->DataAs<TCOM>()->SetPortName(com);
      port->DataAs<TCOM>()->SetCheckState(1);
      TreeNode* devNode = AddDeviceNode(tree, port);
      auto dev = devNode->DataAs<TDev>();
      dev->SetCheckState(1);
      auto chan = AddChannelNode(tree, devNode)->DataAs<TChan>();
      chan->BindToInstrument(dev.get());
      chan->SetCheckState(1);
      chan->SetPeriod(period);
      // PollRate passes `due`, so each channel is due from the start; IdleCpu leaves the next poll
      // as it is.
      if (due) chan->SetNextPoll(Now());
    }
    // Each line count gets its own map file, and the variable names it before the simulator
    // starts.
    const auto map = dir / ("ports" + std::to_string(count) + ".ini");
    sim.WritePortMap(map);
    setenv("SERLINK_PORTS", map.c_str(), 1);
    sim.Start();
  }
  // Sums the requests over every line in the simulator's port map.
  uint64_t Requests() const {
    uint64_t n = 0;
    for (const auto& [com, path] : sim.PortMap()) n += sim.RequestCount(com);
    return n;
  }
};

void IdleCpu(const TempDir& dir, double seconds) {
  // A period of 10000 and channels that are not due: the measured span is mostly waiting.
  Lines lines(dir, 16, 10000, false);
  StartCollection(lines.tree);
  // A 300 ms warm-up keeps the start of collection out of the measured CPU.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double cpu0 = ProcessCpuSeconds();
  const auto t = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = Seconds(t);
  StopCollection(lines.tree);
  std::printf("idle collection, 16 ports, %.1f s: CPU %.3f s = %.3f %% of one core, %llu requests\n", wall, cpu,
              100.0 * cpu / wall, static_cast<unsigned long long>(lines.Requests()));
}

// Ports whose devices are missing: every poll fails at once.
void BrokenCpu(double seconds) {
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  for (int i = 0; i < 16; ++i) {
    TreeNode* port = AddPortNode(tree, net);
    port->DataAs<TCOM>()->SetPortName("COM" + std::to_string(200 + i));
    port->DataAs<TCOM>()->SetCheckState(1);
    TreeNode* devNode = AddDeviceNode(tree, port);
    devNode->DataAs<TDev>()->SetCheckState(1);
    auto chan = AddChannelNode(tree, devNode)->DataAs<TChan>();
    chan->SetCheckState(1);
    chan->SetNextPoll(Now());
  }
  // This map file does not exist, so every port is missing.
  setenv("SERLINK_PORTS", "/nonexistent/ports.ini", 1);
  Options().chDisabling = false;  // keep failing on every pass
  StartCollection(tree);
  const double cpu0 = ProcessCpuSeconds();
  const auto t = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double cpu = ProcessCpuSeconds() - cpu0;
  const double wall = Seconds(t);
  StopCollection(tree);
  // Options() is shared by every run, so the default is restored for the runs after this one.
  Options().chDisabling = true;
  std::printf("broken collection, 16 missing ports, %.1f s: CPU %.3f s = %.3f %% of one core\n", wall, cpu,
              100.0 * cpu / wall);
}

double PollRate(const TempDir& dir, int count, double seconds, int delayMs) {
  // A period of 0 with every channel due: channels are polled as often as collection allows.
  Lines lines(dir, count, 0, true, delayMs);
  StartCollection(lines.tree);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const uint64_t r0 = lines.Requests();
  const auto t = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // Requests made after the warm-up, divided by the wall time of the measured span.
  const double rate = static_cast<double>(lines.Requests() - r0) / Seconds(t);
  StopCollection(lines.tree);
  return rate;
}

// A value noted in the trend against a setter that takes the channel's lock alone; the copy a
// chart refresh makes of a full ring.
void TrendCost() {
  constexpr int kValues = 1000000;
  TChan chan("bench");
  Clock::time_point t0 = Clock::now();
  // The baseline: each SetResult takes only the channel's lock.
  for (int i = 0; i < kValues; ++i) chan.SetResult(i);
  const double lockNs = Seconds(t0) * 1e9 / kValues;
  TTrend trend(0, 28);
  const TDateTime start = Now();
  t0 = Clock::now();
  // The timestamps are 2 s apart, and the number of values is far more than the ring can hold.
  for (int i = 0; i < kValues; ++i) trend.AddValue(AddSeconds(start, 2.0 * i), static_cast<float>(i));
  const double addNs = Seconds(t0) * 1e9 / kValues;
  std::vector<TrendSample> copy;
  constexpr int kCopies = 10000;
  t0 = Clock::now();
  // The same vector is reused on every pass, so the printed size is that of the last copy.
  for (int i = 0; i < kCopies; ++i) trend.CopyTo(&copy);
  const double copyUs = Seconds(t0) * 1e6 / kCopies;
  // The ratio shows what a trend value costs against the lock alone; it is 0 when the lock time
  // rounds to nothing.
  std::printf("trend: a value %.1f ns, the channel's lock alone %.1f ns, ratio %.2f; copy of %zu samples %.1f us\n",
              addNs, lockNs, lockNs > 0 ? addNs / lockNs : 0, copy.size(), copyUs);
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument gives 0 from atof, and with it phases of zero length.
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  TempDir dir;
  // Set once, before any run, so every phase sees the same option.
  Options().chSync = false;
  TrendCost();
  ProjectFile(dir);
  IdleCpu(dir, seconds);
  BrokenCpu(seconds / 2);
  // Answers after 20 ms (about the bytes of one exchange at 9600 Bd): lines in parallel.
  const double one = PollRate(dir, 1, seconds / 2, 20);
  // With 20 ms answers, one line polled in turn tops out near 1000 / 20 = 50 polls per second, so
  // a ratio near 8 means the lines are polled in parallel.
  const double eight = PollRate(dir, 8, seconds / 2, 20);
  std::printf("polls per second, 20 ms answers: 1 line %.1f, 8 lines %.1f, ratio %.2f\n", one, eight,
              one > 0 ? eight / one : 0);
  // Instant answers: bound by the processor, not by the lines.
  const double rawOne = PollRate(dir, 1, seconds / 2, 0);
  // With no answer delay, the ratio shows how far the processor, and not the lines, limits
  // polling.
  const double rawEight = PollRate(dir, 8, seconds / 2, 0);
  std::printf("polls per second, instant answers: 1 line %.1f, 8 lines %.1f, ratio %.2f\n", rawOne, rawEight,
              rawOne > 0 ? rawEight / rawOne : 0);
  return 0;
}
