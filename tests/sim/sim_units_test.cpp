// The simulator's own checksums and request framing, against published check values.
#include <gtest/gtest.h>

#include <random>

#include "checksums.h"
#include "frame_splitter.h"
#include "sim_client.h"
#include "text_request.h"
#include "value_source.h"

namespace korvel::sim {
namespace {

TEST(SimChecksums, MatchPublishedValues) {
  EXPECT_EQ(Crc16("1;1;0;"), 7627);       // the protocol's worked example
  EXPECT_EQ(Crc16("123456789"), 0x4B37);  // CRC-16/MODBUS check value
  const uint8_t modbus[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A};
  EXPECT_EQ(Crc16(modbus, sizeof modbus), 0xCDC5);  // sent as C5 CD
  // '5' is 0x35 and ';' is 0x3B, which sum to 0x70.
  EXPECT_EQ(ByteSum("5;"), 0x70);                   // the Tavik-18 request for address 5
  EXPECT_EQ(HexByte(0x0E), "0E");
}

// Feeds all bytes at once, then drains every complete frame the splitter holds.
std::vector<Frame> Split(const std::string& bytes) {
  FrameSplitter splitter;
  splitter.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::vector<Frame> frames;
  Frame frame;
  while (splitter.Next(&frame)) frames.push_back(frame);
  return frames;
}

TEST(SimFrameSplitter, SeparatesParcelsFramesAndNoise) {
  const std::string text = testing::Request(1, 1, {"0"});
  const std::string reg = testing::RegisterRequest(1, 3, 1296, 3);
  const std::string colonAddress = testing::RegisterRequest(':', 4, 1312, 4);  // address 58
  std::string badCrc = reg;
  // Index 7 is the CRC's high byte.
  badCrc[7] ^= 0x01;
  // Text frames come out without their leading byte 255. A register frame for address ':' (58)
  // must not be taken for the start of a text parcel. A parcel cut off at ":1;1;" is dropped when
  // the next ':' starts a new one. A frame whose CRC fails comes out once as kBadRegister, and a
  // Tavik-18 parcel keeps its '>'.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::pair<FrameKind, std::string>> expected;
  } cases[] = {
      {"text with 255", text, {{FrameKind::kText, text.substr(1)}}},
      {"register", reg, {{FrameKind::kRegister, reg}}},
      {"text then register then text",
       text + reg + text,
       {{FrameKind::kText, text.substr(1)},
        {FrameKind::kRegister, reg},
        {FrameKind::kText, text.substr(1)}}},
      {"register at address ':'", colonAddress, {{FrameKind::kRegister, colonAddress}}},
      {"noise before both",
       std::string("\x07\x03zz\x00", 5) + reg + "garbage" + text,
       {{FrameKind::kRegister, reg}, {FrameKind::kText, text.substr(1)}}},
      {"broken parcel resynchronises on ':'", ":1;1;" + text, {{FrameKind::kText, text.substr(1)}}},
      {"broken parcel before a register frame", ":1;1;" + reg, {{FrameKind::kRegister, reg}}},
      {"bad CRC alone is one broken request", badCrc, {{FrameKind::kBadRegister, badCrc}}},
      {"Tavik-18 parcel", ">5;70\r", {{FrameKind::kText, ">5;70\r"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Frame> frames = Split(c.bytes);
    ASSERT_EQ(frames.size(), c.expected.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(frames[i].kind, c.expected[i].first);
      EXPECT_EQ(frames[i].bytes, c.expected[i].second);
    }
  }
}

TEST(SimFrameSplitter, WaitsForTheRestOfAFrameSplitAcrossReads) {
  const std::string reg = testing::RegisterRequest(7, 4, 1316, 4);
  FrameSplitter splitter;
  Frame frame;
  // The first 5 of the frame's 8 bytes give no frame. The last 3 complete it with nothing left
  // pending.
  splitter.Feed(reinterpret_cast<const uint8_t*>(reg.data()), 5);
  EXPECT_FALSE(splitter.Next(&frame));
  splitter.Feed(reinterpret_cast<const uint8_t*>(reg.data()) + 5, 3);
  ASSERT_TRUE(splitter.Next(&frame));
  EXPECT_EQ(frame.kind, FrameKind::kRegister);
  EXPECT_EQ(splitter.Pending(), 0u);
}

// Whatever garbage comes first, every request after it is found again, whether it arrives in
// the same read as the garbage or in a read of its own.
TEST(SimFrameSplitter, FindsEveryRequestAfterRandomGarbage) {
  // A fixed seed makes every run see the same garbage.
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int> byte(0, 255), length(0, 24), coin(0, 1);
  FrameSplitter splitter;
  std::vector<std::string> sent, found;
  for (int i = 0; i < 2000; ++i) {
    std::string garbage;
    for (int n = length(random); n > 0; --n) garbage += static_cast<char>(byte(random));
    const uint8_t address = static_cast<uint8_t>(byte(random));
    const bool text = coin(random);
    const std::string request =
        text ? testing::Request(address, byte(random), {std::to_string(length(random))})
             : testing::RegisterRequest(address, coin(random) ? 3 : 4,
                                        static_cast<uint16_t>(1296 + byte(random)), 3);
    sent.push_back(text ? request.substr(1) : request);  // text without its byte 255
    const auto feed = [&splitter](const std::string& bytes) {
      splitter.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    };
    if (coin(random)) {
      feed(garbage + request);
    } else {
      feed(garbage);
      feed(request);
    }
    Frame frame;
    while (splitter.Next(&frame)) {
      // Text frames count only when their checksum holds, while every kRegister frame counts. The
      // count and order checks below therefore also require that no garbage comes out as a
      // kRegister frame.
      const bool good = frame.kind == FrameKind::kRegister ||
                        (frame.kind == FrameKind::kText && ParseTextRequest(frame.bytes).checksumOk);
      if (good) found.push_back(frame.bytes);
    }
  }
  ASSERT_EQ(found.size(), sent.size());
  // Found requests must match the sent ones one for one and in order.
  for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(found[i], sent[i]) << "request " << i;
}

TEST(SimTextRequest, ReadsFieldsAndChecksums) {
  TextRequest r =
      ParseTextRequest(":7;38;000003;D204;" + std::to_string(Crc16("7;38;000003;D204;")) + "\r");
  EXPECT_TRUE(r.checksumOk);
  EXPECT_EQ(r.address, 7);
  EXPECT_EQ(r.command, 38);
  EXPECT_EQ(r.params, (std::vector<std::string>{"000003", "D204"}));

  // The checksum is compared as a number, so a leading zero still matches 7627.
  EXPECT_TRUE(ParseTextRequest(":1;1;0;07627\r").checksumOk);  // numeric comparison
  EXPECT_FALSE(ParseTextRequest(":1;1;0;7628\r").checksumOk);
  EXPECT_FALSE(ParseTextRequest(":1;1;0;x\r").checksumOk);
  // A missing checksum fails.
  EXPECT_FALSE(ParseTextRequest(":1;1;0;\r").checksumOk);
  // An address above 255 parses as -1.
  EXPECT_EQ(ParseTextRequest(":300;1;0;1\r").address, -1);

  const TextRequest tavik = ParseTextRequest(">5;70\r");
  // A ">" parcel is checked by its hex byte sum, 0x70 for "5;", so ">5;71" fails.
  EXPECT_TRUE(tavik.checksumOk);
  EXPECT_EQ(tavik.address, 5);
  EXPECT_FALSE(ParseTextRequest(">5;71\r").checksumOk);
}

}  // namespace
}  // namespace korvel::sim

// Only a random walk carries a generator: a project of tens of thousands of constant or
// ramping readings held 5 KB of generator state for each.
TEST(SimValueSource, OnlyARandomWalkHoldsAGenerator) {
  using korvel::sim::ValueKind;
  using korvel::sim::ValueSource;
  using korvel::sim::ValueSpec;
  // A source is smaller than one mt19937, so a generator cannot sit inline in every source.
  EXPECT_LT(sizeof(ValueSource), sizeof(std::mt19937));
  // Start 1 and step 0.5 give 1, then 1.5.
  ValueSource ramp(ValueSpec{ValueKind::kRamp, 1, 0.5, 0, 2});
  EXPECT_EQ(ramp.Next(), 1);
  EXPECT_EQ(ramp.Next(), 1.5);
  ValueSpec walk{ValueKind::kRandomWalk, 50, 1, 0, 100};
  walk.seed = 7;
  ValueSource a(walk), b(walk);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a.Next(), b.Next());  // the seed fixes the sequence
}
