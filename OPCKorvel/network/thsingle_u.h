// The worker of one property page: it runs the job handed to it and sleeps until the next.
// Made with its page, lives until the page goes (the destructor waits for a running job).
// A job exchanges on this thread and hands its tree edits to the tree's owner thread, waiting
// until they ran (NetTree::RunOnOwner): the owner must serve its message target while it
// waits for this worker (WaitIdle, the destructor), or the two would wait for each other.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvel {

class TThreadSingle {
 public:
  TThreadSingle();
  ~TThreadSingle();
  TThreadSingle(const TThreadSingle&) = delete;
  TThreadSingle& operator=(const TThreadSingle&) = delete;

  // Hands a job to the worker and wakes it. False (job not taken) while a job runs: the page
  // never hands one to a busy worker.
  bool RunJob(std::function<void()> job);
  // Waits until the worker is idle; false on time-out.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  void Loop();

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::function<void()> job_;
  bool busy_ = false;
  bool quit_ = false;
  std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace korvel
