/*
 * Keeps a channel's recent values and non-good quality changes in a fixed ring that a reader
 * copies oldest first. A writer calls AddValue or AddQuality under the one lock, and both bump the
 * version that tells the reader to redraw. The ring's size comes from the polling period through
 * CapacityFor, and SetPeriod resizes it while keeping the newest samples. TrendRuns then splits a
 * copied sequence into the stretches of good samples that form one line each.
 */
#include "trend_u.h"

#include <algorithm>

namespace korvel {

namespace {
constexpr int16_t kGoodQuality = 0xC0;
}  // namespace

// Both bits of the 0xC0 mask must be set: 0xC0 and 0xD8 are good, while 0x40 and 0x80 are not.
bool TrendGood(int16_t quality) { return (quality & 0xC0) == 0xC0; }

size_t TTrend::CapacityFor(int32_t periodSeconds) {
  if (periodSeconds <= 0) return kMaxCapacity;
  // The division rounds up. Period 10 gives 360 per span and 720 slots. Period 120 gives 30, and
  // 60 is raised to 64. Period 1 gives 7200, which is cut to 3600.
  const size_t perSpan = (static_cast<size_t>(kSpanSeconds) + periodSeconds - 1) / periodSeconds;
  return std::clamp(2 * perSpan, kMinCapacity, kMaxCapacity);
}

TTrend::TTrend(int32_t periodSeconds, int16_t quality)
    : capacity_(CapacityFor(periodSeconds)),
      slotDays_(kSpanSeconds / static_cast<double>(capacity_) / kSecondsPerDay),
      lastQuality_(quality) {}

void TTrend::SetPeriod(int32_t periodSeconds) {
  const size_t capacity = CapacityFor(periodSeconds);
  std::lock_guard l(mu_);
  if (capacity == capacity_) return;
  // With no ring yet, only the size changes, and the allocation still waits for the first sample.
  if (!ring_.empty()) {
    std::vector<TrendSample> ring(capacity);
    const size_t kept = std::min(count_, capacity);
    // The newest `kept` samples go oldest first into slots 0 upward. With old capacity 720, count
    // 720, head 100 and new capacity 64, the indices are (756+i)%720, which is slots 36 to 99.
    for (size_t i = 0; i < kept; ++i) ring[i] = ring_[(head_ + capacity_ - kept + i) % capacity_];
    ring_ = std::move(ring);
    count_ = kept;
    // When the new ring is full, head wraps to slot 0, its oldest sample.
    head_ = kept % capacity;
  }
  capacity_ = capacity;
  slotDays_ = kSpanSeconds / static_cast<double>(capacity_) / kSecondsPerDay;
  ++version_;
}

size_t TTrend::Capacity() const {
  std::lock_guard l(mu_);
  return capacity_;
}

void TTrend::PushLocked(const TrendSample& s) {
  // PushLocked runs with mu_ held. Once count_ reaches capacity_, each push overwrites the oldest
  // slot.
  if (ring_.empty()) ring_.resize(capacity_);  // once per channel (and period change)
  ring_[head_] = s;
  head_ = (head_ + 1) % capacity_;
  count_ = std::min(count_ + 1, capacity_);
  // A slot's span starts at the time of the sample that opened it, whether a value or a mark.
  slotStart_ = s.time;
}

void TTrend::AddValue(TDateTime t, float value) {
  std::lock_guard l(mu_);
  ++version_;
  // Resetting to good lets a later bad quality become a new mark, even if it equals the one
  // before.
  lastQuality_ = kGoodQuality;
  const TrendSample s{t, value, kGoodQuality};
  // A value joins the newest slot only while that slot holds a good sample, so marks are never
  // overwritten. A value dated before slotStart_ opens a new slot. With one-second slots, values
  // at 0.0, 0.3 and 0.7 s leave one sample holding the 0.7 value, and 1.0 s opens the next slot.
  if (count_ > 0 && TrendGood(LastLocked().quality) && t >= slotStart_ && t - slotStart_ < slotDays_) {
    LastLocked() = s;  // faster than the slots: the newest value of the slot's span
    return;
  }
  PushLocked(s);
}

void TTrend::AddQuality(TDateTime t, int16_t quality, float value) {
  std::lock_guard l(mu_);
  // A repeated quality adds nothing. A good one is only noted, and its sample comes with AddValue.
  if (quality == lastQuality_) return;
  lastQuality_ = quality;
  if (TrendGood(quality)) return;
  ++version_;
  PushLocked({t, value, quality});
}

void TTrend::CopyTo(std::vector<TrendSample>* out) const {
  std::lock_guard l(mu_);
  out->resize(count_);
  // With head 5, count 5 and capacity 64, the oldest is slot 0. When the ring is full, the oldest
  // is head itself.
  const size_t oldest = (head_ + capacity_ - count_) % capacity_;
  for (size_t i = 0; i < count_; ++i) (*out)[i] = ring_[(oldest + i) % capacity_];
}

uint64_t TTrend::Version() const {
  std::lock_guard l(mu_);
  return version_;
}

std::vector<TrendRun> TrendRuns(const std::vector<TrendSample>& samples, int32_t periodSeconds) {
  // Period 10 allows a pause of 35 s, given in days. Period 0 or below counts as 1 and allows 8 s.
  const double maxPause = (3.0 * std::max(periodSeconds, 1) + 5.0) / kSecondsPerDay;
  std::vector<TrendRun> runs;
  bool open = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    const bool good = TrendGood(samples[i].quality);
    // `open` implies i > 0, so samples[i - 1] exists. The run ends before sample i, since `last`
    // is exclusive.
    if (open && (!good || samples[i].time - samples[i - 1].time > maxPause)) {
      runs.back().last = i;
      open = false;
    }
    // A good sample that ended a run by a pause starts the next run itself.
    if (good && !open) {
      runs.push_back({i, i});
      open = true;
    }
  }
  // Qualities good, good, bad, good give the runs [0,2) and [3,4).
  if (open) runs.back().last = samples.size();
  return runs;
}

}  // namespace korvel
