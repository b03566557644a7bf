/*
 * Implements the instruments' text protocol. A request is lead byte 255, ':', "address;command;",
 * an optional "parameter;", then the decimal CRC-16 of everything after the ':', and CR. An answer
 * is a start character, ';'-separated fields and a CR, and its last field is the CRC of what
 * precedes it. The catalogue's per-command forms decide whether a request takes a parameter and
 * how an answer is accepted. Block checksums and a bounded repeated replacement complete the set.
 */
#include "ascii_u.h"

#include <vector>

#include "catalogue.h"
#include "result_texts.h"
#include "serlink_result_codes.h"

namespace serlink {
namespace {

// Limits on the whole text given to AsciiCrcWord, including the start character and anything
// before it.
constexpr size_t kMinCrcText = 2;
constexpr size_t kMaxCrcText = 249;
constexpr size_t kMaxAnswerFields = 256;

// Position of the start character: the first ":", or only without one the first "!".
size_t FindStart(std::string_view text) {
  const size_t colon = text.find(':');
  return colon != std::string_view::npos ? colon : text.find('!');
}

// Always yields at least one field, and a trailing ';' yields an empty last field: "1;2;" gives
// {"1","2",""}.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t semicolon = text.find(';');
    fields.push_back(text.substr(0, semicolon));
    if (semicolon == std::string_view::npos) return fields;
    text.remove_prefix(semicolon + 1);
  }
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // Shift right, XOR-ing 0xA001 whenever a 1 bit drops out. The standard check input "123456789"
    // gives 0x4B37.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

int32_t AsciiCrcWord(std::string_view text, std::string* checksum) {
  checksum->clear();
  if (text.size() < kMinCrcText || text.size() > kMaxCrcText) return kBadLength;
  const size_t start = FindStart(text);
  if (start == std::string_view::npos) return kBadStructure;
  const std::string_view covered = text.substr(start + 1);
  if (covered.empty()) return kBadStructure;
  *checksum = std::to_string(Crc16(reinterpret_cast<const uint8_t*>(covered.data()), covered.size()));
  return kOk;
}

int32_t CreateRequestParcel(uint16_t type, uint8_t address, uint8_t command, std::string_view parameter,
                            std::string* parcel) {
  parcel->clear();
  const TDeviceInfo* info = FindDeviceByType(type);
  if (!info) return kUnknownType;
  if (!info->Commands.test(command)) return kBadCommand;
  // Form 0 sends no parameter field. Forms 1 and 2 add one, and form 1 refuses an empty parameter
  // while form 2 lets it be an empty field.
  const uint8_t form = info->CommandForms[command].request;
  if (form > 2 || (form == 1 && parameter.empty())) return kBadArgument;
  std::string text;
  text += kRequestLead;
  // Address 5 and command 3 with parameter "X" give "\xFF:5;3;X;", then the CRC text, then CR.
  text += ':' + std::to_string(address) + ';' + std::to_string(command) + ';';
  if (form != 0) {
    text += parameter;
    text += ';';
  }
  std::string checksum;
  // The text always contains ':', so only the length limit can fail here, when a long parameter
  // pushes the text past 249 bytes.
  if (const int32_t result = AsciiCrcWord(text, &checksum); result != kOk) return result;
  *parcel = text + checksum + kCarriageReturn;
  return kOk;
}

int32_t AnalysisAnswerParcel(std::string_view answer, uint8_t* address, std::string* data) {
  *address = 0;
  data->clear();
  const size_t start = FindStart(answer);
  // A CR is required, and anything after the first CR is ignored.
  if (start == std::string_view::npos || answer.find(kCarriageReturn) == std::string_view::npos) {
    return kBadStructure;
  }
  const char startChar = answer[start];
  std::string_view rest = answer.substr(start + 1);
  rest = rest.substr(0, rest.find(kCarriageReturn));
  if (rest.size() < 2) return kBadLength;

  const std::vector<std::string_view> fields = SplitFields(rest);
  // More fields than this cannot fit the covered text's length limit either.
  if (fields.size() > kMaxAnswerFields) return kBadLength;
  // Rejoining every field but the last, each followed by ';', rebuilds the received text up to its
  // final ';', which is exactly what the sender's CRC covered.
  std::string covered(1, startChar);
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    covered += fields[i];
    covered += ';';
  }
  std::string computed;
  if (const int32_t result = AsciiCrcWord(covered, &computed); result != kOk) return result;
  int64_t received = 0;
  // The CRCs are compared as numbers, not as text.
  if (!ParseDecimalInt(fields.back(), &received) || received != std::stoll(computed)) {
    return kChecksumError;
  }
  int64_t answerAddress = 0;
  if (!ParseDecimalInt(fields.front(), &answerAddress)) return kBadStructure;

