// The multichannel meters and the clock commands, read back the way the measurement core
// takes their answers apart.
#include <bit>

#include "sim_fixture.h"

namespace korvel::sim::testing {
namespace {

class SimMeters : public SimLineTest {};

// Parses two hexadecimal digits into a byte. A parse failure is recorded as a test failure, and
// the result is then 0.
uint8_t Hex(const std::string& digits) {
  uint8_t value = 0;
  EXPECT_TRUE(ParseHexByte(digits, &value)) << digits;
  return value;
}

// "!" body, byte sum of the body in two hexadecimal digits, CR; returns the body.
std::string CheckedTavikBody(const std::string& answer) {
  // Only a full multichannel answer runs past 90 characters; the short answer of a
  // non-multichannel type is held to at most 90 further down.
  EXPECT_GT(answer.size(), 90u);
  EXPECT_EQ(answer.front(), '!');
  EXPECT_EQ(answer.back(), '\r');
  // Guards the substr arithmetic below, which would underflow on an answer shorter than its four
  // fixed characters.
  if (answer.size() < 4) return {};
  // Drops the leading "!" and the last three characters, which are the two checksum digits and the
  // CR.
  const std::string body = answer.substr(1, answer.size() - 4);
  EXPECT_EQ(Hex(answer.substr(answer.size() - 3, 2)), ByteSum(body));
  return body;
}

// One channel as the parsing loops pull it out of a meter answer: the value text plus a single
// status character and a single relay character.
struct TavikEntry {
  std::string value;
  char status = 0, relay = 0;
};

TEST_F(SimMeters, TavikFortyAnswersFortyChannelsAndIgnores198) {
  InstrumentConfig meter = Config(5, 17);
  meter.multichannel = true;
  // Channels 0 to 23 read k + 0.5, so channel 0 prints as "0.500" and channel 23 as "23.500".
  for (int k = 0; k < 24; ++k) meter.readings[k] = ValueSpec{ValueKind::kConstant, k + 0.5};
  meter.readings[2].status = 3;
  // These channels show up only as bits in the two flag bytes at the end. Channels 24 and 26 give
  // bits 0 and 2 of the first byte (0b101), and channel 39 gives bit 7 of the second (0b10000000).
  for (int k : {24, 26, 39}) meter.readings[k] = ValueSpec{ValueKind::kConstant, 1};
  Add(meter);
  // Same type 17 as address 5 but not multichannel, so it answers command 198 (here with $99)
  // while the multichannel meter stays silent on it.
  Add(Config(6, 17, 1));  // a Velot-660: answers command 198, so it is no Tavik-40
  Start();

  std::string body = CheckedTavikBody(Ask(Request(5, 23, {}, false)));
  std::vector<TavikEntry> entries;
  for (int k = 0; k < 24; ++k) {
    const size_t p = body.find(';');
    // Each entry is the value, ";", a status character and one more character; the p + 3 skip
    // below needs both characters to be there.
    ASSERT_LT(p + 2, body.size());
    entries.push_back({body.substr(0, p), body[p + 1]});
    // Skips the value, the semicolon, the status and the character after it, leaving the next
    // entry at the front.
    body = body.substr(p + 3);
  }
  EXPECT_EQ(entries[0].value, "0.500");
  EXPECT_EQ(entries[23].value, "23.500");
  EXPECT_EQ(entries[2].status, '3');
  EXPECT_EQ(entries[3].status, '0');
  ASSERT_EQ(body.size(), 5u);  // one character, then two flag bytes
  EXPECT_EQ(Hex(body.substr(1, 2)), 0b101);
  EXPECT_EQ(Hex(body.substr(3, 2)), 0b10000000);

  // Command 0 still reports the type, 17, for the multichannel meter.
  EXPECT_EQ(Ask(Request(5, 0, {}, false)), Answer(5, "17"));
  const std::string velot = Ask(Request(6, 198, {}, false));
  EXPECT_EQ(velot, Answer(6, "$99"));
  // The multichannel meter at 5 must not answer command 198, and the request to 6 afterwards shows
  // the line still answers.
  ExpectSilence(Request(5, 198, {}, false), Request(6, 1, {"1"}), Answer(6, "1"));
}

TEST_F(SimMeters, TavikEighteenAnswersTheByteSumRequestAndCommand23) {
  InstrumentConfig meter = Config(5, 30);
  meter.multichannel = true;
  // -k * 1.25 puts channel 11 at -13.75, printed "-13.750"; channel 0 is 0 and prints "0.000".
  for (int k = 0; k < 12; ++k) meter.readings[k] = ValueSpec{ValueKind::kConstant, -k * 1.25};
  meter.readings[4].relay = 2;
  meter.readings[7].status = 1;
  // Channel 13 sets bit 1 and channel 15 sets bit 3 of the flag byte for channels 12 to 15
  // (0b1010). Channel 17 sets bit 1 of the byte for 16 and 17 (0b10).
  for (int k : {13, 15, 17}) meter.readings[k] = ValueSpec{ValueKind::kConstant, 1};
  Add(meter);
  Add(Config(6, 30, 2));  // a Wexo-57: short answer to command 23
  Start();

  // ">5;70\r" is the byte sum request for address 5: '5' (0x35) plus ';' (0x3B) is 0x70. It and
  // command 23 must give the same answer.
  for (const std::string& request : {std::string(">5;70\r"), Request(5, 23, {}, false)}) {
    SCOPED_TRACE(request);
    std::string body = CheckedTavikBody(Ask(request));
    ASSERT_GT(body.size(), 13u);
    EXPECT_EQ(Hex(body.substr(9, 2)), 0b1010);  // channels 12-15
    EXPECT_EQ(Hex(body.substr(11, 2)), 0b10);   // channels 16-17
    std::vector<TavikEntry> entries;
    for (int k = 0; k < 12; ++k) {
      const size_t p = body.find(';');
      ASSERT_LT(p + 2, body.size());
      // Here an entry is ";", a status, a relay, then the value up to the next ";". The value
      // therefore starts three characters after p.
      const size_t end = body.find(';', p + 3);
      ASSERT_NE(end, std::string::npos);
      entries.push_back({body.substr(p + 3, end - p - 3), body[p + 1], body[p + 2]});
      // Keeps the closing ";" as the next entry's opening one, so after the last entry only ";" is
      // left.
      body = body.substr(end);
    }
    EXPECT_EQ(body, ";");
    EXPECT_EQ(entries[0].value, "0.000");
    EXPECT_EQ(entries[11].value, "-13.750");
    EXPECT_EQ(entries[4].relay, '2');
    EXPECT_EQ(entries[7].status, '1');
    EXPECT_EQ(entries[8].status, '0');
  }
  EXPECT_LE(Ask(Request(6, 23, {}, false)).size(), 90u);
  // The byte sum in this request is right, so the silence comes from the instrument's type, not
  // from a bad checksum.
  ExpectSilence(">6;" + HexByte(ByteSum("6;")) + "\r", Request(6, 1, {"1"}), Answer(6, "2"));
}

TEST_F(SimMeters, BlockMeterAnswersBlocksOfTwelve) {
  InstrumentConfig meter = Config(5, 46);
  meter.readings[0] = ValueSpec{ValueKind::kConstant, 100.0025};
  meter.readings[3].status = 0x0E;
  meter.readings[12] = ValueSpec{ValueKind::kConstant, 5};
  Add(meter);
  Start();
  // Sends command 37 for one block and returns the text between the first and last ";". It first
  // checks that the answer is exactly a framed answer carrying that text.
  const auto data = [this](const std::string& block) {
    const std::string answer = Ask(Request(5, 37, {block}, false));
    const size_t first = answer.find(';'), last = answer.rfind(';');
    EXPECT_EQ(answer, Answer(5, answer.substr(first + 1, last - first - 1)));
    return answer.substr(first + 1, last - first - 1);
  };
  const std::string block0 = data("0000F0");
  // Twelve readings of ten hex digits each: a status byte, then the four bytes of the single,
  // least significant first. Reading 3's status therefore starts at 3 × 10 = 30.
  ASSERT_EQ(block0.size(), 120u);
  EXPECT_EQ(block0.substr(0, 10), "004801C842");  // 100.0025 as a single, least significant first
  EXPECT_EQ(block0.substr(30, 2), "0E");
  // Block F1 starts at reading 12, so its first entry holds the 5 set above, after its status
  // byte.
  const std::string block1 = data("0000F1");
  ASSERT_EQ(block1.size(), 120u);
  // Reassembles the single from its four bytes, least significant first. The top byte is widened
  // to uint32_t before the shift by 24 so it cannot land in the sign bit of an int.
  const uint32_t bits = Hex(block1.substr(2, 2)) | Hex(block1.substr(4, 2)) << 8 |
                        Hex(block1.substr(6, 2)) << 16 |
                        static_cast<uint32_t>(Hex(block1.substr(8, 2))) << 24;
  EXPECT_EQ(std::bit_cast<float>(bits), 5.0f);
  EXPECT_EQ(data("0000F8"), "$3");
}

TEST_F(SimMeters, ClockCommandsSetTheClock) {
  InstrumentConfig tavik = Config(5, 17);
  tavik.multichannel = true;
  Add(tavik);
  Add(Config(7, 46));
  Start();
  // The parameters, as the check below reads them back: hour 14, minute 30, second 0, day 1, month
  // 2, two-digit year 24. count is how many times the clock was set.
  EXPECT_EQ(Ask(Request(5, 33, {"14", "30", "0", "1", "2", "24", "53"}, false)), Answer(5, "$0"));
  ClockSetting clock = sim_.Clock("COM1", 5);
  EXPECT_EQ(clock.count, 1);
  EXPECT_EQ((std::vector<int>{clock.year, clock.month, clock.day, clock.hour, clock.minute,
                              clock.second}),
            (std::vector<int>{2024, 2, 1, 14, 30, 0}));
  // Hour 25 is refused with $99 and leaves the clock alone, so count stays 1.
  EXPECT_EQ(Ask(Request(5, 33, {"25", "30", "0", "1", "2", "24", "53"}, false)), Answer(5, "$99"));
  EXPECT_EQ(sim_.Clock("COM1", 5).count, 1);

  // The clock bytes in hex run from year to second: 0x18 = 24, 2, 1, 0x0E = 14, 0x1E = 30, 0.
  EXPECT_EQ(Ask(Request(7, 38, {"000003", "1802010E1E00"}, false)), Answer(7, "$0"));
  clock = sim_.Clock("COM1", 7);
  EXPECT_EQ(clock.count, 1);
  EXPECT_EQ((std::vector<int>{clock.year, clock.month, clock.day, clock.hour, clock.minute,
                              clock.second}),
            (std::vector<int>{2024, 2, 1, 14, 30, 0}));
  // Four clock bytes instead of six are refused with $99.
  EXPECT_EQ(Ask(Request(7, 38, {"000003", "18020100"}, false)), Answer(7, "$99"));
  // This request is accepted but does not set the clock, as the unchanged count shows.
  EXPECT_EQ(Ask(Request(7, 38, {"000005", "D204"}, false)), Answer(7, "$0"));
  EXPECT_EQ(sim_.Clock("COM1", 7).count, 1);
}

}  // namespace
}  // namespace korvel::sim::testing
