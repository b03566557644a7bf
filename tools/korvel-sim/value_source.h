// The successive values of one reading: constant, ramp or seeded random walk. Each request
// for the reading takes the next value, so a fixed seed gives the same sequence every run.
//
// Owned by the line's answering thread (under the line's lock).
#pragma once

#include <memory>
#include <random>

#include "simulator.h"

namespace korvel::sim {

class ValueSource {
 public:
  explicit ValueSource(const ValueSpec& setting);
  // The value to answer now; moves the ramp or walk on for the next request.
  double Next();
  const ValueSpec& Setting() const { return setting_; }

 private:
  ValueSpec setting_;
  double current_;
  // Only a random walk needs a generator (5 KB of state): a project of tens of thousands of
  // constant or ramping readings would otherwise hold hundreds of megabytes of them.
  std::unique_ptr<std::mt19937> random_;
};

}  // namespace korvel::sim
