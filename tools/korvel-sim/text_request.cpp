/*
 * Parses one text request parcel. It takes the start character and drops a trailing CR, then
 * treats the text after the last ';' as the checksum and checks it over everything before it,
 * including that ';'. A '>' parcel uses a two-hex-digit byte sum and any other parcel a decimal
 * CRC-16. The covered text, less its final ';', is then split into the address, command and
 * parameter fields.
 */
#include "text_request.h"

#include "checksums.h"

namespace korvel::sim {
namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Numeric comparison, so a checksum written with leading zeros still matches.
bool DecimalChecksumMatches(std::string_view field, uint16_t crc) {
  if (!AllDigits(field)) return false;
  unsigned long value = 0;
  for (char c : field) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Stopping once the value passes 0xFFFF keeps a long digit string from overflowing, while
    // "0065535" still matches 65535.
    if (value > 0xFFFF) return false;
  }
  return value == crc;
}

std::vector<std::string> SplitFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t from = 0;
  while (true) {
    const size_t end = text.find(';', from);
    // When no ';' is left, end is npos, and substr clamps the length to the rest of the text.
    // Empty fields are kept, so "1;;2" gives three fields.
    fields.emplace_back(text.substr(from, end - from));
    if (end == std::string_view::npos) return fields;
    from = end + 1;
  }
}

}  // namespace

int ParseSmallNumber(std::string_view text) {
  // The length limit keeps the sum small before the range check, so "007" gives 7 and "256" or
  // "0001" gives -1.
  if (!AllDigits(text) || text.size() > 3) return -1;
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value <= 255 ? value : -1;
}

TextRequest ParseTextRequest(std::string_view parcel) {
  TextRequest request;
  // Too short a parcel returns the defaults: checksum not OK, address and command -1.
  if (parcel.size() < 2) return request;
  request.start = parcel.front();
  std::string_view body = parcel.substr(1);
  if (body.back() == '\r') body.remove_suffix(1);
  const size_t lastSeparator = body.rfind(';');
  if (lastSeparator == std::string_view::npos) return request;
  // Example: ":1;5;12345\r" gives the body "1;5;12345", covered "1;5;" and checksum "12345", then
  // the fields "1" and "5".
  const std::string_view covered = body.substr(0, lastSeparator + 1);
  const std::string_view checksum = body.substr(lastSeparator + 1);
  if (request.start == '>') {
    uint8_t sum = 0;
    request.checksumOk = ParseHexByte(checksum, &sum) && sum == ByteSum(covered);
  } else {
    request.checksumOk = DecimalChecksumMatches(checksum, Crc16(covered));
  }
  std::vector<std::string> fields = SplitFields(covered.substr(0, covered.size() - 1));
  if (fields.empty()) return request;
  request.address = ParseSmallNumber(fields[0]);
  // A '>' parcel carries only an address, so its command stays -1 and its params stay empty.
  if (request.start == ':' && fields.size() >= 2) {
    request.command = ParseSmallNumber(fields[1]);
    request.params.assign(fields.begin() + 2, fields.end());
  }
  return request;
}

}  // namespace korvel::sim
