// The trend of a channel: its values and quality changes over the last hour, in a ring of
// fixed size, for the channel page's chart.
//
// Threads: written by whichever thread sets the channel's value or quality (the port's
// polling thread; the bridge's client thread for a channel of another server; the window
// thread when a node is unchecked), read by the window thread a few times a second. One small
// lock guards the ring: a write stores one sample and never allocates, a read copies the ring
// into the reader's own storage.
//
// Memory: the ring is allocated at the first sample (a channel never polled costs nothing),
// with room for two samples per period over the hour (every value plus a quality mark between
// any two), at least 64 and at most 3600 slots of 16 bytes: 1 KiB for a channel polled every
// two minutes or slower, 56 KiB for one polled every second or faster. Values that come
// faster than the ring can hold over an hour (period 0) share a slot: the newest value of a
// slot's time span is kept, so the ring still reaches back an hour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "clock_u.h"

namespace korvel {

struct TrendSample {
  TDateTime time = 0;
  float value = 0;       // the channel's value; for a mark, the value it kept
  int16_t quality = 0;   // the quality word: good samples make the line, the rest marks
};

bool TrendGood(int16_t quality);

class TTrend {
 public:
  static constexpr double kSpanSeconds = 3600;
  static constexpr size_t kMinCapacity = 64;
  static constexpr size_t kMaxCapacity = 3600;
  // Slots for a channel polled every `periodSeconds` (0 and below: as fast as the line goes).
  static size_t CapacityFor(int32_t periodSeconds);

  // `quality` is the channel's quality to begin with: marks are noted on changes from it.
  TTrend(int32_t periodSeconds, int16_t quality);
  TTrend(const TTrend&) = delete;
  TTrend& operator=(const TTrend&) = delete;

  // The capacity follows the period; the newest samples are kept. Allocates when it changes.
  void SetPeriod(int32_t periodSeconds);
  size_t Capacity() const;

  // A good value taken at `t`.
  void AddValue(TDateTime t, float value);
  // The channel's quality at `t`, with the value it keeps: a non-good quality different from
  // the last one noted becomes a mark; a good one waits for its value.
  void AddQuality(TDateTime t, int16_t quality, float value);

  // Replaces `out`'s contents with the samples, oldest first (its storage is reused).
  void CopyTo(std::vector<TrendSample>* out) const;
  // Moves at every write: the reader redraws only when it changed.
  uint64_t Version() const;

 private:
  void PushLocked(const TrendSample& s);
  TrendSample& LastLocked() { return ring_[(head_ + capacity_ - 1) % capacity_]; }

  mutable std::mutex mu_;
  std::vector<TrendSample> ring_;  // empty until the first sample, then capacity_ slots
  size_t capacity_;
  size_t head_ = 0;   // the next slot written
  size_t count_ = 0;
  double slotDays_;        // the time span one slot stands for
  TDateTime slotStart_ = 0;  // when the newest slot was opened
  int16_t lastQuality_;
  uint64_t version_ = 0;
};

// A stretch of good samples drawn as one line: [first, last) into the samples.
struct TrendRun {
  size_t first = 0, last = 0;
};

// The lines of a trend: a non-good sample, or a pause longer than three periods (and five
// seconds) between two good samples, as when collection was stopped, breaks the line.
std::vector<TrendRun> TrendRuns(const std::vector<TrendSample>& samples, int32_t periodSeconds);

}  // namespace korvel
