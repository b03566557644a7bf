// The instruments' checksums, computed here on purpose rather than taken from serlink: the
// simulator is the library's independent peer, so a fault in one does not hide in the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::sim {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
uint16_t Crc16(const uint8_t* data, size_t length);
uint16_t Crc16(std::string_view text);

// Low byte of the sum of the character codes (the Tavik parcels' checksum).
uint8_t ByteSum(std::string_view text);

// Upper-case hexadecimal digits of one byte, high digit first.
std::string HexByte(uint8_t value);

// Reads two hexadecimal digits (either case); false when one is not a digit.
bool ParseHexByte(std::string_view digits, uint8_t* value);

}  // namespace korvel::sim
