// Internal pieces that the exports do not show directly: float rule, frame gap, value text,
// register answer analysis.
#include <gtest/gtest.h>

#include <cmath>

#include "ascii_u.h"
#include "catalogue.h"
#include "com_u.h"
#include "ieee754.h"
#include "pty_line.h"

using namespace serlink;

// The four bytes are read most significant first. For example, 0x41BC0000 has exponent bits 131
// and mantissa 1.46875, so it gives 1.46875 × 2^4 = 23.5. The cases with all exponent bits set
// still give finite numbers.
TEST(InstrumentFloat, FollowsTheOriginalConversionRule) {
  struct Case {
    uint8_t bytes[4];
    double expected;
  };
  const Case cases[] = {
      {{0x41, 0xBC, 0x00, 0x00}, 23.5},
      {{0xC2, 0xC8, 0x00, 0x00}, -100.0},
      {{0x80, 0x00, 0x00, 0x00}, 0.0},                        // negative zero gives +0
      {{0x00, 0x00, 0x00, 0x01}, 0.0},                        // subnormal gives +0
      {{0x7F, 0x80, 0x00, 0x00}, std::ldexp(1.0, 126)},       // infinity is not produced
      {{0x7F, 0x7F, 0xFF, 0xFF}, std::ldexp(2.0 - std::ldexp(1.0, -23), 126)},
      {{0x00, 0x80, 0x00, 0x00}, std::ldexp(1.0, -126)},
      {{0xFF, 0xC0, 0x00, 0x00}, -std::ldexp(1.5, 126)},      // NaN pattern is a number
  };
  for (const Case& c : cases) {
    const double value = InstrumentFloatMsbFirst(c.bytes);
    EXPECT_EQ(value, c.expected) << std::hex << int(c.bytes[0]) << int(c.bytes[1]);
    // No input may produce negative zero, including the 0x80000000 pattern.
    EXPECT_FALSE(std::signbit(value) && value == 0.0);
  }
}

TEST(RegisterFraming, FrameGapIsThreeAndAHalfCharacters) {
  const std::pair<uint32_t, uint32_t> cases[] = {{300, 128}, {600, 64},  {1200, 32}, {2400, 16},
                                                 {4800, 8},  {9600, 4},  {19200, 2}, {38400, 1},
                                                 {57600, 1}, {115200, 0}};
  for (auto [rate, gap] : cases) EXPECT_EQ(FrameGapFor(rate), gap) << rate;
}

TEST(RegisterFraming, ValueTextHasNineSignificantDigitsAndFiveDecimals) {
  EXPECT_EQ(FormatRegisterValue(23.5), "23.50000");
  EXPECT_EQ(FormatRegisterValue(-100), "-100.00000");
  EXPECT_EQ(FormatRegisterValue(1234567.891), "1234567.89000");
  EXPECT_EQ(FormatRegisterValue(0.1234567891), "0.12346");
  EXPECT_EQ(FormatRegisterValue(-0.000001), "0.00000");
  EXPECT_EQ(FormatRegisterValue(std::ldexp(1.0, 126)), "8.50705917E37");
}

namespace {

// The CRC is appended low byte first.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> bytes) {
  const uint16_t crc = Crc16(bytes.data(), bytes.size());
  bytes.push_back(static_cast<uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<uint8_t>(crc >> 8));
  return bytes;
}

}  // namespace

// Each answer is address, function, byte count, register data and CRC. A nonzero final data word
// is reported as an error, for example 4 gives -1004 and "$4". Function 131 is an exception answer
// whose code 2 gives -202. The CRC is checked before the address, so a foreign answer with a bad
// CRC still gives -19.
TEST(RegisterFraming, AnswerAnalysis) {
  const TDeviceInfo& drimo750 = *FindDeviceByType(71);
  const TDeviceInfo& velot680 = *FindDeviceByType(73);
  struct Case {
    const TDeviceInfo* info;
    std::vector<uint8_t> answer;
    int32_t result;
    std::string data;
  };
  const std::vector<Case> cases = {
      {&drimo750, WithCrc({1, 3, 6, 0x41, 0xBC, 0, 0, 0, 0}), 0, "23.50000"},
      {&drimo750, WithCrc({1, 3, 6, 0x41, 0xBC, 0, 0, 0, 4}), -1004, "$4"},
      {&velot680, WithCrc({1, 4, 8, 0xC2, 0xC8, 0, 0, 0, 0, 0, 0}), 0, "-100.00000"},
      {&drimo750, WithCrc({1, 131, 2}), -202, ""},
      {&drimo750, WithCrc({1, 4, 6, 0, 0, 0, 0, 0, 0}), -22, ""},       // other function
      {&drimo750, WithCrc({1, 3, 8, 0, 0, 0, 0, 0, 0}), -15, ""},       // wrong byte count
      {&drimo750, {1, 3, 6, 0x41, 0xBC, 0, 0, 0, 0, 0xAA, 0xBB}, -19, ""},
      {&drimo750, {1, 3, 6, 0x41}, -15, ""},                            // fewer than 5 bytes
      {&velot680, WithCrc({1, 4, 6, 0, 0, 0, 0, 0, 0}), -15, ""},       // too short for 4 registers
      {&drimo750, WithCrc({2, 3, 6, 0x41, 0xBC, 0, 0, 0, 0}), -20, ""},  // another instrument's value
      {&drimo750, WithCrc({0, 3, 6, 0x41, 0xBC, 0, 0, 0, 4}), -20, ""},  // ... or its error
      {&drimo750, WithCrc({7, 131, 2}), -20, ""},                         // ... or its exception
      {&drimo750, {2, 3, 6, 0x41, 0xBC, 0, 0, 0, 0, 0xAA, 0xBB}, -19, ""},  // broken before foreign
  };
  for (const Case& c : cases) {
    // The seeded text shows that each call replaces data, and that it becomes empty on every
    // failure here.
    std::string data = "stale";
    EXPECT_EQ(AnalyseRegisterAnswer(*c.info, 1, 1, c.answer.data(),
                                    static_cast<uint16_t>(c.answer.size()), &data),
              c.result);
    EXPECT_EQ(data, c.data);
  }
  // Command 0 has answer form 1 but the answer layout of a reading is expected anyway.
  const auto reading = WithCrc({1, 3, 6, 0x41, 0xBC, 0, 0, 0, 0});
  std::string data;
  // The instrument of type 3, asked with the same arguments, rejects this well-formed reading with
  // -2.
  EXPECT_EQ(AnalyseRegisterAnswer(*FindDeviceByType(3), 1, 1, reading.data(), 11, &data), -2);
}

