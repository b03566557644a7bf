#include "thcycle_u.h"

#include <exception>

#include "chan_u.h"
#include "com_u.h"
#include "dev_u.h"
#include "exchange_u.h"
#include "multimeter_u.h"
#include "network/net_tree.h"
#include "network/notify_u.h"
#include "options_u.h"
#include "platform/thread_policy.h"
#include "serlink_device_types.h"
#include "sl_api.h"

namespace korvel {

namespace {
std::mutex gHooksMu;
std::function<void(bool)> gCollectionListener;
std::function<void(const std::string&)> gPortLog;
WaitServer gWaitServer;

void LogPort(const std::string& line) {
  std::function<void(const std::string&)> log;
  {
    std::lock_guard l(gHooksMu);
    log = gPortLog;
  }
  if (log) log(line);
}

// Rate, reply time and opening, as polling wants the port. The open result.
int OpenForPolling(TCOM& port) {
  const SL_Handle h = HandleOf(port.Link());
  Sl().SetBaudRate(h, port.BaudRate());
  Sl().SetTimeout(h, TThreadCycle::kReplyTimeMs);
  return Sl().OpenCOM(h, ToCp1251(port.PortName()).c_str());
}

// Every channel of the port is due at once: those taken out of polling while the port was
// gone need not wait out their pause.
void MakeChannelsDue(TreeNode* portNode) {
  if (!portNode || !portNode->Tree()) return;
  NetTree& tree = *portNode->Tree();
  const TDateTime now = Now();
  for (const auto& devNode : tree.Children(portNode)) {
    for (const auto& chanNode : tree.Children(devNode.get())) {
      if (auto chan = chanNode->DataAs<TChan>()) chan->SetNextPoll(now);
    }
  }
}

void TellListener(bool running) {
  std::function<void(bool)> listener;
  {
    std::lock_guard l(gHooksMu);
    listener = gCollectionListener;
  }
  if (listener) listener(running);
}
}  // namespace

void SetCollectionListener(std::function<void(bool)> listener) {
  std::lock_guard l(gHooksMu);
  gCollectionListener = std::move(listener);
}

void SetPortLog(std::function<void(const std::string&)> log) {
  std::lock_guard l(gHooksMu);
  gPortLog = std::move(log);
}

void SetWaitServer(WaitServer server) {
  std::lock_guard l(gHooksMu);
  gWaitServer = std::move(server);
}

TThreadCycle::TThreadCycle(std::string portLockName, TreeNode* portNode, TCOM* port)
    : portLockName_(std::move(portLockName)),
      portLock_(platform::NamedLock::Open(portLockName_)),
      portNode_(portNode),
      port_(port) {}

TThreadCycle::~TThreadCycle() {
  RequestStop();
  Join();
}

void TThreadCycle::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
}

void TThreadCycle::RequestStop() {
  {
    std::lock_guard l(mu_);
    running_ = false;
  }
  wake_.notify_all();
}

bool TThreadCycle::Finished() const {
  std::lock_guard l(mu_);
  return finished_ || !thread_.joinable();
}

void TThreadCycle::Join() {
  if (thread_.joinable()) thread_.join();
}

// A polling thread does not take the CPU from the running thread when its answer comes: on
// a busy machine with tens of lines that would cost a switch per answer, and the OPC server's
// thread, which keeps that right, answers clients sooner. The answer waits in the driver.
void TThreadCycle::Loop() {
  platform::MarkCallingThreadAsBatchWork();
  while (running_) {
    PassReport report;
    {
      platform::NamedLockGuard lock(portLock_);
      if (portFailed_ && std::chrono::steady_clock::now() >= nextReopen_) ReopenPort();
      const auto began = std::chrono::steady_clock::now();
      try {
        report = CyclePass(portNode_, this);
      } catch (const std::exception&) {
        report.aborted = true;  // an error ends this pass only
      }
      CountPass(report, std::chrono::steady_clock::now() - began);
    }
    FollowPortState(report);
    Pace(report);
  }
  std::lock_guard l(mu_);
  finished_ = true;
}

// Port lock held: the handle's stale count is read by the thread that uses the handle.
void TThreadCycle::CountPass(const PassReport& report, std::chrono::steady_clock::duration took) {
  if (!port_) return;
  uint32_t stale = staleSeen_;
  if (Sl().GetStaleInputCount) Sl().GetStaleInputCount(HandleOf(port_->Link()), &stale);
  const uint32_t fresh = stale - staleSeen_;
  staleSeen_ = stale;
  port_->Diagnostics()->AddPass(report.tally, fresh,
                                std::chrono::duration_cast<std::chrono::microseconds>(took));
}

// A port is opened once when its polling starts. When a whole pass failed at the port (it
// never opened, or its device vanished), the port is taken as failed: it is closed and opened
// again before a pass, kReopenFirstMs later and then at doubling waits up to kReopenLastMs,
// until a pass reaches an instrument again. Each change is one log line.
void TThreadCycle::FollowPortState(const PassReport& report) {
  const std::string name = port_ ? port_->PortName() : std::string();
  if (report.PortFailed()) {
    if (portFailed_) return;
    portFailed_ = true;
    reopenWait_ = std::chrono::milliseconds(kReopenFirstMs);
    nextReopen_ = std::chrono::steady_clock::now() + reopenWait_;
    LogPort("Порт " + name + " недоступен (" + SlErrorText(0, report.lastPortFailure) +
            "), он будет открываться повторно");
  } else if (portFailed_ && report.exchanges > report.portFailures) {
    portFailed_ = false;
    LogPort("Порт " + name + " снова доступен");
  }
}

