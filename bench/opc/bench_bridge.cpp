// The client bridge taking in a large external server: N items (default 10,000) in folders of
// 100, served by our own OPC UA server in a child process whose values change at every sample.
// Prints the time to connect (browse, external tree, Group0), and the bridge process's CPU and
// resident memory while it follows the data changes, beside the external server's CPU. Then
// the latency from a value change at the external server to the notification at a client of
// our own item server subscribed at 100 ms, median and 99th percentile, against a client
// subscribed at 100 ms to the external server itself (the baseline, same run).
//
// Usage: bench_bridge [--items N] [--seconds S]. Prints figures; asserts nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "network/net_tree.h"
#include "opc/OPClientUnit.h"
#include "opc/OpcServerUnit.h"
#include "opcua/client.h"
#include "opcua/server.h"
#include "opcua/status_codes.h"
#include "process_stats.h"

namespace {

using Clock = std::chrono::steady_clock;

// Items "F<k>.I<i>": handle i, a Double that changes at every read.
class ManyItems : public opcua::AppNamespace {
 public:
  explicit ManyItems(size_t n) : n_(n) {}
  uint32_t ResolveNodeId(const opcua::NodeId& id, opcua::ItemHandle& h, uint8_t& access) override {
    const size_t dot = id.text.find(".I");
    if (id.ns != 1 || dot == std::string::npos) return opcua::status::BadNodeIdUnknown;
    h = std::strtoull(id.text.c_str() + dot + 2, nullptr, 10);
    access = opcua::kAccessRead;
    return h < n_ ? opcua::status::Good : opcua::status::BadNodeIdUnknown;
  }
  opcua::DataValue Read(opcua::ItemHandle h) override {
    opcua::DataValue dv;
    // Steps every 10 ms: every sample differs from the one before.
    const auto ticks =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count() / 10;
    dv.value = opcua::Variant::of<double>(static_cast<double>(h) + static_cast<double>(ticks % 100000));
    dv.sourceTimestamp = opcua::DateTime::now();
    return dv;
  }
  opcua::NodeId DataType(opcua::ItemHandle) override { return opcua::NodeId(0, 11); }
  uint32_t Write(opcua::ItemHandle, const opcua::Variant&) override { return opcua::status::BadNotWritable; }
  void FillBrowseTree(opcua::BrowseTreeBuilder& tree) override {
    for (size_t i = 0; i < n_; ++i) {
      const std::string folder = "F" + std::to_string(i / 100);
      if (i % 100 == 0) tree.addFolder(opcua::NodeId(1, folder), folder, opcua::NodeId(0, 85));
      const std::string id = folder + ".I" + std::to_string(i);
      tree.addItem(opcua::NodeId(1, id), "I" + std::to_string(i), opcua::NodeId(1, folder), opcua::NodeId(0, 11),
                   opcua::kAccessRead);
    }
  }

 private:
  size_t n_;
};

[[noreturn]] void RunServer(size_t items, uint16_t port) {
  ManyItems app(items);
  opcua::ServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.hostName = "127.0.0.1";
  config.port = port;
  opcua::Server server(config);
  server.setAppNamespace(&app);
  if (server.start() != opcua::status::Good) std::_Exit(1);
  for (;;) pause();
}

// Item I<h> reads h + the number of 10 ms steps since the clock's start (mod 100000): a value
// tells when it began, to 10 ms. Milliseconds from that change to now.
int64_t MsSinceChange(double value, double handle) {
  const int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
  constexpr int64_t kWrap = 100000 * 10;
  const int64_t changedMs = static_cast<int64_t>(value - handle) * 10;
  return ((nowMs % kWrap) - changedMs + kWrap) % kWrap;
}

// A client subscribed at 100 ms to one item, gathering the latency of every notification.
struct LatencyProbe {
  opcua::Client client;
  std::mutex mu;
  std::vector<int64_t> ms;

