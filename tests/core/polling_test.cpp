// Data collection end to end: serlink on pseudo-terminals, the simulator answering.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "editor/editcmd_u.h"
#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"
#include "network/options_u.h"
#include "network/portdiag_u.h"
#include "network/sl_api.h"
#include "network/thcycle_u.h"
#include "network/thsingleOPC_u.h"
#include "simulator.h"
#include "temp_dir.h"
#include "tree_owner.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// Rechecks done every 5 ms until it holds, and returns false once the time limit has passed. The
// limit only ends a hung wait, so a slow machine does not make a test fail early.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);  // polling a condition, not a timed assertion
  }
  return true;
}

// Each test builds a simulator, a temporary directory for its port map, and a tree whose network
// node is made in SetUp.
class Collection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Options() is global and shared by every test, so it is reset here and again in TearDown.
    Options().Reset();
    // chSync is off for every test here except the Tavik test, which turns it on and expects the
    // instrument's clock to be set.
    Options().chSync = false;
    net_ = AddNetNode(tree_);
  }
  // Polling stops before the simulator, so no polling thread is still using a simulated line when
  // it goes away. The single-exchange threads are then waited for before the options and
  // SERLINK_PORTS are cleared.
  void TearDown() override {
    StopCollection(tree_);
    sim_.Stop();
    TThreadOPCSingle::WaitAll(60s);
    Options().Reset();
    unsetenv("SERLINK_PORTS");
  }

  void AddLine(const std::string& com) { ASSERT_TRUE(sim_.AddLine(com)); }
  void AddInstrument(const std::string& com, const sim::InstrumentConfig& c) {
    ASSERT_TRUE(sim_.AddInstrument(com, c));
  }
  void StartSim() {
    // The port map is written and SERLINK_PORTS points to it before Start, so the serial library
    // finds the simulated lines.
    ASSERT_TRUE(sim_.WritePortMap(dir_ / "ports.ini"));
    setenv("SERLINK_PORTS", (dir_ / "ports.ini").c_str(), 1);
    ASSERT_TRUE(sim_.Start());
  }

  // check 1 ticks the port, so collection polls it.
  TreeNode* Port(const std::string& com, uint8_t check = 1) {
    TreeNode* node = AddPortNode(tree_, net_);
    auto port = node->DataAs<TCOM>();
    port->SetPortName(com);
    port->SetCheckState(check);
    return node;
  }
  // Every channel is numbered from 0, ticked and due now, so the first pass polls it. A period of
  // 0 makes the channel due again on every pass.
  TreeNode* Device(TreeNode* port, uint8_t type, uint8_t address, int channels, int period = 1) {
    TreeNode* node = AddDeviceNode(tree_, port);
    auto dev = node->DataAs<TDev>();
    dev->SetDeviceType(type);
    dev->SetAddress(address);
    dev->SetCheckState(1);
    for (int i = 0; i < channels; ++i) {
      auto chan = AddChannelNode(tree_, node)->DataAs<TChan>();
      chan->BindToInstrument(dev.get());
      chan->SetNumber(static_cast<uint16_t>(i));
      chan->SetCheckState(1);
      chan->SetPeriod(period);
      chan->SetNextPoll(Now());
    }
    return node;
  }
  // i is the channel's row under the instrument node.
  std::shared_ptr<TChan> Chan(TreeNode* dev, size_t i) { return tree_.Child(dev, i)->DataAs<TChan>(); }
  std::string Text(TreeNode* dev, size_t i) { return tree_.Child(dev, i)->ValueText(); }

  sim::Simulator sim_;
  TempDir dir_;
  NetTree tree_;
  TreeNode* net_ = nullptr;
};

sim::InstrumentConfig Meter(uint8_t address, uint16_t type, double value) {
  sim::InstrumentConfig c;
  c.address = address;
  c.type = type;
  c.defaultValue.value = value;
  return c;
}

