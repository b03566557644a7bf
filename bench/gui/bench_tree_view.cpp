// The network tree's window at scale: 10,000 channels (16 lines x 25 instruments x 25
// channels, period 1 s) on lines of korvel-sim (a child process, so that its work is not
// counted here), polled by this process as the program polls them, the tree owned by the GUI
// thread through the message pump. One run, two phases of the same length:
//   headless  collection and the event loop, no model and no view;
//   window    the tree model in a QTreeView with uniform row heights, shown, fully expanded;
//   rows      the same view measuring every row's height (QTreeView's default), to show
//             what uniform row heights save when thousands of value texts change.
// For each phase it prints the event loop's latency (how late a 10 ms timer fires) as median
// and 99th percentile, the process's CPU (percent of one core), the value texts written per
// second and, for the window, the view updates (dataChanged) per second; then the CPU of the
// window phase against the headless one.
//
// This measures the tree view with its model, not the whole main window.
//
// Usage: xvfb-run -a bench_tree_view [--quick] [--seconds N]
//        (or QT_QPA_PLATFORM=offscreen bench_tree_view). Prints figures; asserts nothing.
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_network.h"
#include "editor/itemslib_u.h"
#include "editor/net_tree_model.h"
#include "editor/qt_message_pump.h"
#include "network/chan_u.h"
#include "network/thcycle_u.h"
#include "opcua/child_process.h"
#include "platform/cp1251.h"
#include "temp_dir.h"

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 16, kInstruments = 25, kChannels = 25, kPeriodS = 1;
constexpr int kTickMs = 10;

// Counts the value texts the polling threads write.
struct ValueWrites : TreeObserver {
  std::atomic<uint64_t> count{0};
  void NodeChanged(TreeNode*, NodeRole role) override {
    if (role == NodeRole::kValueText) count.fetch_add(1, std::memory_order_relaxed);
  }
};

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five, fifteen;
  f >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` milliseconds.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Phase {
  double medianMs = 0, p99Ms = 0, maxMs = 0, cpuPercent = 0, writesPerS = 0, updatesPerS = 0;
};

// The event loop for `seconds` with a precise 10 ms timer whose lateness is recorded.
Phase Measure(int seconds, const ValueWrites& writes, const std::atomic<uint64_t>& updates) {
  std::vector<double> late;
  QElapsedTimer since;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(kTickMs);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    late.push_back(std::max(0.0, double(since.nsecsElapsed()) / 1e6 - kTickMs));
    since.restart();
  });
  const double cpu0 = ProcessCpuSeconds();
  const uint64_t writes0 = writes.count, updates0 = updates;
  const auto t0 = Clock::now();
  since.start();
  tick.start();
  RunFor(seconds * 1000);
  tick.stop();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  Phase p;
  p.cpuPercent = (ProcessCpuSeconds() - cpu0) / elapsed * 100.0;
  p.writesPerS = double(writes.count - writes0) / elapsed;
  p.updatesPerS = double(updates - updates0) / elapsed;
  if (!late.empty()) {
    std::sort(late.begin(), late.end());
    p.medianMs = late[late.size() / 2];
    p.p99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    p.maxMs = late.back();
  }
  return p;
}

void Print(const char* name, const Phase& p, bool window) {
  std::printf("%-9s %10.2f %10.2f %10.2f %8.1f %12.0f %12s\n", name, p.medianMs, p.p99Ms, p.maxMs, p.cpuPercent,
              p.writesPerS, window ? std::to_string(int(p.updatesPerS)).c_str() : "-");
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") seconds = 8;
    if (arg == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
  }

  TempDir dir;
  const korvel_bench::Network net = korvel_bench::MakeNetwork(kLines, kInstruments, kChannels, kPeriodS);
  std::ofstream(dir / "bench.sim") << korvel_bench::RampConfig("bench_tree_view", kLines, kInstruments);
  std::ofstream(dir / "bench.net", std::ios::binary) << *platform::Utf8ToCp1251(net.project);
  opcua_test::ChildProcess sim;
  if (!sim.start({KORVEL_SIM, "--config", (dir / "bench.sim").string(), "--map", (dir / "ports.ini").string()}) ||
      !sim.waitForOutput("port map:", std::chrono::seconds(60))) {
    std::fprintf(stderr, "korvel-sim did not start:\n%s\n", sim.output().c_str());
    return 1;
  }
  setenv("SERLINK_PORTS", (dir / "ports.ini").c_str(), 1);

  // The GUI thread owns the tree, as in the program.
  QtMessagePump pump([](const platform::Message&) { return intptr_t{0}; });
  NetTree tree;
  tree.SetOwner(pump.Id());
  SetWaitServer([&](const std::function<bool()>& done) { pump.ServeUntil(done); });
  if (LoadNetConfiguration(tree, dir / "bench.net").code != 0) {
    std::fprintf(stderr, "the project did not load\n");
    return 1;
  }
  ValueWrites writes;
  tree.AddObserver(&writes);
  StartCollection(tree);

  // Until every channel has a value (bounded), then a moment for the lines to settle.
  const auto channels = tree.NodesOfLevel(3);
  const auto until = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < until &&
         !std::all_of(channels.begin(), channels.end(),
                      [](const auto& n) { return n->template DataAs<TChan>()->Quality() == 192; })) {
    RunFor(200);
  }
  RunFor(2000);

  std::printf("%zu channels on %d simulated lines, period %d s; %d s per phase; platform %s\n", channels.size(),
              kLines, kPeriodS, seconds, qPrintable(QGuiApplication::platformName()));
  std::printf("%-9s %10s %10s %10s %8s %12s %12s\n", "phase", "late med", "late p99", "late max", "CPU %",
              "values/s", "updates/s");
  const std::string loadBefore = LoadAverage();
  std::atomic<uint64_t> updates{0};
  const Phase headless = Measure(seconds, writes, updates);
  Print("headless", headless, false);

  NetTreeModel model(tree);
  QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++updates; });
  QTreeView view;
  view.setModel(&model);
  view.setUniformRowHeights(true);
  view.resize(800, 700);
  view.show();
  view.expandAll();
  RunFor(2000);
  const Phase window = Measure(seconds, writes, updates);
  Print("window", window, true);
  view.setUniformRowHeights(false);
  RunFor(2000);
  Print("rows", Measure(seconds, writes, updates), true);
  std::printf("CPU window / headless: %.2f\n", headless.cpuPercent > 0 ? window.cpuPercent / headless.cpuPercent : 0.0);
  std::printf("load average before / after: %s / %s\n", loadBefore.c_str(), LoadAverage().c_str());

  StopCollection(tree);
  tree.RemoveObserver(&writes);
  SetWaitServer(nullptr);
  sim.terminate();
  return 0;
}