  bool Start(const std::string& url, const opcua::NodeId& item, double handle) {
    if (client.connect(url, "latency") != opcua::status::Good) return false;
    std::vector<opcua::ReferenceDescription> refs;
    client.browse(opcua::NodeId(0, 85), refs);  // an item server builds its tables at the first browse
    uint32_t sub = 0, monitored = 0;
    const auto onChange = [this, handle](uint32_t, const opcua::DataValue& dv) {
      const double* v = dv.value.get<double>();
      if (!v) return;
      std::lock_guard l(mu);
      ms.push_back(MsSinceChange(*v, handle));
    };
    return client.createSubscription(100, onChange, sub) == opcua::status::Good &&
           client.addMonitoredItem(sub, item, 100, 1, monitored) == opcua::status::Good;
  }
  void Print(const char* who) {
    std::lock_guard l(mu);
    if (ms.empty()) {
      std::printf("%s: no notifications\n", who);
      return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: %zu notifications, latency median %lld ms, p99 %lld ms\n", who, ms.size(),
                static_cast<long long>(ms[ms.size() / 2]), static_cast<long long>(ms[ms.size() * 99 / 100]));
  }
  int64_t Median() {
    std::lock_guard l(mu);
    return ms.empty() ? 0 : ms[ms.size() / 2];
  }
};

}  // namespace

int main(int argc, char** argv) {
  size_t items = 10000;
  int seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--items") == 0) items = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atoi(argv[i + 1]);
  }
  const uint16_t port = FreeLoopbackPort();
  const pid_t child = fork();  // before any thread of ours exists
  if (child == 0) RunServer(items, port);
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port);

  korvel::NetTree tree;
  korvel::TOPClient bridge(tree);
  bridge.CheckNewChannels = true;
  std::string error;
  const auto start = Clock::now();
  bool connected = false;
  for (int attempt = 0; attempt < 100 && !connected; ++attempt) {
    connected = bridge.Connect(url, "", &error);
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!connected) {
    std::fprintf(stderr, "connect failed: %s\n", error.c_str());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return 1;
  }
  const double connectS = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("items: %zu  rows: %zu  tree nodes: %zu\n", items, bridge.Rows().size(), tree.Count());
  std::printf("connect (includes the server's start-up): %.2f s\n", connectS);

  std::this_thread::sleep_for(std::chrono::seconds(2));  // the first values in
  const auto before = bridge.Rows();
  const pid_t self = getpid();
  const double cpu0 = CpuSeconds(self), serverCpu0 = CpuSeconds(child);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = (CpuSeconds(self) - cpu0) / seconds, serverCpu = (CpuSeconds(child) - serverCpu0) / seconds;
  std::printf("bridge: CPU %.1f%% of a core, resident %.1f MB\n", cpu * 100, ResidentMb(self));
  std::printf("external server: CPU %.1f%% of a core (ratio bridge/server %.2f)\n", serverCpu * 100,
              serverCpu > 0 ? cpu / serverCpu : 0.0);
  size_t withValue = 0, changed = 0;
  const auto after = bridge.Rows();
  for (size_t r = 0; r < after.size(); ++r) {
    withValue += after[r].ValueText.empty() ? 0 : 1;
    changed += after[r].ValueText != before[r].ValueText ? 1 : 0;
  }
  std::printf("rows with a value: %zu, changed while measured: %zu, of %zu\n", withValue, changed, items);

  // Our own item server serving the bridged channels, with a client of its own.
  korvel::NetTree own;
  korvel::TOPCVarnexServer itemServer;
  itemServer.SetTree(&own);
  itemServer.FExtTree = &tree;
  itemServer.FServerEnabled = true;
  itemServer.OPCstring = false;
  itemServer.RebuildItemTables();
  opcua::ServerConfig config;
  config.bindAddress = "127.0.0.1";
  config.hostName = "127.0.0.1";
  config.port = FreeLoopbackPort();
  opcua::Server ours(config);
  ours.setAppNamespace(&itemServer);
  if (ours.start() != opcua::status::Good) {
    std::fprintf(stderr, "our server did not start\n");
  } else {
    LatencyProbe direct, through;
    const size_t item = items / 2;
    const std::string itemId = "F" + std::to_string(item / 100) + ".I" + std::to_string(item);
    const bool ok = direct.Start(url, opcua::NodeId(1, itemId), static_cast<double>(item)) &&
                    through.Start(ours.endpointUrl(), opcua::NodeId(1, url + ".Интерфейс." + itemId),
                                  static_cast<double>(item));
    if (!ok) std::fprintf(stderr, "latency clients could not subscribe\n");
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    direct.client.disconnect();
    through.client.disconnect();
    direct.Print("client of the external server (baseline)");
    through.Print("client of ours, through the bridge");
    if (direct.Median() > 0)
      std::printf("ratio of medians through/direct: %.2f\n", double(through.Median()) / double(direct.Median()));
  }
  ours.shutdown("bench end");

  bridge.Disconnect();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  return 0;
}
