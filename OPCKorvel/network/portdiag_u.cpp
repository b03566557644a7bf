/*
 * Sorts each exchange result of a pass into a PortTally and folds finished passes into a port's
 * running totals under its mutex, from which snapshots and the last result's text are read.
 */
#include "portdiag_u.h"

#include "serlink_result_codes.h"
#include "sl_api.h"

namespace korvel {

namespace {
// Errors the instrument itself reported: "$n" answers, register exceptions, the generic code,
// and the block meter's error numbers, which its reading passes on as they came (positive).
bool IsInstrumentError(int32_t rc) {
  return rc == serlink::kDeviceReportsError || (rc >= -1500 && rc <= -100) || rc > 0;
}
}  // namespace

void PortTally::Count(int32_t rc, uint16_t type) {
  ++requests;
  lastResult = rc;
  lastType = type;
  // Every result counts as a request; it lands in at most one bucket, the first that matches in
  // this order.
  if (rc == serlink::kOk) ++good;
  else if (rc == serlink::kReceiveError) ++timeouts;
  else if (rc == serlink::kChecksumError) ++checksumErrors;
  else if (rc == serlink::kWrongAddress) ++wrongAddresses;
  else if (IsInstrumentError(rc)) ++instrumentErrors;
}

void PortTally::Reclassify(int32_t rc) {
  // Only a last result counted as good is replaced, by taking that request out of good and
  // counting rc with the same type.
  if (requests == 0 || lastResult != serlink::kOk) return;
  --requests;
  --good;
  Count(rc, lastType);
}

void TPortDiag::AddPass(const PortTally& t, uint32_t staleAnswers, std::chrono::microseconds duration) {
  std::lock_guard l(mu_);
  s_.staleAnswers += staleAnswers;
  // Stale answers count even for an empty pass, which otherwise leaves the passes and the last
  // result unchanged.
  if (t.requests == 0) return;
  s_.requests += t.requests;
  s_.good += t.good;
  s_.timeouts += t.timeouts;
  s_.checksumErrors += t.checksumErrors;
  s_.wrongAddresses += t.wrongAddresses;
  s_.instrumentErrors += t.instrumentErrors;
  ++s_.passes;
  s_.lastResult = t.lastResult;
  s_.lastType = t.lastType;
  s_.lastPassMs = static_cast<double>(duration.count()) / 1000.0;
}

PortDiagSnapshot TPortDiag::Snapshot() const {
  std::lock_guard l(mu_);
  return s_;
}

void TPortDiag::Reset() {
  std::lock_guard l(mu_);
  s_ = PortDiagSnapshot{};
}

std::string LastResultText(const PortDiagSnapshot& s) {
  if (s.passes == 0) return {};
  return SlErrorText(s.lastType, s.lastResult);
}

}  // namespace korvel
