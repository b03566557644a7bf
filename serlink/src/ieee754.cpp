#include "ieee754.h"

#include <cmath>

namespace serlink {

double InstrumentFloatMsbFirst(const uint8_t bytes[4]) {
  const uint32_t bits = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                        (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
  const bool negative = bits >> 31;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  const uint32_t fraction = bits & 0x7FFFFF;
  if (exponent == 0) return 0.0;
  // The conversion went through a real format with bias 129 and a capped exponent.
  const int power = exponent >= 254 ? 126 : exponent - 127;
  const double magnitude = std::ldexp(1.0 + fraction / 8388608.0, power);
  return negative ? -magnitude : magnitude;
}

}  // namespace serlink