// A healthy poll is followed by a silent instrument and then by its return.
TEST_F(Collection, SilentInstrumentFailsThenGoesOffAndComesBack) {
  AddLine("COM5");
  AddInstrument("COM5", Meter(1, 3, 5.0));
  StartSim();
  TreeNode* dev = Device(Port("COM5"), 3, 1, 1, 0);
  auto chan = Chan(dev, 0);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 192; }));
  EXPECT_EQ(chan->Value(), 5.0f);
  EXPECT_EQ(Text(dev, 0), "5");

  sim::Faults silent;
  silent.silent = true;
  sim_.SetFaults("COM5", 1, silent);
  const auto silenced = std::chrono::steady_clock::now();
  // A silent instrument gives quality 8 and result -14, the code the diagnostics count as a
  // timeout.
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 8; }));
  EXPECT_EQ(chan->StateText(), "failure");
  EXPECT_EQ(chan->LastResult(), -14);
  ASSERT_TRUE(WaitFor([&] { return Text(dev, 0) == "OFF"; }));
  // Six polls that each waited the reply time (0.4 s): no pause of a missing port between
  // them, or they would take 1.6 s each.
  EXPECT_LT(std::chrono::steady_clock::now() - silenced, 6s);
  // After it goes OFF, the channel is not due for more than 290 seconds.
  EXPECT_GT(chan->NextPoll(), AddSeconds(Now(), 290));
  const uint64_t requests = sim_.RequestCount("COM5");

  sim_.SetFaults("COM5", 1, sim::Faults{});
  // The next poll is forced to now, so the recovery is seen without waiting out the long pause.
  chan->SetNextPoll(Now());
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 192; }));
  // A good answer clears the error count.
  EXPECT_EQ(chan->ErrorCount(), 0);
  EXPECT_GT(sim_.RequestCount("COM5"), requests);
}

TEST_F(Collection, QualityFollowsTheFailureKind) {
  AddLine("COM6");
  sim::InstrumentConfig error = Meter(1, 3, 1.0);
  error.faults.errorNumber = 5;  // "$5": -1005
  sim::InstrumentConfig stranger = Meter(2, 3, 1.0);
  stranger.faults.wrongAddress = 9;  // -20
  AddInstrument("COM6", error);
  AddInstrument("COM6", stranger);
  StartSim();
  TreeNode* port = Port("COM6");
  TreeNode* a = Device(port, 3, 1, 1, 0);
  TreeNode* b = Device(port, 3, 2, 1, 0);
  StartCollection(tree_);
  // The failure kind decides the quality: an instrument error (-1005) gives 16, and an answer from
  // another address (-20) gives 12.
  ASSERT_TRUE(WaitFor([&] { return Chan(a, 0)->Quality() == 16 && Chan(b, 0)->Quality() == 12; }));
  EXPECT_EQ(Chan(a, 0)->LastResult(), -1005);
  EXPECT_EQ(Chan(b, 0)->LastResult(), -20);
}

// Each fault the line can show moves its own counter of the port, and the last result names
// it; the counts are taken while the polling thread runs.
TEST_F(Collection, PortDiagnosticsCountEachFaultOfTheLine) {
  Options().chDisabling = false;  // a silent instrument stays polled
  AddLine("COM8");
  AddInstrument("COM8", Meter(1, 3, 2.5));
  StartSim();
  TreeNode* port = Port("COM8");
  Device(port, 3, 1, 1, 0);
  const auto diag = port->DataAs<TCOM>()->Diagnostics();
  const struct {
    const char* fault;
    sim::Faults faults;
    // Each case names its counter as a pointer to a member of PortDiagSnapshot, so one loop checks
    // every fault.
    uint64_t PortDiagSnapshot::*counter;
    int32_t lastResult;  // 1: not checked (a late answer also times out its own request)
  } cases[] = {
      {"none", {}, &PortDiagSnapshot::good, 0},
      {"silent", {.silent = true}, &PortDiagSnapshot::timeouts, -14},
      {"checksum", {.badChecksum = true}, &PortDiagSnapshot::checksumErrors, -19},
      {"address", {.wrongAddress = 9}, &PortDiagSnapshot::wrongAddresses, -20},
      {"instrument", {.errorNumber = 5}, &PortDiagSnapshot::instrumentErrors, -1005},
      {"late answer", {.delayMs = 700}, &PortDiagSnapshot::staleAnswers, 1},
  };
  StartCollection(tree_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    sim_.SetFaults("COM8", 1, c.faults);
    // A pass still under way may add the previous fault after the reset: wait for this one.
    diag->Reset();
    ASSERT_TRUE(WaitFor([&] {
      const PortDiagSnapshot s = diag->Snapshot();
      // The case's counter must move, and the last result must match unless the case has 1.
      return s.*c.counter > 0 && (c.lastResult == 1 || s.lastResult == c.lastResult);
    }));
    const PortDiagSnapshot s = diag->Snapshot();
    // Every counted fault is also a request, so requests can never be fewer than the counter.
    EXPECT_GE(s.requests, s.*c.counter);
    EXPECT_GT(s.passes, 0u);
    EXPECT_GT(s.lastPassMs, 0.0);
    if (c.lastResult != 1) {
      // The text of the last result is the library's text for type 3 and the same code.
      EXPECT_EQ(LastResultText(s), SlErrorText(3, c.lastResult));
    }
  }
  sim_.SetFaults("COM8", 1, sim::Faults{});
  diag->Reset();
  // Clearing the faults brings good answers back before TearDown.
  ASSERT_TRUE(WaitFor([&] { return diag->Snapshot().good > 0; }));
}

