// Percent dead bands against node-opcua, a server that takes them on AnalogItems.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "livegroups_u.h"
#include "opcua/child_process.h"
#include "opcua/status_codes.h"
#include "process_stats.h"

using namespace opcprobe;
using namespace std::chrono_literals;
namespace st = opcua::status;

namespace {

// Reports whether the node-opcua package is present in the interop folder; the test is skipped
// when it is not.
bool InteropInstalled() {
  struct stat s;
  return stat(KORVEL_INTEROP_DIR "/node_modules/node-opcua", &s) == 0;
}

TEST(LiveGroupsInterop, percentDeadBandWhereTheItemHasARangeElseAbsolute) {
  if (!InteropInstalled()) GTEST_SKIP() << "node-opcua not installed (scripts/setup.sh)";
  const uint16_t port = FreeLoopbackPort();
  opcua_test::ChildProcess node;
  ASSERT_TRUE(node.start({"node", KORVEL_INTEROP_DIR "/analog_server.js", std::to_string(port)}));
  // Waits up to 60 s for the script to print READY before connecting, and shows the script's
  // output on failure.
  ASSERT_TRUE(node.waitForOutput("READY", 60s)) << node.output();
  TOPCConnection connection;
  std::string error;
  ASSERT_TRUE(connection.Connect("opc.tcp://127.0.0.1:" + std::to_string(port), "", "", "", &error)) << error;

  LiveGroups live(connection);
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
  std::vector<LiveEvent> events;
  live.SetWake([&] {
    std::lock_guard<std::mutex> lock(m);
    woken = true;
    cv.notify_all();
  });
  const auto seen = [&](uint32_t item, double v) {
    return std::any_of(events.begin(), events.end(), [&](const LiveEvent& e) {
      // Only events whose value holds a double are compared; get<double>() is checked before it is
      // dereferenced.
      return e.item == item && e.value.value.get<double>() && *e.value.value.get<double>() == v;
    });
  };
  const auto waitFor = [&](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      for (auto& e : live.TakeEvents()) events.push_back(std::move(e));
      if (done()) return true;
      std::unique_lock<std::mutex> lock(m);
      if (!cv.wait_until(lock, end, [&] { return woken; })) return false;
      woken = false;
    }
  };

  TGroupSettings banded;
  banded.UpdateRate = 100;
  banded.DeadBand = 10;  // percent: 20 of the range 0..200
  TGroupSettings plain = banded;
  plain.DeadBand = 0;
  uint32_t g = 0, witnessGroup = 0;
  ASSERT_EQ(live.AddGroup(banded, g), st::Good);
  ASSERT_EQ(live.AddGroup(plain, witnessGroup), st::Good);
  std::vector<ItemResult> r, w;
  ASSERT_EQ(live.AddItems(g, {{"ns=1;s=Analog.Level", true}, {"ns=1;s=Analog.Plain", true}}, r), st::Good);
  ASSERT_EQ(live.AddItems(witnessGroup, {{"ns=1;s=Analog.Level", true}}, w), st::Good);
  ASSERT_EQ(r[0].status, st::Good);
  ASSERT_EQ(r[1].status, st::Good);
  // The same dead band of 10 is taken as a percentage on Level but falls back to an absolute band
  // on Plain.
  EXPECT_EQ(live.DeadbandOf(r[0].item), Deadband::Percent);
  EXPECT_EQ(live.DeadbandOf(r[1].item), Deadband::Absolute);
  // Both groups must first report the starting value 0, so that later changes are measured from
  // it.
  ASSERT_TRUE(waitFor([&] { return seen(r[0].item, 0) && seen(w[0].item, 0); }));

  ASSERT_EQ(live.WriteSync(r[0].item, "15"), st::Good);  // 7.5 % of the range
  // 15 is within 20 of 0, so only the witness group, which has no band, reports it; once the
  // witness has it, the server has sampled it.
  ASSERT_TRUE(waitFor([&] { return seen(w[0].item, 15); }));
  ASSERT_EQ(live.WriteSync(r[0].item, "30"), st::Good);  // 15 %
  ASSERT_TRUE(waitFor([&] { return seen(r[0].item, 30); }));
  // The banded group held 15 back; 30 is 30 away from the last reported 0, which exceeds 20.
  EXPECT_FALSE(seen(r[0].item, 15));
  ASSERT_EQ(live.WriteSync(r[1].item, "15"), st::Good);  // absolute 10
  EXPECT_TRUE(waitFor([&] { return seen(r[1].item, 15); }));
  // Clears the wake callback, which captures this test's locals, before they go out of scope.
  live.SetWake({});
}

}  // namespace
