// The text protocol's parcels and checksums and the result texts, through the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "serlink_test_util.h"

std::string Cp1251(const std::string& utf8) { return platform::Utf8ToCp1251(utf8).value(); }

namespace {

int32_t Crc(const std::string& text, std::string* out) {
  TextBuffer buffer;
  const int32_t result = SL_ASCIICRCWord(text.c_str(), &buffer.ptr);
  *out = buffer.str();
  return result;
}

}  // namespace

TEST(Checksum, DecimalCrcOfWhatFollowsTheStart) {
  struct Case {
    std::string text;
    int32_t result;
    std::string crc;
  };
  const Case cases[] = {
      {":1;1;0;", 0, "7627"},
      {"\xFF:1;1;0;", 0, "7627"},
      {"x!1;1;0;", 0, "7627"},
      {"!1;5:1;1;0;", 0, "7627"},  // the first ":" wins even after a "!"
      {"a", -15, ""},
      {std::string(250, 'a'), -15, ""},
      {"abc", -16, ""},
      {"abc:", -16, ""},
  };
  for (const Case& c : cases) {
    std::string crc = "?";
    EXPECT_EQ(Crc(c.text, &crc), c.result) << c.text;
    EXPECT_EQ(crc, c.crc) << c.text;
  }
}

TEST(RequestParcel, BuiltByTheCommandsRequestForm) {
  static const std::string longParameter(300, 'x');
  const char* kLongParameter = longParameter.c_str();
  struct Case {
    uint16_t type;
    uint8_t address, command;
    const char* parameter;
    int32_t result;
    std::string parcel;  // without the leading byte 255
  };
  const Case cases[] = {
      {3, 1, 1, "0", 0, ":1;1;0;7627\r"},  // the worked example
      {3, 1, 0, "ignored", 0, ":1;0;"},    // form 0: no parameter (checksum checked below)
      {0, 7, 5, "", 0, ":7;5;;"},          // form 2 with an empty parameter: two ";"
      {3, 1, 1, "", -2, ""},               // form 1 needs a parameter
      {3, 1, 2, "0", -18, ""},             // not in the command set
      {14, 1, 1, "0", -17, ""},            // no such type
      {0, 1, 9, kLongParameter, -15, ""},
  };
  for (const Case& c : cases) {
    TextBuffer buffer;
    EXPECT_EQ(SL_CreateRequestParcel(c.type, c.address, c.command, c.parameter, &buffer.ptr), c.result);
    const std::string parcel = buffer.str();
    if (c.result != 0) {
      EXPECT_EQ(parcel, "");
      continue;
    }
    ASSERT_GE(parcel.size(), 2u);
    EXPECT_EQ(parcel[0], '\xFF');
    EXPECT_EQ(parcel.substr(1, c.parcel.size()), c.parcel);
    EXPECT_EQ(parcel.back(), '\r');
    std::string crc;
    ASSERT_EQ(Crc(parcel.substr(0, parcel.rfind(';') + 1), &crc), 0);
    EXPECT_EQ(parcel.substr(parcel.rfind(';') + 1), crc + "\r");
  }
}

TEST(AnswerParcel, FieldsAddressAndChecksum) {
  struct Case {
    std::string answer;  // "#" stands for the correct checksum of what precedes it
    int32_t result;
    uint8_t address;
    std::string data;
  };
  const auto withCrc = [](std::string text) {
    const size_t hash = text.find('#');
    if (hash == std::string::npos) return text;
    std::string crc;
    Crc(text.substr(0, hash), &crc);
    return text.replace(hash, 1, crc);
  };
  const Case cases[] = {
      {"!1;23.5;#\r", 0, 1, "23.5"},
      {"junk!1;5;6;7;#\r\n", 0, 1, "5;6;7;"},  // four or more fields: data ends in ";"
      {"!257;1;#\r", 0, 1, "1"},              // address keeps its low 8 bits
      {"!1;$5;#\r", 0, 1, "$5"},
      {"!1;23.5;9\r", -19, 0, ""},
      {"!1;23.5;x\r", -19, 0, ""},            // a checksum that is not a number
      {"!1;23.5;\r", -19, 0, ""},
      {"!x;23.5;#\r", -16, 0, ""},
      {"!1;23.5;#", -16, 0, ""},              // no carriage return
      {"1;23.5\r", -16, 0, ""},               // no start character
      {"!1\r", -15, 0, ""},                   // fewer than 2 characters left? "1" is one
      {"!1;12:3;1\r", -19, 0, ""},            // ":" in the data starts the parcel there
  };
  for (const Case& c : cases) {
    const std::string answer = withCrc(c.answer);
    TextBuffer data;
    uint8_t address = 99;
    EXPECT_EQ(SL_AnalysisAnswerParcel(answer.c_str(), &address, &data.ptr), c.result) << answer;
    EXPECT_EQ(address, c.address) << answer;
    EXPECT_EQ(data.str(), c.data) << answer;
  }
  // Two fields: the data is the checksum field itself.
  const std::string twoFields = withCrc("!1;#\r");
  TextBuffer data;
  uint8_t twoFieldsAddress = 0;
  EXPECT_EQ(SL_AnalysisAnswerParcel(twoFields.c_str(), &twoFieldsAddress, &data.ptr), 0);
  EXPECT_EQ(data.str() + "\r", twoFields.substr(3));

  // Leading zeros in the received checksum still match.
  std::string crc;
  Crc("!1;23.5;", &crc);
  const std::string padded = "!1;23.5;000" + crc + "\r";
  uint8_t address = 0;
  EXPECT_EQ(SL_AnalysisAnswerParcel(padded.c_str(), &address, nullptr), 0);
}

