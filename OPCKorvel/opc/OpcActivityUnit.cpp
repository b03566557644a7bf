/*
 * Holds the reader's wake-up and the pending records under one mutex, so Push, TakeAll and
 * SetReader can run on different threads.
 */
#include "opc/OpcActivityUnit.h"

namespace korvel {

void OpcActivityQueue::SetReader(std::function<void()> wake) {
  std::lock_guard l(mu_);
  wake_ = std::move(wake);
  if (!wake_) queue_.clear();
}

bool OpcActivityQueue::Recording() const {
  std::lock_guard l(mu_);
  return static_cast<bool>(wake_);
}

void OpcActivityQueue::Push(OpcActivity activity) {
  std::lock_guard l(mu_);
  if (!wake_) return;
  queue_.push_back(std::move(activity));
  // Only the push that makes the queue non-empty wakes the reader; later pushes wait in the queue
  // until the next TakeAll.
  if (queue_.size() == 1) wake_();
}

std::vector<OpcActivity> OpcActivityQueue::TakeAll() {
  std::lock_guard l(mu_);
  return std::exchange(queue_, {});
}

}  // namespace korvel
