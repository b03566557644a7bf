/*
 * Computes the two checksums the simulator writes into its answers and checks on requests, a
 * bitwise CRC-16 and an 8-bit character sum, and converts single bytes to and from two hexadecimal
 * digits.
 */
#include "checksums.h"

namespace korvel::sim {

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // Each byte is shifted out low bit first, and a 1 falling off XORs in 0xA001, so empty input
    // returns 0xFFFF unchanged.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint16_t Crc16(std::string_view text) {
  return Crc16(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

uint8_t ByteSum(std::string_view text) {
  unsigned sum = 0;
  for (unsigned char c : text) sum += c;
  return static_cast<uint8_t>(sum & 0xFF);
}

std::string HexByte(uint8_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[value >> 4], kDigits[value & 0x0F]};
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}
}  // namespace

bool ParseHexByte(std::string_view digits, uint8_t* value) {
  // Exactly two characters are required, so 'F' or '0FF' fails before any digit is read.
  if (digits.size() != 2) return false;
  const int high = HexDigit(digits[0]);
  const int low = HexDigit(digits[1]);
  if (high < 0 || low < 0) return false;
  *value = static_cast<uint8_t>(high * 16 + low);
  return true;
}

}  // namespace korvel::sim
