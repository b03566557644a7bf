// The instruments' text protocol: request and answer parcels, their decimal CRC text, the
// acceptance of an answer for a command, block checksums and text replacement.
// Pure functions over CP1251 byte strings; reentrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace serlink {

constexpr char kRequestLead = static_cast<char>(255);
constexpr char kCarriageReturn = '\r';
constexpr size_t kMaxBlockCrcLength = 4093;

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
uint16_t Crc16(const uint8_t* data, size_t length);

// Decimal CRC of what follows the first ":" (or, without one, the first "!").
int32_t AsciiCrcWord(std::string_view text, std::string* checksum);

int32_t CreateRequestParcel(uint16_t type, uint8_t address, uint8_t command,
                            std::string_view parameter, std::string* parcel);

// On failure the address is 0 and the data empty.
int32_t AnalysisAnswerParcel(std::string_view answer, uint8_t* address, std::string* data);

// Whether an analysed answer is acceptable for the command: 0, an instrument error code
// -1000 - n, or -2, -17, -18, -20, -21.
int32_t CheckAnswer(uint16_t type, uint8_t requestedAddress, uint8_t answerAddress,
                    uint8_t command, std::string_view data);

// Appends the CRC (low byte first) after `*length` bytes and adds 2 to `*length`.
int32_t ArrayCrcWord(uint8_t* block, uint16_t* length, uint16_t* checksum);
// Bitwise inversion of the 8-bit sum of the bytes.
int32_t ArrayCrcByte(const uint8_t* block, uint16_t length, uint8_t* checksum);

// Replaces the search text until none is left. A replacement that contains the search text
// would never finish that way, so then each occurrence is replaced once, left to right.
std::string Split(std::string_view text, std::string_view search, std::string_view replacement);

}  // namespace serlink
