#include "clock_u.h"

#include <cmath>
#include <ctime>

namespace korvel {

namespace {
// Days from 30 December 1899 to 1 January 1970.
constexpr double kUnixEpochDays = 25569.0;
}  // namespace

TDateTime Now() {
  const auto now = std::chrono::system_clock::now();
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  // Polling threads ask for the time at every channel of every pass; the zone's offset only
  // changes on a whole second, so each thread looks it up (under the C library's lock) once
  // a second.
  thread_local std::time_t offsetAt = -1;
  thread_local long offset = 0;
  if (secs != offsetAt) {
    std::tm local{};
    localtime_r(&secs, &local);
    offset = local.tm_gmtoff;
    offsetAt = secs;
  }
  const double localSecs = static_cast<double>(secs + offset) + static_cast<double>(us % 1000000) / 1e6;
  return kUnixEpochDays + localSecs / kSecondsPerDay;
}

std::chrono::milliseconds Until(TDateTime to, TDateTime from) {
  const double ms = (to - from) * kSecondsPerDay * 1000.0;
  if (!(ms > 0)) return std::chrono::milliseconds(0);
  if (ms > 1e12) return std::chrono::milliseconds(static_cast<int64_t>(1e12));
  return std::chrono::milliseconds(static_cast<int64_t>(std::ceil(ms)));
}

LocalTime ToLocalTime(TDateTime t) {
  const double secsD = std::floor((t - kUnixEpochDays) * kSecondsPerDay + 0.5);
  const std::time_t secs = static_cast<std::time_t>(secsD);
  std::tm tm{};
  gmtime_r(&secs, &tm);  // t is local already
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace korvel