// Port lock held.
void TThreadCycle::ReopenPort() {
  if (!port_) return;
  Sl().CloseCOM(HandleOf(port_->Link()));
  const int rc = OpenForPolling(*port_);
  reopenWait_ = std::min(2 * reopenWait_, std::chrono::milliseconds(kReopenLastMs));
  nextReopen_ = std::chrono::steady_clock::now() + reopenWait_;
  if (rc == 0) MakeChannelsDue(portNode_);  // the next pass tells whether it is back
}

// A pass sleeps until the earliest due time it saw (at most kIdleWakeMs), at least kBatchMs
// once something is due later: a channel due now (a failing one, or one of period 0) is
// polled again at once, while a line that keeps up polls what fell due meanwhile in one pass
// instead of walking all its channels for each poll. A pass whose exchanges all failed at the
// port pauses for one reply time. Failures of instruments (silent, or answering with an error
// or from another address) are not slowed down further: their polls follow at once, as the
// failure count needs, and healthy channels of the port are not held back. A stop ends any
// wait.
std::chrono::milliseconds PassPause(const PassReport& report, TDateTime now) {
  using namespace std::chrono;
  const milliseconds idle(TThreadCycle::kIdleWakeMs);
  if (report.exchanges == 0 && report.aborted) return idle;
  if (report.PortFailed()) return milliseconds(TThreadCycle::kReplyTimeMs);
  const milliseconds wait = std::min(Until(report.earliestDue, now), idle);
  if (wait <= milliseconds(0)) return milliseconds(0);
  return std::max(wait, milliseconds(TThreadCycle::kBatchMs));
}

void TThreadCycle::Pace(const PassReport& report) {
  const std::chrono::milliseconds wait = PassPause(report, Now());
  if (wait <= std::chrono::milliseconds(0)) return;
  std::unique_lock l(mu_);
  wake_.wait_for(l, wait, [&] { return !running_; });
}

PassReport CyclePass(TreeNode* portNode, const TThreadCycle* thread) {
  PassReport report;
  if (!portNode || portNode->Level() != 1 || !portNode->Tree()) return report;
  NetTree& tree = *portNode->Tree();
  const auto running = [&] { return !thread || thread->Running(); };
  for (const auto& devNode : tree.Children(portNode)) {
    const auto dev = devNode->DataAs<TDev>();
    if (!dev) continue;
    const uint8_t devCheck = dev->CheckState();
    if (devCheck == 1 || devCheck == 2) {
      const auto chans = tree.Children(devNode.get());
      TDateTime now = Now();  // read again after each poll only
      const bool emulation = Options().Emulation;
      const uint8_t type = dev->DeviceType();
      if ((type == serlink::kTypeTavik40 || type == serlink::kTypeTavik18) && !emulation &&
          chans.size() > 10) {
        ReadTavikMeter(devNode.get(), &report);
        SyncInstrumentClock(dev);
      } else if (type == serlink::kTypeBlockMeter && !emulation) {
        ReadBlockMeter(devNode.get(), &report);
        if (report.aborted) return report;  // a broken entry ends the pass here
        SyncInstrumentClock(dev);
      } else {
        ValueTextBatch texts;  // set when the instrument is done, while `chans` holds the nodes
        for (const auto& chanNode : chans) {
          const auto chan = chanNode->DataAs<TChan>();
          if (!chan) continue;
          if (chan->CheckState() == 1) {
            if (!running()) break;
            if (PollDue(*chan, now)) {
              const int rc = PollChannel(*chan, chanNode.get(), &texts);
              report.Exchanged(rc, chan->DeviceType());
              now = Now();
            }
            report.Due(chan->NextPoll());
          } else {
            chan->SetQuality(kQualityOutOfService);
          }
        }
      }
    }
    if (!running()) break;
  }
  return report;
}

void StartCollection(NetTree& tree) {
  TellListener(true);
  const auto ports = tree.NodesOfLevel(1);
  for (const auto& node : ports) {
    if (auto port = node->DataAs<TCOM>()) port->SetTreeItem(node.get());
  }
  for (const auto& node : ports) {
    auto port = node->DataAs<TCOM>();
    if (!port) continue;
    port->SetCollecting(true);
    if (port->CheckState() != 0 && !port->CycleThread()) StartPolling(*port);
  }
  Notifier().CycleExState(true);
}

void StopCollection(NetTree& tree) {
  TellListener(false);
  for (const auto& node : tree.NodesOfLevel(1)) {
    auto port = node->DataAs<TCOM>();
    if (!port) continue;
    port->SetCollecting(false);
    StopPolling(*port);
  }
  Notifier().CycleExState(false);
}

void WaitServing(const std::function<bool()>& done) {
  WaitServer server;
  {
    std::lock_guard l(gHooksMu);
    server = gWaitServer;
  }
  if (server) server(done);
}

void StartPolling(TCOM& port) {
  OpenForPolling(port);  // a port that does not open is the polling thread's to retry
  auto thread = std::make_unique<TThreadCycle>(port.PortLockName(), port.TreeItem(), &port);
  thread->Start();
  port.CycleThread() = std::move(thread);
}

void StopPolling(TCOM& port) {
  auto& thread = port.CycleThread();
  if (thread) {
    thread->RequestStop();
    TThreadCycle* t = thread.get();
    WaitServing([t] { return t->Finished(); });
    thread->Join();
    thread.reset();
  }
  Sl().CloseCOM(HandleOf(port.Link()));
}

}  // namespace korvel
