// What one polling pass did, so that the polling thread can pace itself and notice a port
// that has failed.
#pragma once

#include <limits>

#include "clock_u.h"
#include "portdiag_u.h"
#include "serlink_result_codes.h"

namespace korvel {

// A failure of the port itself (it could not be opened, set up, written or read: the device
// is missing or vanished), as opposed to an instrument that was silent or answered wrongly:
// serlink's codes from kPortMissing to kCannotReceive.
constexpr bool IsPortFailure(int rc) { return rc <= serlink::kPortMissing && rc >= serlink::kCannotReceive; }

struct PassReport {
  int exchanges = 0;     // requests that went to the line
  int portFailures = 0;  // of those, failed at the port
  int lastPortFailure = 0;
  TDateTime earliestDue = std::numeric_limits<double>::infinity();
  bool aborted = false;  // an error ended the pass
  PortTally tally;       // the port's diagnostics of this pass

  // `type`: the instrument's, for the text of the result.
  void Exchanged(int rc, uint16_t type = 0) {
    tally.Count(rc, type);
    ++exchanges;
    if (IsPortFailure(rc)) {
      ++portFailures;
      lastPortFailure = rc;
    }
  }
  // Every exchange of the pass failed at the port: no instrument was reached.
  bool PortFailed() const { return exchanges > 0 && portFailures == exchanges; }
  void Due(TDateTime t) {
    if (t < earliestDue) earliestDue = t;
  }
};

}  // namespace korvel
