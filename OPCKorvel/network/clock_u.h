// Date-times as the program keeps them: local time in fractional days since 30 December 1899
// (whole part the day, fraction the time of day). Plain doubles, so they are copied whole.
#pragma once

#include <chrono>
#include <cstdint>

namespace korvel {

using TDateTime = double;

constexpr double kSecondsPerDay = 86400.0;

TDateTime Now();
inline TDateTime AddSeconds(TDateTime t, double seconds) { return t + seconds / kSecondsPerDay; }
// Time from `from` until `to`, zero when `to` has passed.
std::chrono::milliseconds Until(TDateTime to, TDateTime from);

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime ToLocalTime(TDateTime t);
// The moment `t` names, as milliseconds since 1970-01-01 UTC.
int64_t ToUnixMillis(TDateTime t);

}  // namespace korvel
