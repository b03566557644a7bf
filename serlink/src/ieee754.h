// Instrument floats: IEEE singles read by the rule of the instruments' original software,
// which has no infinities or NaNs and no subnormals.
#pragma once

#include <cstdint>

namespace serlink {

// Four bytes, most significant first. Always finite; exponent field 0 gives +0, and
// exponent fields 254 and 255 both scale by 2^126.
double InstrumentFloatMsbFirst(const uint8_t bytes[4]);

}  // namespace serlink
