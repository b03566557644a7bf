/*
 * Runs jobs one at a time on one thread; busy_ stays set from RunJob until the job has ended.
 */
#include "thsingle_u.h"

namespace korvel {

TThreadSingle::TThreadSingle() : thread_([this] { Loop(); }) {}

TThreadSingle::~TThreadSingle() {
  {
    std::lock_guard l(mu_);
    quit_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool TThreadSingle::RunJob(std::function<void()> job) {
  {
    std::lock_guard l(mu_);
    if (busy_ || quit_) return false;
    job_ = std::move(job);
    busy_ = true;
  }
  changed_.notify_all();
  return true;
}

bool TThreadSingle::WaitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock l(mu_);
  return changed_.wait_for(l, timeout, [&] { return !busy_; });
}

void TThreadSingle::Loop() {
  std::unique_lock l(mu_);
  for (;;) {
    // A job handed over before quit_ is still run; the loop returns only when quitting with no
    // job.
    changed_.wait(l, [&] { return quit_ || job_; });
    if (!job_) return;  // quit with nothing to do
    auto job = std::move(job_);
    job_ = nullptr;
    // Unlocked while the job runs, so RunJob and WaitIdle are not held up; the job's captures are
    // freed before busy_ clears.
    l.unlock();
    job();
    job = nullptr;
    l.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace korvel
