// The instrument float as the main program's block meters send it: an IEEE 754 single in
// 4 bytes, least significant byte first (serlink's own format is most significant first).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/instrument_float.h"

namespace korvel {

inline uint32_t BitsFromBytesLE(const std::array<uint8_t, 4>& b) {
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

inline float SingleFromBytesLE(const std::array<uint8_t, 4>& b) {
  const uint32_t bits = BitsFromBytesLE(b);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The block meters' value: the same 4 bytes read through the instrument float rule.
inline double InstrumentFloatLsbFirst(const std::array<uint8_t, 4>& b) {
  return InstrumentFloat(BitsFromBytesLE(b));
}

inline std::array<uint8_t, 4> SingleToBytesLE(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 24)};
}

}  // namespace korvel
