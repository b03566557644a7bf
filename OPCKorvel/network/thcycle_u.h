// Data collection: one polling thread per collecting port, making passes over the port's
// instruments and channels while holding the port lock.
//
// Threads: StartCollection, StopCollection, StartPolling and StopPolling run on the window
// thread; CyclePass on the port's polling thread. `Running` is written by the window thread
// and read by the polling thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pass_u.h"
#include "platform/named_lock.h"

namespace korvel {

class NetTree;
class TCOM;
class TreeNode;

class TThreadCycle {
 public:
  // Reply time set on a port when its polling starts; also the pause after a pass in which
  // every exchange failed at the port.
  static constexpr int kReplyTimeMs = 1200;
  // Longest sleep of an idle pass, so that channels checked or added meanwhile are seen soon.
  static constexpr int kIdleWakeMs = 250;
  // A failed port is opened again after these waits, doubling from the first to the last.
  static constexpr int kReopenFirstMs = 1000, kReopenLastMs = 8000;
  // Shortest sleep before a pass when nothing is due yet: channels that fall due meanwhile
  // are polled together, at most this late.
  static constexpr int kBatchMs = 20;

  TThreadCycle(std::string portLockName, TreeNode* portNode, TCOM* port);
  ~TThreadCycle();  // requests a stop and joins
  TThreadCycle(const TThreadCycle&) = delete;
  TThreadCycle& operator=(const TThreadCycle&) = delete;

  void Start();
  void RequestStop();
  bool Running() const { return running_; }
  bool Finished() const;
  void Join();
  const std::string& PortLockName() const { return portLockName_; }
  TCOM* JobData() const { return port_; }  // the port it polls

 private:
  void Loop();
  void Pace(const PassReport& report);
  void FollowPortState(const PassReport& report);
  void ReopenPort();
  void CountPass(const PassReport& report, std::chrono::steady_clock::duration took);

  // The port as the passes found it, and when to try opening it again (polling thread only).
  bool portFailed_ = false;
  std::chrono::steady_clock::time_point nextReopen_;
  std::chrono::milliseconds reopenWait_{kReopenFirstMs};
  // The port handle's stale-input count at the last pass (polling thread only).
  uint32_t staleSeen_ = 0;

  std::string portLockName_;
  platform::NamedLock portLock_;
  TreeNode* portNode_;
  TCOM* port_;
  std::atomic<bool> running_{true};
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

// One pass over a port node: polls what is due, reads the multichannel meters.
PassReport CyclePass(TreeNode* portNode, const TThreadCycle* thread);
// How long the polling thread waits after a pass (see the .cpp).
std::chrono::milliseconds PassPause(const PassReport& report, TDateTime now);

void StartCollection(NetTree& tree);
void StopCollection(NetTree& tree);
void StartPolling(TCOM& port);
void StopPolling(TCOM& port);

// Told when collection starts (true) and stops (false): the OPC server.
void SetCollectionListener(std::function<void(bool)> listener);
// Gets one line each time a collecting port fails or comes back (polling threads).
void SetPortLog(std::function<void(const std::string&)> log);
// How the window thread waits for a polling thread to end while still serving sent
// messages (the shell installs ServeUntil of its target); `done` says when to stop waiting.
// Without one the wait is a plain wait.
using WaitServer = std::function<void(const std::function<bool()>& done)>;
void SetWaitServer(WaitServer server);
// Waits on the window thread until `done`, serving sent messages through the installed
// server; without one it returns at once and the caller waits plainly. For a thread that
// may send to the window thread.
void WaitServing(const std::function<bool()>& done);

}  // namespace korvel