// A meter's answer that the line delivered but the program's own byte sum refuses is a
// checksum error of the port, not a good answer.
TEST_F(Collection, PortDiagnosticsCountAMetersRefusedByteSum) {
  AddLine("COM4");
  sim::InstrumentConfig tavik = Meter(5, 30, 1);
  tavik.multichannel = true;
  tavik.faults.badChecksum = true;
  AddInstrument("COM4", tavik);
  StartSim();
  TreeNode* port = Port("COM4");
  Device(port, 30, 5, 18, 0);
  const auto diag = port->DataAs<TCOM>()->Diagnostics();
  StartCollection(tree_);
  // Two refusals are awaited, so the count does not depend on a single pass; no answer may count
  // as good.
  ASSERT_TRUE(WaitFor([&] { return diag->Snapshot().checksumErrors >= 2; }));
  const PortDiagSnapshot s = diag->Snapshot();
  EXPECT_EQ(s.good, 0u);
  EXPECT_EQ(s.lastResult, -19);
}

TEST_F(Collection, MissingPortFailsEveryPollAndEmulationNeedsNoLine) {
  StartSim();
  // COM77 is in no port map, so every poll fails to open it.
  TreeNode* dev = Device(Port("COM77"), 3, 1, 1, 0);
  auto chan = Chan(dev, 0);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return Text(dev, 0) == "OFF"; }));
  EXPECT_EQ(chan->Quality(), 8);
  StopCollection(tree_);

  // With emulation on, the same channel gets good values without any line; they lie between 0 and
  // 3.99.
  Options().Emulation = true;
  chan->SetNextPoll(Now());
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 192; }));
  EXPECT_GE(chan->Value(), 0.0f);
  EXPECT_LE(chan->Value(), 3.99f);
}

TEST_F(Collection, StopDuringAPassReturnsAfterTheCurrentExchange) {
  AddLine("COM7");
  sim::InstrumentConfig slow = Meter(1, 3, 2.0);
  slow.faults.delayMs = 150;  // within the type's reply time
  AddInstrument("COM7", slow);
  StartSim();
  // Two channels with a 1000-second period: a single pass polls each once at most.
  TreeNode* dev = Device(Port("COM7"), 3, 1, 2, 1000);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM7") >= 1; }));
  // Stop is called while the first, delayed exchange is under way. It returns after that exchange,
  // so exactly one request reaches the line.
  StopCollection(tree_);
  EXPECT_EQ(sim_.RequestCount("COM7"), 1u);
  EXPECT_EQ(Chan(dev, 0)->Quality(), 192) << Chan(dev, 0)->LastResult();  // the exchange in progress completed
  // The second channel keeps its starting quality of 28 because the stopped pass never reached it.
  EXPECT_EQ(Chan(dev, 1)->Quality(), 28);   // the rest of the instrument was skipped
  EXPECT_FALSE(tree_.NodesOfLevel(1)[0]->DataAs<TCOM>()->CycleThread());
}

