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

// The zone's offset at the moment, found from the local reading: a guess taken at the local
// seconds read as UTC, then the offset at the moment that guess gives (one more step across a
// change of offset). localtime_r rather than mktime, which reads the zone file at every call.
int64_t ToUnixMillis(TDateTime t) {
  const double localMs = std::floor((t - kUnixEpochDays) * kSecondsPerDay * 1000.0 + 0.5);
  const std::time_t localSecs = static_cast<std::time_t>(std::floor(localMs / 1000.0));
  auto offsetAt = [](std::time_t utc) {
    std::tm tm{};
    return localtime_r(&utc, &tm) ? static_cast<std::time_t>(tm.tm_gmtoff) : std::time_t{0};
  };
  std::time_t utc = localSecs - offsetAt(localSecs);
  utc = localSecs - offsetAt(utc);
  return static_cast<int64_t>(utc) * 1000 + static_cast<int64_t>(localMs) - static_cast<int64_t>(localSecs) * 1000;
}

}  // namespace korvel
