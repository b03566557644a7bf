/*
 * Tests TTrend, the ring of trend samples a channel keeps. The tests cover how its capacity
 * follows the poll period, how values and quality marks enter and old samples drop out, how fast
 * values share slots, and how SetPeriod shrinks the ring. They also cover how TrendRuns splits
 * samples into unbroken runs, and that CopyTo run beside a writer always yields a whole, ordered
 * ring.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "network/chan_u.h"
#include "network/trend_u.h"

namespace korvel {
namespace {

constexpr TDateTime kStart = 46000.5;  // a day in 2025, at noon
// A new trend starts at kOutOfService, and values added with AddValue carry kGood.
constexpr int16_t kGood = 192, kOutOfService = 28, kSensor = 16, kNotConnected = 8;

TDateTime At(double seconds) { return AddSeconds(kStart, seconds); }

std::vector<TrendSample> Samples(const TTrend& trend) {
  std::vector<TrendSample> out;
  trend.CopyTo(&out);
  return out;
}

TEST(Trend, CapacityFollowsThePeriodWithinItsBounds) {
  const struct {
    int32_t period;
    size_t capacity;
  } cases[] = {{-3, 3600}, {0, 3600}, {1, 3600}, {2, 3600}, {5, 1440}, {60, 120}, {112, 66}, {113, 64}, {86400, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(TTrend::CapacityFor(c.period), c.capacity) << c.period;
    EXPECT_EQ(TTrend(c.period, kOutOfService).Capacity(), c.capacity) << c.period;
  }
}

TEST(Trend, AFullRingKeepsTheNewestSamplesOldestFirst) {
  TTrend trend(60, kOutOfService);
  // 300 values a minute apart go into 120 slots, so values 180 to 299 remain.
  for (int i = 0; i < 300; ++i) trend.AddValue(At(60.0 * i), static_cast<float>(i));
  const auto s = Samples(trend);
  ASSERT_EQ(s.size(), 120u);
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(s[i].value, 180.0f + i);
    EXPECT_EQ(s[i].quality, kGood);
    EXPECT_DOUBLE_EQ(s[i].time, At(60.0 * (180 + i)));
  }
}

// A channel polled as fast as the line goes still shows its last hour: values within one
// slot's span share it, the newest kept.
TEST(Trend, FastValuesShareSlotsSoTheRingReachesBackAnHour) {
  TTrend trend(0, kOutOfService);
  // 144000 values over two hours still cover about an hour in at most kMaxCapacity slots, with the
  // last value newest.
  const int values = 2 * 3600 * 20;  // two hours at 20 values a second
  for (int i = 0; i < values; ++i) trend.AddValue(At(i / 20.0), static_cast<float>(i));
  const auto s = Samples(trend);
  ASSERT_LE(s.size(), TTrend::kMaxCapacity);
  EXPECT_EQ(s.back().value, values - 1.0f);
  EXPECT_LE(s.front().time, AddSeconds(s.back().time, -3590));
  for (size_t i = 1; i < s.size(); ++i) ASSERT_GT(s[i].time, s[i - 1].time);
}

TEST(Trend, QualityChangesBecomeMarksThatKeepTheValue) {
  // A quality equal to the current one, whether the starting kOutOfService or the kGood of the
  // value just added, adds nothing. A change adds a mark that carries the given value (at 1.2 and
  // 11). kGood at 16 adds nothing, and the next good sample is the value at 16.5.
  TTrend trend(5, kOutOfService);
  trend.AddQuality(At(0), kOutOfService, 0);  // as it began: nothing
  trend.AddValue(At(1), 1.5f);
  trend.AddQuality(At(1), kGood, 1.5f);  // the value's own quality: nothing more
  trend.AddQuality(At(1.2), kSensor, 1.5f);
  trend.AddQuality(At(6), kSensor, 1.5f);  // the same again: nothing
  trend.AddQuality(At(11), kNotConnected, 1.5f);
  trend.AddQuality(At(16), kGood, 1.5f);  // good again, but no value yet
  trend.AddValue(At(16.5), 2.5f);
  const auto s = Samples(trend);
  ASSERT_EQ(s.size(), 4u);
  const struct {
    double at;
    float value;
    int16_t quality;
  } want[] = {{1, 1.5f, kGood}, {1.2, 1.5f, kSensor}, {11, 1.5f, kNotConnected}, {16.5, 2.5f, kGood}};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_DOUBLE_EQ(s[i].time, At(want[i].at)) << i;
    EXPECT_EQ(s[i].value, want[i].value) << i;
    EXPECT_EQ(s[i].quality, want[i].quality) << i;
  }
}

TEST(Trend, ANewPeriodKeepsTheNewestSamples) {
  TTrend trend(5, kOutOfService);
  for (int i = 0; i < 1000; ++i) trend.AddValue(At(5.0 * i), static_cast<float>(i));
  // All 1000 values fit in 1440 slots at period 5. At period 60 only 120 remain, so after the
  // value 1000 the ring holds 881 to 1000.
  trend.SetPeriod(60);
  trend.AddValue(At(5.0 * 1000 + 60), 1000);
  const auto s = Samples(trend);
  ASSERT_EQ(s.size(), 120u);
  EXPECT_EQ(s.front().value, 881.0f);
  EXPECT_EQ(s.back().value, 1000.0f);
}

TEST(Trend, RunsBreakAtMarksAndAtLongPauses) {
  const auto good = [](double at) { return TrendSample{At(at), 1, kGood}; };
  const auto bad = [](double at) { return TrendSample{At(at), 1, kSensor}; };
  const struct {
    const char* name;
    std::vector<TrendSample> samples;
    std::vector<std::pair<size_t, size_t>> runs;
  } cases[] = {
      {"empty", {}, {}},
      {"one line", {good(0), good(5), good(10)}, {{0, 3}}},
      {"a mark between", {good(0), good(5), bad(6), good(10)}, {{0, 2}, {3, 4}}},
      {"marks first and last", {bad(0), bad(1), good(5), bad(9)}, {{2, 3}}},
      {"limit bits are good", {good(0), {At(5), 2, 0xC1}}, {{0, 2}}},
      {"three periods and five seconds hold", {good(0), good(19.9)}, {{0, 2}}},
      {"a longer pause breaks", {good(0), good(20.5), good(25)}, {{0, 1}, {1, 3}}},
  };
  // Runs are half-open index ranges, so {0, 3} covers samples 0 to 2, and marks belong to no run.
  // At period 5 the allowed gap is three periods plus five seconds, 20 s: 19.9 s joins and 20.5 s
  // starts a new run. Quality 0xC1 counts as good.
  for (const auto& c : cases) {
    std::vector<std::pair<size_t, size_t>> got;
    for (const TrendRun& r : TrendRuns(c.samples, 5)) got.emplace_back(r.first, r.last);
    EXPECT_EQ(got, c.runs) << c.name;
  }
}

TEST(Trend, TheChannelNotesItsValuesAndQualityChanges) {
  TChan chan("trend");
  // Repeating the starting quality adds no sample.
  for (int i = 0; i < 10; ++i) chan.SetQuality(kOutOfService);  // an unchecked channel's passes
  EXPECT_EQ(Samples(chan.Trend()).size(), 0u);
  // The repeated kSensor below adds only one mark, and it keeps the value 1.5.
  chan.SetValue(1.5);
  chan.SetQuality(kSensor);
  chan.SetQuality(kSensor);
  chan.SetValue(2.5);
  const auto s = Samples(chan.Trend());
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].quality, kGood);
  EXPECT_EQ(s[1].quality, kSensor);
  EXPECT_EQ(s[1].value, 1.5f);
  EXPECT_EQ(s[2].value, 2.5f);
  chan.SetPeriod(60);
  EXPECT_EQ(chan.Trend().Capacity(), 120u);
  EXPECT_EQ(Samples(chan.Trend()).size(), 3u);
}

// The polling thread writes while the window thread copies: every copy is whole, in order and
// within the ring's size.
TEST(Trend, AReaderCopiesWholeRingsWhileTheWriterWrites) {
  TTrend trend(60, kOutOfService);
  constexpr int kWrites = 200000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      // Every seventh step adds a mark carrying i just before the value i, so neighbouring values
      // may be equal but never fall.
      if (i % 7 == 0) trend.AddQuality(At(60.0 * i), kSensor, static_cast<float>(i));
      trend.AddValue(At(60.0 * i + 1), static_cast<float>(i));
    }
    done = true;
  });
  std::vector<TrendSample> s;
  int copies = 0;
  // copies == 0 forces at least one copy even if the writer has already finished.
  while (!done || copies == 0) {
    trend.CopyTo(&s);
    ++copies;
    ASSERT_LE(s.size(), trend.Capacity());
    for (size_t i = 1; i < s.size(); ++i) {
      ASSERT_GT(s[i].time, s[i - 1].time);
      ASSERT_GE(s[i].value, s[i - 1].value);
    }
  }
  writer.join();
  trend.CopyTo(&s);
  ASSERT_EQ(s.size(), 120u);
  EXPECT_EQ(s.back().value, kWrites - 1.0f);
}

}  // namespace
}  // namespace korvel