TEST_F(Collection, ChannelTestDuringCollectionWaitsForThePassThenRuns) {
  AddLine("COM8");
  sim::InstrumentConfig slow = Meter(1, 3, 3.0);
  slow.faults.delayMs = 200;
  AddInstrument("COM8", slow);
  StartSim();
  TreeNode* dev = Device(Port("COM8"), 3, 1, 1, 0);  // due on every pass: passes back to back
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM8") >= 1; }));
  auto chan = Chan(dev, 0);
  std::string text;
  // The channel test runs on its own thread while passes follow each other with no pause between
  // them. It must get the port between passes and succeed within 60 seconds.
  auto test = std::async(std::launch::async, [&] { return TestChannel(*chan, &text); });
  ASSERT_EQ(test.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(test.get(), 0);
  EXPECT_EQ(text, "Ok! Измеренное значение 3");
  // Polling goes on over the port the test found open and left open.
  const uint64_t after = sim_.RequestCount("COM8");
  // Two more requests after the test show that polling goes on.
  ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM8") > after + 1; }));
}

TEST_F(Collection, TickingAPortStartsAndStopsItsPollingAlone) {
  AddLine("COM1");
  AddLine("COM2");
  AddInstrument("COM1", Meter(1, 3, 1.0));
  AddInstrument("COM2", Meter(1, 3, 2.0));
  StartSim();
  // COM2's port is unticked at the start, so only COM1 gets a polling thread.
  TreeNode* p1 = Port("COM1", 1);
  TreeNode* p2 = Port("COM2", 0);
  Device(p1, 3, 1, 1);
  TreeNode* d2 = Device(p2, 3, 1, 1, 0);
  StartCollection(tree_);
  auto port2 = p2->DataAs<TCOM>();
  EXPECT_TRUE(p1->DataAs<TCOM>()->CycleThread());
  EXPECT_FALSE(port2->CycleThread());
  // Ticking a port during collection starts its thread at once, and unticking stops only that
  // port's thread.
  port2->SetCheckState(1);
  EXPECT_TRUE(port2->CycleThread());
  ASSERT_TRUE(WaitFor([&] { return Chan(d2, 0)->Quality() == 192; }));
  port2->SetCheckState(0);
  EXPECT_FALSE(port2->CycleThread());
  EXPECT_TRUE(p1->DataAs<TCOM>()->CycleThread());
}

TEST_F(Collection, UncheckedChannelIsOutOfServiceAfterAPass) {
  AddLine("COM3");
  AddInstrument("COM3", Meter(1, 3, 1.0));
  StartSim();
  TreeNode* dev = Device(Port("COM3"), 3, 1, 2, 0);
  // The channel is made good first, so the later quality of 28 can only come from the pass.
  Chan(dev, 1)->SetValue(1);  // quality 192
  Chan(dev, 1)->SetCheckState(0);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return Chan(dev, 1)->Quality() == 28 && Chan(dev, 0)->Quality() == 192; }));
}

TEST_F(Collection, TavikMeterIsReadWholeAndItsClockSet) {
  AddLine("COM4");
  sim::InstrumentConfig tavik = Meter(5, 30, 0);
  tavik.multichannel = true;
  // Readings 0 to 11 are 10 to 21. Reading 3 carries relay 2, which shows as Set2 = 1, and reading
  // 13 is 1 while reading 12 stays 0.
  for (int i = 0; i < 12; ++i) tavik.readings[i].value = 10 + i;
  tavik.readings[3].relay = 2;
  tavik.readings[13].value = 1;
  AddInstrument("COM4", tavik);
  StartSim();
  Options().chSync = true;
  TreeNode* dev = Device(Port("COM4"), 30, 5, 18, 1000);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return Chan(dev, 11)->Quality() == 192 && Chan(dev, 13)->Quality() == 192; }));
  EXPECT_EQ(Chan(dev, 0)->Value(), 10.0f);
  EXPECT_EQ(Chan(dev, 11)->Value(), 21.0f);
  EXPECT_EQ(Chan(dev, 3)->Set2(), 1);
  EXPECT_EQ(Chan(dev, 13)->Value(), 1.0f);
  EXPECT_EQ(Chan(dev, 12)->Value(), 0.0f);
  // With chSync on, the instrument's clock is set at least once and its command answer is "$0".
  ASSERT_TRUE(WaitFor([&] { return sim_.Clock("COM4", 5).count >= 1; }));
  ASSERT_TRUE(WaitFor([&] { return dev->DataAs<TDev>()->CommandAnswer() == "$0"; }));
}

