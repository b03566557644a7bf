// What one polling pass did, so that the polling thread can pace itself.
#pragma once

#include <limits>

#include "clock_u.h"

namespace korvel {

struct PassReport {
  int exchanges = 0;  // requests that went to the line
  int failures = 0;   // of those, failed
  TDateTime earliestDue = std::numeric_limits<double>::infinity();
  bool aborted = false;  // an error ended the pass

  void Exchanged(bool ok) {
    ++exchanges;
    if (!ok) ++failures;
  }
  void Due(TDateTime t) {
    if (t < earliestDue) earliestDue = t;
  }
};

}  // namespace korvel
