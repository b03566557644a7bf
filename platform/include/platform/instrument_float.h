// The instrument float: an IEEE single read by the rule of the instruments' original
// software, which went through a real format with no infinities, NaNs or subnormals.
// Header-only, so that serlink and the core share it across the library boundary.
#pragma once

#include <cmath>
#include <cstdint>

namespace korvel {

// The single's 32 bits. Always finite: exponent field 0 gives +0, and exponent fields 254
// and 255 both scale by 2^126 (bias 129 and a capped exponent in the real format).
inline double InstrumentFloat(uint32_t bits) {
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  if (exponent == 0) return 0.0;
  const int power = exponent >= 254 ? 126 : exponent - 127;
  const double magnitude = std::ldexp(1.0 + (bits & 0x7FFFFF) / 8388608.0, power);
  return bits >> 31 ? -magnitude : magnitude;
}

}  // namespace korvel
