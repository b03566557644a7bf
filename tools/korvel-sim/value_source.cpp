#include "value_source.h"

#include <algorithm>
#include <cmath>

namespace korvel::sim {

ValueSource::ValueSource(const ValueSpec& setting)
    : setting_(setting), current_(setting.value) {
  if (setting.kind == ValueKind::kRandomWalk) random_ = std::make_unique<std::mt19937>(setting.seed);
}

double ValueSource::Next() {
  const double value = current_;
  switch (setting_.kind) {
    case ValueKind::kConstant:
      break;
    case ValueKind::kRamp: {
      // Past the end of the range the ramp starts over from the other end; the tolerance
      // keeps a last step that lands on the end (0.1 + 0.1 + 0.1 against 0.3) inside.
      const double slack = std::fabs(setting_.step) * 1e-9;
      current_ += setting_.step;
      if (current_ > setting_.max + slack) current_ = setting_.min;
      if (current_ < setting_.min - slack) current_ = setting_.max;
      break;
    }
    case ValueKind::kRandomWalk: {
      const double reach = std::fabs(setting_.step);
      std::uniform_real_distribution<double> move(-reach, reach);
      current_ = std::clamp(current_ + move(*random_), std::min(setting_.min, setting_.max),
                            std::max(setting_.min, setting_.max));
      break;
    }
  }
  return value;
}

}  // namespace korvel::sim
