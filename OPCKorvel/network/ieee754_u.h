// The instrument float as the main program's block meters send it: an IEEE 754 single in
// 4 bytes, least significant byte first (serlink's own format is most significant first).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace korvel {

inline float SingleFromBytesLE(const std::array<uint8_t, 4>& b) {
  const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The block meters' value: the same 4 bytes read through the rule the instruments' values
// always went through (a real format without special values): an exponent field of 0 gives
// +0, 254 and 255 give the factor 2^126, so the result is always finite.
inline double InstrumentFloatLsbFirst(const std::array<uint8_t, 4>& b) {
  const uint32_t bits = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  const int exponent = static_cast<int>((bits >> 23) & 0xFF);
  if (exponent == 0) return 0.0;
  const int power = exponent >= 254 ? 126 : exponent - 127;
  const double magnitude = std::ldexp(1.0 + (bits & 0x7FFFFF) / 8388608.0, power);
  return bits >> 31 ? -magnitude : magnitude;
}

inline std::array<uint8_t, 4> SingleToBytesLE(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}

}  // namespace korvel