TEST_F(Collection, Tavik40IsReadWhole) {
  AddLine("COM12");
  sim::InstrumentConfig tavik = Meter(4, 17, 0);
  tavik.multichannel = true;
  // Readings 0 to 23 are 0.5 to 23.5 and reading 24 stays 0. Status 7 on reading 2 shows as "ChErr
  // 7", and reading 25 shows as "1".
  for (int i = 0; i < 24; ++i) tavik.readings[i].value = 0.5 + i;
  tavik.readings[2].status = 7;
  tavik.readings[25].value = 1;
  tavik.readings[39].value = 1;
  AddInstrument("COM12", tavik);
  StartSim();
  TreeNode* dev = Device(Port("COM12"), 17, 4, 40, 1000);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return Chan(dev, 39)->Quality() == 192; }));
  EXPECT_EQ(Chan(dev, 0)->Value(), 0.5f);
  EXPECT_EQ(Text(dev, 2), "ChErr 7");
  EXPECT_EQ(Chan(dev, 3)->Value(), 3.5f);
  EXPECT_EQ(Chan(dev, 23)->Value(), 23.5f);
  EXPECT_EQ(Chan(dev, 24)->Value(), 0.0f);
  EXPECT_EQ(Text(dev, 25), "1");
  EXPECT_EQ(Chan(dev, 39)->Value(), 1.0f);
}

TEST_F(Collection, BlockMeterIsReadByBlocks) {
  AddLine("COM9");
  sim::InstrumentConfig block = Meter(3, 46, 0);
  // 100.0025 is shown as "100". Status 5 on reading 1 gives quality 16 and the text "--".
  block.readings[0].value = 100.0025;
  block.readings[12].value = 7.5;
  block.readings[1].status = 5;
  AddInstrument("COM9", block);
  StartSim();
  TreeNode* dev = Device(Port("COM9"), 46, 3, 13, 1000);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return Chan(dev, 12)->Quality() == 192; }));
  EXPECT_EQ(Text(dev, 0), "100");
  EXPECT_EQ(Chan(dev, 12)->Value(), 7.5f);
  EXPECT_EQ(Chan(dev, 1)->Quality(), 16);
  EXPECT_EQ(Text(dev, 1), "--");
}

// The window thread stops collection while an instrument command holds the port and reports
// to the window thread: the stop completes, the command runs to its end, both reports arrive.
TEST_F(Collection, StopWhileACommandHoldsThePortCompletes) {
  AddLine("COM11");
  sim::InstrumentConfig slow = Meter(1, 3, 1.0);
  slow.faults.delayMs = 100;
  AddInstrument("COM11", slow);
  StartSim();
  TreeNode* portNode = Port("COM11");
  TreeNode* dev = Device(portNode, 3, 1, 1, 0);  // always due: passes follow each other
  // The port's named lock is opened here only to count the threads waiting on it.
  auto portLock = platform::NamedLock::Open(portNode->DataAs<TCOM>()->PortLockName());
  std::vector<intptr_t> single;
  platform::MessageTarget app([&](const platform::Message& m) {
    if (m.id == MessageId(EditorMessage::kSingleExState)) single.push_back(m.lparam);
    return intptr_t{0};
  });
  Notifier().SetApplicationTarget(app.Id());
  // The wait server keeps serving the window thread's messages while the stop waits, so the
  // command's reports are still delivered.
  SetWaitServer([&](const std::function<bool()>& done) {
    while (!done()) app.ServeUntil(done, std::chrono::milliseconds(50));
  });
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM11") >= 1; }));
  StartCommand(dev->DataAs<TDev>(), "1;0");
  // The first single-exchange report shows that the command has started.
  ASSERT_TRUE(app.ServeUntil([&] { return !single.empty(); }, std::chrono::milliseconds(60000)));
  // The command holds the port and the polling thread queues for it.
  ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM11") >= 2 && portLock.WaiterCount() == 1; }));
  StopCollection(tree_);
  ASSERT_TRUE(app.ServeUntil([&] { return single.size() == 2; }, std::chrono::milliseconds(60000)));
  // The reports are 1 when the command starts and 0 when it ends, in that order.
  EXPECT_EQ(single, (std::vector<intptr_t>{1, 0}));
  // WaitAll reports true once every single-exchange thread has ended within the limit.
  EXPECT_TRUE(TThreadOPCSingle::WaitAll(60s));
  SetWaitServer(nullptr);
  Notifier().SetApplicationTarget(0);
}

