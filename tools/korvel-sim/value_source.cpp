#include "value_source.h"

#include <algorithm>
#include <cmath>

namespace korvel::sim {

ValueSource::ValueSource(const ValueSpec& spec)
    : spec_(spec), current_(spec.value), random_(spec.seed) {}

double ValueSource::Next() {
  const double value = current_;
  switch (spec_.kind) {
    case ValueKind::kConstant:
      break;
    case ValueKind::kRamp: {
      // Past the end of the range the ramp starts over from the other end; the tolerance
      // keeps a last step that lands on the end (0.1 + 0.1 + 0.1 against 0.3) inside.
      const double slack = std::fabs(spec_.step) * 1e-9;
      current_ += spec_.step;
      if (current_ > spec_.max + slack) current_ = spec_.min;
      if (current_ < spec_.min - slack) current_ = spec_.max;
      break;
    }
    case ValueKind::kRandomWalk: {
      const double reach = std::fabs(spec_.step);
      std::uniform_real_distribution<double> move(-reach, reach);
      current_ = std::clamp(current_ + move(random_), std::min(spec_.min, spec_.max),
                            std::max(spec_.min, spec_.max));
      break;
    }
  }
  return value;
}

}  // namespace korvel::sim
