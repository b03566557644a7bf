// Texts of result codes and the conversion of an instrument's "$n" answer into a code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace serlink {

// CP1251 text of `code`; `type` selects the error texts of instrument reports (-1225..-1000).
std::string ResultText(uint16_t type, int32_t code);

// -21 when the data has no "$" or no valid integer after the first "$", else -1000 - n.
int32_t ConvertDeviceError(std::string_view data);

// Optional sign and decimal digits, nothing else, within 32 bits.
bool ParseDecimalInt(std::string_view text, int64_t* value);

}  // namespace serlink