// A USB adapter pulled and plugged back at the same path: the polling thread opens the port
// again by itself, its channels recover, and each change of the port is one log line.
TEST_F(Collection, APortWhoseDeviceVanishesComesBackAtTheSamePath) {
  const std::filesystem::path device = dir_ / "ttyUSB0";
  // The map is written by hand, so that COM15 points to a symlink that can be removed and made
  // again at the same path.
  std::ofstream(dir_ / "ports.ini") << "[Ports]\r\nCOM15=" << device.string() << "\r\n";
  setenv("SERLINK_PORTS", (dir_ / "ports.ini").c_str(), 1);
  AddLine("COM15");
  AddInstrument("COM15", Meter(1, 3, 5.0));
  ASSERT_TRUE(sim_.Start());
  std::filesystem::create_symlink(sim_.DevicePath("COM15"), device);
  std::mutex mu;
  std::vector<std::string> log;
  SetPortLog([&](const std::string& line) {
    std::lock_guard l(mu);
    log.push_back(line);
  });
  const auto lines = [&] {
    std::lock_guard l(mu);
    return log;
  };
  TreeNode* dev = Device(Port("COM15"), 3, 1, 1, 0);
  auto chan = Chan(dev, 0);
  StartCollection(tree_);
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 192; }));

  // The line is dropped and the symlink removed, so the polling thread's port disappears under it.
  sim_.DropLine("COM15");  // the device vanishes...
  std::filesystem::remove(device);
  // Going OFF must produce exactly one log line.
  ASSERT_TRUE(WaitFor([&] { return Text(dev, 0) == "OFF" && lines().size() == 1; }));
  EXPECT_EQ(chan->Quality(), 8);

  // A second simulator answers 6.0 instead of 5.0, so the recovered value proves that the new line
  // was read.
  sim::Simulator plugged;  // ...and comes back at the same path
  ASSERT_TRUE(plugged.AddLine("COM15"));
  ASSERT_TRUE(plugged.AddInstrument("COM15", Meter(1, 3, 6.0)));
  ASSERT_TRUE(plugged.Start());
  std::filesystem::create_symlink(plugged.DevicePath("COM15"), device);
  ASSERT_TRUE(WaitFor([&] { return chan->Quality() == 192; }));
  EXPECT_EQ(chan->Value(), 6.0f);
  // Coming back produces the second and last log line.
  ASSERT_TRUE(WaitFor([&] { return lines().size() == 2; }));
  StopCollection(tree_);
  SetPortLog(nullptr);
  const auto all = lines();
  EXPECT_NE(all[0].find("Порт COM15 недоступен"), std::string::npos) << all[0];
  EXPECT_EQ(all[1], "Порт COM15 снова доступен");
}