// The whole text must be a finite decimal number: leading spaces, comma separators, trailing
// letters, inf, nan and overflowing exponents are all rejected.
TEST(DeviceNumbers, WholeTextMustBeADecimalNumber) {
  const std::pair<const char*, bool> cases[] = {
      {"23.5", true}, {"-1e3", true}, {"+7", true},  {".5", true},   {"5.", true},
      {"", false},    {"1,5", false}, {"12a", false}, {" 1", false}, {"inf", false},
      {"nan", false}, {"1e", false},  {"-", false},   {"1e999", false}};
  for (auto [text, ok] : cases) {
    double value = 0;
    EXPECT_EQ(ParseDeviceNumber(text, &value), ok) << text;
  }
}

TEST(RegisterFraming, FrameGapIsSetOnlyOnAnOpenPort) {
  PtyLine line;
  TExCOM port;
  // On a closed port the call succeeds but FrameGap keeps its old value.
  EXPECT_EQ(port.SetTimeoutMB(400), 0);
  EXPECT_EQ(port.FrameGap, 0u);  // closed: kept
  ASSERT_EQ(port.Open("COM1"), 0);
  EXPECT_EQ(port.SetTimeoutMB(400), 0);
  EXPECT_EQ(port.FrameGap, 4u);
  ASSERT_EQ(port.SetBaudRateAdv(57600), 0);
  // Changing the baud rate alone does not update the gap; it is worked out again only when
  // SetTimeoutMB is called.
  EXPECT_EQ(port.SetTimeoutMB(400), 0);
  EXPECT_EQ(port.FrameGap, 1u);
  EXPECT_EQ(port.AutoConfigTimeout(3), 0);  // text type: reply time only
  EXPECT_EQ(port.ReplyTime, 400);
  // Type 0 gives a reply time of 1200, where the text type 3 kept the 400 set before.
  EXPECT_EQ(port.AutoConfigTimeout(0), 0);
  EXPECT_EQ(port.ReplyTime, 1200);
  // Type 14 is not in the catalogue, so the call fails with -17 and records that code in
  // LastError.
  EXPECT_EQ(port.AutoConfigTimeout(14), -17);
  EXPECT_EQ(port.LastError, -17);
  ASSERT_EQ(port.Close(), 0);
}

// What an earlier exchange left on the line (a late answer, noise) is thrown away before the
// next request and counted; the request gets its own answer.
TEST(StaleInput, IsDiscardedBeforeEachRequestAndCounted) {
  PtyLine line;
  // A text answer is "!", the fields, the ASCII CRC word over "!" and the fields, then a carriage
  // return.
  const auto answer = [](const std::string& fields) {
    std::string crc;
    AsciiCrcWord("!" + fields, &crc);
    return "!" + fields + crc + "\r";
  };
  line.Respond([&](const std::string&) { return answer("1;7.25;"); });
  TExCOM port;
  ASSERT_EQ(port.Open("COM1"), 0);
  const std::string stale = answer("1;99.5;") + "noise";
  line.Send(stale);
  // The request must not be sent until the stale bytes are queued on the line, or the discard
  // before it could miss them.
  ASSERT_TRUE(line.WaitQueued(stale.size()));
  double value = 0;
  EXPECT_EQ(port.GetDeviceData(3, 1, 0, &value), 0);
  EXPECT_EQ(value, 7.25);
  EXPECT_EQ(port.PortHandle.DiscardedBytes(), stale.size());
  EXPECT_EQ(port.StaleInputs, 1u);  // one request found stale input, however many bytes
  // The line is clean now, so the count stays at one.
  EXPECT_EQ(port.GetDeviceData(3, 1, 0, &value), 0);
  EXPECT_EQ(port.StaleInputs, 1u);
  ASSERT_EQ(port.Close(), 0);
}
