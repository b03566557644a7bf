// A text request as an instrument reads it: ":" address ";" command ";" parameters ";"
// decimal CRC, or the Tavik-18's ">" address ";" with a two-digit byte-sum checksum.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvel::sim {

struct TextRequest {
  char start = ':';  // ':' or '>'
  bool checksumOk = false;
  int address = -1;                 // -1 when not a decimal number 0..255
  int command = -1;                 // -1 when not a decimal number 0..255, or a '>' parcel
  std::vector<std::string> params;  // fields between the command and the checksum
};

// `parcel` runs from its start character to the CR, as FrameSplitter cuts it.
TextRequest ParseTextRequest(std::string_view parcel);

// Decimal 0..255 without sign or spaces; -1 otherwise.
int ParseSmallNumber(std::string_view text);

}  // namespace korvel::sim
