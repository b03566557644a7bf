/*
 * Packs four bytes, most significant first, into one 32-bit word for korvel::InstrumentFloat.
 */
#include "ieee754.h"

#include "platform/instrument_float.h"

namespace serlink {

double InstrumentFloatMsbFirst(const uint8_t bytes[4]) {
  return korvel::InstrumentFloat((uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                                 (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]});
}

}  // namespace serlink