// After a pass the polling thread waits for the next due channel, and for one reply time
// only when no exchange of the pass got past the port: an instrument that answers at once
// with an error or from another address does not slow its port down.
TEST(PassPause, OnlyAPassThatNeverGotPastThePortPauses) {
  const TDateTime now = Now();
  struct Case {
    const char* name;
    std::vector<int> results;
    int pauseMs;
  };
  const Case cases[] = {
      {"instrument errors $5", {-1005, -1005}, 0},
      {"answers from another address", {-20, -20}, 0},
      {"silent instruments (waited on the line)", {-14, -14}, 0},
      {"a good poll among port failures", {-11, 0}, 0},
      {"port missing", {-4, -4}, TThreadCycle::kReplyTimeMs},
      {"device vanished", {-11, -13}, TThreadCycle::kReplyTimeMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PassReport r;
    for (const int rc : c.results) {
      r.Exchanged(rc);
      // Each failed channel is due again at once, so the pause depends only on how the pass ended.
      r.Due(now);  // a failed channel is due again at once
    }
    // A pause of kReplyTimeMs follows only when no exchange got past the port, as for results -4,
    // -11 and -13. Instrument errors, other addresses and timeouts have already waited on the
    // line, so they give no pause.
    EXPECT_EQ(PassPause(r, now).count(), c.pauseMs);
  }
  PassReport idle;
  idle.Due(AddSeconds(now, 60));
  // A channel due 60 s ahead gives kIdleWakeMs, not the full minute.
  EXPECT_EQ(PassPause(idle, now).count(), TThreadCycle::kIdleWakeMs);
  idle.Due(AddSeconds(now, -1));
  // A channel already overdue gives no pause.
  EXPECT_EQ(PassPause(idle, now).count(), 0);
  // A line that keeps up waits for its next due channel, and polls what fell due meanwhile
  // together.
  PassReport keptUp;
  keptUp.Exchanged(0);
  keptUp.Due(AddSeconds(now, 0.005));
  // A channel due 5 ms ahead makes the pass wait kBatchMs, so channels that fall due meanwhile are
  // polled together.
  EXPECT_EQ(PassPause(keptUp, now).count(), TThreadCycle::kBatchMs);
}

TEST_F(Collection, InstrumentSearchReplacesThePortsInstrumentsAndRecognisesMeters) {
  AddLine("COM10");
  AddInstrument("COM10", Meter(1, 3, 1.0));
  sim::InstrumentConfig tavik = Meter(3, 30, 0);
  tavik.multichannel = true;
  AddInstrument("COM10", tavik);
  StartSim();
  TreeNode* port = Port("COM10", 1);
  Device(port, 3, 9, 2);
  std::atomic<bool> cancel{false};
  std::vector<int> progress;
  // Addresses 1 to 4 are searched, one progress step each: 25, 50, 75, 100.
  const int found = SearchInstruments(tree_, port, 1, 4, cancel, [&](int p) { progress.push_back(p); });
  EXPECT_EQ(found, 2);
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
  // The search unticks the port. It replaces the instrument at address 9 with the two found.
  EXPECT_EQ(port->DataAs<TCOM>()->CheckState(), 0);
  const auto devs = tree_.Children(port);
  ASSERT_EQ(devs.size(), 2u);
  EXPECT_EQ(devs[0]->DataAs<TDev>()->Address(), 1);
  // The type-30 meter is recognised as Tavik-18 and given 18 channels, with the channel in row 12
  // named "Diskret 1".
  EXPECT_EQ(devs[1]->Caption(), "Tavik-18");
  ASSERT_EQ(tree_.ChildCount(devs[1].get()), 18u);
  EXPECT_EQ(tree_.Child(devs[1].get(), 12)->Caption(), "Diskret 1");
}

// As a page runs it: the worker talks to the line, the tree's owner makes the nodes.
TEST_F(Collection, InstrumentSearchOnAWorkerChangesTheTreeOnTheOwnerThread) {
  AddLine("COM10");
  AddInstrument("COM10", Meter(2, 3, 1.0));
  StartSim();
  TreeNode* port = Port("COM10", 1);
  Device(port, 3, 9, 2);
  StructureWatch watch(tree_);
  std::atomic<bool> cancel{false};
  int found = 0;
  // RunAsPageWorker runs the search on a worker while the tree's owner thread makes the nodes.
  ASSERT_TRUE(RunAsPageWorker(tree_, [&] { found = SearchInstruments(tree_, port, 1, 3, cancel, nullptr); }));
  EXPECT_EQ(found, 1);
  const auto devs = tree_.Children(port);
  ASSERT_EQ(devs.size(), 1u);
  EXPECT_EQ(devs[0]->DataAs<TDev>()->Address(), 2);
  EXPECT_GT(watch.notices, 0);
  EXPECT_EQ(watch.elsewhere, 0);
  // The watch saw structure notices, none from another thread, and no child-count mismatch.
  EXPECT_EQ(watch.countMismatches, 0);
}

}  // namespace
}  // namespace korvel