TEST(BlockChecksums, WordAndByte) {
  uint8_t block[4100] = {'a', 'b', 'c'};
  uint16_t length = 3;
  uint8_t sum = 0;
  EXPECT_EQ(SL_ArrayCRCByte(block, &length, &sum), 0);
  EXPECT_EQ(sum, 217);
  EXPECT_EQ(length, 3);

  uint16_t crc = 1;
  length = 4093;
  EXPECT_EQ(SL_ArrayCRCWord(block, &length, &crc), 0);
  EXPECT_EQ(length, 4095);
  EXPECT_EQ(block[4093], crc & 0xFF);
  EXPECT_EQ(block[4094], crc >> 8);

  block[4094] = 0x55;
  length = 4094;
  EXPECT_EQ(SL_ArrayCRCWord(block, &length, &crc), -15);
  EXPECT_EQ(length, 4094);
  EXPECT_EQ(crc, 0);
  EXPECT_EQ(block[4094], 0x55);
  length = 0;
  EXPECT_EQ(SL_ArrayCRCByte(block, &length, &sum), -15);
}

TEST(Split, ReplacesUntilNoneIsLeftAndAlwaysEnds) {
  struct Case {
    const char *text, *search, *replacement, *result;
  };
  const Case cases[] = {
      {"[0,8][1,9]", "][", "\r", "[0,8\r1,9]"},
      {"aab", "ab", "b", "b"},                // rescans from the start
      {"a;b;", ";", ";", "a;b;"},             // same search and replacement
      {"abc", "", "x", "abc"},                // empty search
      {"a;b", ";", ";;", "a;;b"},             // contains the search text: once each
      {"xx", "x", "xx", "xxxx"},
      {nullptr, ";", "\r", ""},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    EXPECT_EQ(SL_Split(c.text, c.search, c.replacement, &out.ptr), 0);
    EXPECT_EQ(out.str(), c.result) << (c.text ? c.text : "(null)");
  }
}

// The header's bound on SL_Split's text, which can be far beyond the 4,095 bytes of the other
// exports: a rewriting that feeds itself stops after 1,048,576 bytes and one replacement.
TEST(Split, ALongerTextStaysWithinTheHeadersBound) {
  std::vector<char> storage((size_t{1} << 20) + 64, '\0');
  char* out = storage.data();
  const std::string text = std::string(30, 'a') + "b";  // each "a" doubles the "b"s after it
  EXPECT_EQ(SL_Split(text.c_str(), "ab", "bba", &out), 0);
  const size_t length = std::strlen(storage.data());
  EXPECT_GT(length, 4095u);
  EXPECT_LE(length, (size_t{1} << 20) + 3);
}

TEST(ResultTexts, TextsByCodeAndInstrumentType) {
  struct Case {
    uint16_t type;
    int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, "Ok"},
      {0, -9, "COM-порт не был открыт"},
      {0, -99, "Ошибка DLL - Handle неопределен"},
      {0, -23, "Неизвестная ошибка"},
      {0, -1226, "Неизвестная ошибка"},
      {0, -999, "Неизвестная ошибка"},
      {0, -202, "Неизвестная ошибка"},
      {73, -1005, "Ошибка записи EEPROM"},
      {3, -1005, "Поступила неизвестная ошибка от прибора"},
      {14, -1005, "Неизвестный тип прибора"},
      {3, -1002, "Входной сигнал превышает максимально допустимый уровень(переполнение)"},
      {73, -1101, "Сбой во внутреннем ОЗУ"},
  };
  for (const Case& c : cases) {
    TextBuffer out;
    EXPECT_EQ(SL_GetExtendedErrorInfo(c.type, c.code, &out.ptr), 0);
    EXPECT_EQ(out.str(), Cp1251(c.text)) << c.code;
  }
}

TEST(ResultTexts, DeviceErrorAnswers) {
  const std::pair<const char*, int32_t> cases[] = {
      {"$12", -1012}, {"$x", -21}, {"12", -21}, {"ab$7", -1007}, {"$0", -1000},
      {"$", -21},     {nullptr, -21}, {"$99999999999", -21}};
  for (auto [text, code] : cases) EXPECT_EQ(SL_ConvertDeviceError(text), code) << (text ? text : "");
}