  // With three fields, address;data;CRC, the data is the middle field alone. With more fields,
  // every field between address and CRC is kept with its ';': "5;12;34;crc" gives "12;34;".
  if (fields.size() <= 3) {
    data->assign(fields[1]);
  } else {
    for (size_t i = 1; i + 1 < fields.size(); ++i) {
      data->append(fields[i]);
      data->push_back(';');
    }
  }
  *address = static_cast<uint8_t>(answerAddress & 0xFF);
  return kOk;
}

int32_t CheckAnswer(uint16_t type, uint8_t requestedAddress, uint8_t answerAddress, uint8_t command,
                    std::string_view data) {
  const TDeviceInfo* info = FindDeviceByType(type);
  if (!info) return kUnknownType;
  if (!info->Commands.test(command)) return kBadCommand;
  const uint8_t form = info->CommandForms[command].answer;
  if (form > 2) return kBadArgument;
  // Form 2 skips the address check.
  if (form != 2 && answerAddress != requestedAddress) return kWrongAddress;
  if (data.empty()) return kBadData;
  // A form 0 answer must contain "$0", and any other code it carries is converted to an instrument
  // error. For the other forms, any '$' in the data marks an instrument error.
  if (form == 0) return data.find("$0") != std::string_view::npos ? kOk : ConvertDeviceError(data);
  return data.find('$') != std::string_view::npos ? ConvertDeviceError(data) : kOk;
}

int32_t ArrayCrcWord(uint8_t* block, uint16_t* length, uint16_t* checksum) {
  *checksum = 0;
  // The caller's block needs room for two more bytes. The 4093 limit keeps the grown length within
  // 4095.
  if (*length == 0 || *length > kMaxBlockCrcLength) return kBadLength;
  const uint16_t crc = Crc16(block, *length);
  block[*length] = static_cast<uint8_t>(crc & 0xFF);
  block[*length + 1] = static_cast<uint8_t>(crc >> 8);
  *length = static_cast<uint16_t>(*length + 2);
  *checksum = crc;
  return kOk;
}

int32_t ArrayCrcByte(const uint8_t* block, uint16_t length, uint8_t* checksum) {
  *checksum = 0;
  if (length == 0 || length > kMaxBlockCrcLength) return kBadLength;
  uint8_t sum = 0;
  // Bytes 0x01 and 0x02 sum to 3, and inverting gives 0xFC.
  for (uint16_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + block[i]);
  *checksum = static_cast<uint8_t>(~sum);
  return kOk;
}

std::string Split(std::string_view text, std::string_view search, std::string_view replacement) {
  std::string result(text);
  // An empty search text, or one equal to its replacement, would either match everywhere or change
  // nothing, so the text is returned unchanged.
  if (search.empty() || search == replacement) return result;
  const bool endless = replacement.find(search) != std::string_view::npos;
  // Some rewritings feed themselves without containing the search text ("ab" -> "bba" grows
  // for ever on some inputs); a bound keeps the call finite.
  constexpr size_t kMaxResult = size_t{1} << 20;
  size_t from = 0;
  for (size_t rounds = 0; rounds < kMaxResult && result.size() <= kMaxResult; ++rounds) {
    const size_t at = result.find(search, from);
    if (at == std::string::npos) return result;
    result.replace(at, search.size(), replacement);
    if (endless) {
      // The scan skips past the inserted text, so "a" -> "ab" on "aa" gives "aba" and then "abab",
      // and stops.
      from = at + replacement.size();
    } else {
      // Nothing before `at` held the search text, and the text there is unchanged, so a new
      // occurrence can only begin within the search text's length before `at`.
      from = at >= search.size() - 1 ? at - (search.size() - 1) : 0;
    }
  }
  return result;
}

}  // namespace serlink
