/*
 * Tests whole-instrument polling passes over one port. Tavik meters answer in one parcel,
 * requested with a byte-sum or a CRC checksum depending on type; block meters are read through two
 * parameter blocks; the instrument float rule is tested as well. MeterTest builds a port with one
 * device of a chosen type and a set of channels, some checked, then runs CyclePass on the port.
 * The scripted line supplies the answers and records the requests, and each channel's value,
 * quality, state text and node text are read back afterwards.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "editor/itemslib_u.h"
#include "fake_link.h"
#include "network/chan_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/ieee754_u.h"
#include "network/multimeter_u.h"
#include "network/options_u.h"
#include "network/thcycle_u.h"

namespace korvel {
namespace {

using testing::AnswerParcel;
using testing::ScopedFakeLine;

// "!" body, byte-sum checksum, carriage return: a Tavik answer.
std::string TavikAnswer(const std::string& body, bool goodChecksum = true) {
  std::string sum;
  ByteSumChecksum("!" + body, &sum);
  // Swaps the checksum for 00 or 01, whichever differs, so a bad answer still ends in two hex
  // digits.
  if (!goodChecksum) sum = sum == "00" ? "01" : "00";
  return "!" + body + sum + "\r";
}

class MeterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Options().Reset();
    Options().chSync = false;
    port_ = AddPortNode(tree_, AddNetNode(tree_));
    dev_ = AddDeviceNode(tree_, port_);
  }
  void TearDown() override { Options().Reset(); }

  void MakeChannels(uint8_t type, int count, std::initializer_list<int> checked) {
    auto dev = dev_->DataAs<TDev>();
    dev->SetDeviceType(type);
    dev->SetAddress(5);
    // The device and the listed channels are checked; unchecked channels still receive some
    // fields, as the relay expectations show.
    dev->SetCheckState(1);
    for (int i = 0; i < count; ++i) {
      auto chan = AddChannelNode(tree_, dev_)->DataAs<TChan>();
      chan->BindToInstrument(dev.get());
      chan->SetNumber(static_cast<uint16_t>(i));
    }
    for (int i : checked) Chan(i)->SetCheckState(1);
    // Channel 0's due time decides when the instrument is asked, as the give-up test shows by
    // resetting it.
    Chan(0)->SetNextPoll(Now());
  }
  std::shared_ptr<TChan> Chan(size_t i) { return tree_.Child(dev_, i)->DataAs<TChan>(); }
  std::string Text(size_t i) { return tree_.Child(dev_, i)->ValueText(); }
  PassReport Pass() { return CyclePass(port_, nullptr); }

  ScopedFakeLine fake_;
  NetTree tree_;
  TreeNode* port_ = nullptr;
  TreeNode* dev_ = nullptr;
};

TEST_F(MeterTest, Tavik18DecodesRelaysStatusesAndDiscretes) {
  MakeChannels(30, 18, {0, 2, 3, 4, 5, 6, 12, 17});
  // A 13-character header, 30 filler characters, then twelve ';'-separated entries. Channels past
  // the twelve entries take their values from the part before the entries.
  std::string body = "ABCDEFGHI0F02" + std::string(30, 'X');
  const char* entries[12] = {"021.25", "0377", "50-1", "00abc", "00nan", "00inf",
                             "00-infinity", "000", "000", "000", "000", "000"};
  for (const char* e : entries) body += std::string(";") + e;
  body += ";";
  // Short answers are ignored, as a later test shows, so the body is checked to be longer than 90
  // characters.
  ASSERT_GT(body.size(), 90u);
  fake_.line().answers.push_back({0, TavikAnswer(body)});
  const PassReport r = Pass();
  EXPECT_EQ(r.exchanges, 1);
  // Type 30 is asked with a byte-sum request: '>5;' followed by its checksum, 70.
  EXPECT_EQ(fake_.line().Sent()[0], ">5;70\r");

  // Entry 021.25 yields 1.25 with quality 192. Entry 50-1 shows ChErr 5. Entries whose value part
  // is not a plain decimal (abc, nan, inf, -infinity) get quality 16.
  EXPECT_EQ(Chan(0)->Set1(), 0);
  EXPECT_EQ(Chan(0)->Set2(), 1);
  EXPECT_EQ(Chan(0)->Value(), 1.25f);
  EXPECT_EQ(Chan(0)->Quality(), 192);
  EXPECT_EQ(Text(0), "1.25");
  EXPECT_EQ(Chan(1)->Set1(), 1);  // relays follow even for an unchecked channel
  EXPECT_EQ(Chan(1)->Set2(), 1);
  EXPECT_EQ(Chan(1)->Quality(), 28);
  EXPECT_EQ(Chan(2)->Quality(), 16);
  EXPECT_EQ(Chan(2)->StateText(), "--");
  EXPECT_EQ(Text(2), "ChErr 5");
  for (size_t i = 3; i <= 6; ++i) EXPECT_EQ(Chan(i)->Quality(), 16) << i;  // value text not a number
  EXPECT_EQ(Chan(12)->Value(), 1.0f);
  EXPECT_EQ(Text(12), "1");
  EXPECT_EQ(Chan(13)->Quality(), 28);
  EXPECT_EQ(Chan(17)->Value(), 1.0f);
  EXPECT_EQ(Chan(17)->Quality(), 192);
}

TEST_F(MeterTest, Tavik40BadThirdEntryLeavesLaterEntriesTheirOwn) {
  MakeChannels(17, 40, {0, 2, 3, 23, 24, 25, 39});
  std::string body;
  // Twenty-four entries, each k.5, ';', a status digit and 'x'; entry 2 carries status 7. The
  // trailing Z0180 supplies channels 24 to 39.
  for (int k = 0; k < 24; ++k) body += std::to_string(k) + ".5;" + (k == 2 ? "7" : "0") + "x";
  body += "Z0180";
  fake_.line().answers.push_back({0, TavikAnswer(body)});
  Pass();
  // Type 17 with 40 channels is asked with CRC command 23.
  EXPECT_EQ(fake_.line().Sent()[0], ":5;23;" + SlCrcText(":5;23;") + "\r");
  EXPECT_EQ(Chan(0)->Value(), 0.5f);
  EXPECT_EQ(Text(2), "ChErr 7");
  EXPECT_EQ(Chan(2)->Quality(), 16);
  // The bad status of entry 2 affects channel 2 only; the entries after it keep their own values.
  EXPECT_EQ(Chan(3)->Value(), 3.5f);
  EXPECT_EQ(Chan(23)->Value(), 23.5f);
  EXPECT_EQ(Text(23), "23.5");
  EXPECT_EQ(Chan(24)->Value(), 1.0f);
  EXPECT_EQ(Chan(25)->Value(), 0.0f);
  EXPECT_EQ(Text(25), "0");
  EXPECT_EQ(Chan(39)->Value(), 1.0f);
}

TEST_F(MeterTest, TavikGivesUpAfterRepCountFailuresThenAsksAgain) {
  MakeChannels(30, 18, {0, 1});
  const std::string body = "ABCDEFGHI0000" + std::string(90, ';');
  fake_.line().answers.push_back({0, TavikAnswer(body, false)});
  fake_.line().answers.push_back({0, TavikAnswer(body, false)});
  Pass();
  Pass();
  // Two mismatching checksums count two failures without changing any channel.
  EXPECT_EQ(dev_->DataAs<TDev>()->FailCount(), 2);
  EXPECT_EQ(Chan(0)->Quality(), 28);  // unchanged so far
  Pass();                             // gives up, sends nothing
  EXPECT_EQ(fake_.line().Sent().size(), 2u);
  // The third pass reaches the repetition limit: nothing is sent, and checked channels show OFF
  // with quality 12. Unchecked channels get no text, and polling pauses for more than 290 seconds.
  EXPECT_EQ(Chan(0)->Quality(), 12);
  EXPECT_EQ(Chan(5)->StateText(), "--");
  EXPECT_EQ(Text(0), "OFF");
  EXPECT_EQ(Text(5), "");  // unchecked: no text
  EXPECT_GT(Chan(0)->NextPoll(), AddSeconds(Now(), 290));
  // Once the channel is due again, the instrument is asked afresh.
  Chan(0)->SetNextPoll(Now());
  fake_.line().answers.push_back({0, TavikAnswer(body, false)});
  Pass();
  EXPECT_EQ(fake_.line().Sent().size(), 3u);
}

TEST_F(MeterTest, OnlyAMismatchingTavikChecksumCountsAsAFailure) {
  MakeChannels(30, 18, {0});
  const std::string body = "ABCDEFGHI0000" + std::string(90, ';');
  const std::string good = TavikAnswer(body);
  struct Case {
    const char* name;
    std::string answer;
    int failCount;
  };
  // Only a well-formed hex checksum that differs from the sum counts as a failure; a non-hex or
  // half-hex checksum leaves the fail count at zero.
  const Case cases[] = {
      {"hexadecimal, not the sum", TavikAnswer(body, false), 1},
      {"not hexadecimal", good.substr(0, good.size() - 3) + "ZZ\r", 0},
      {"hexadecimal in part", good.substr(0, good.size() - 3) + "0G\r", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev_->DataAs<TDev>()->SetFailCount(0);
    Chan(0)->SetNextPoll(Now());
    fake_.line().answers.push_back({0, c.answer});
    Pass();
    EXPECT_EQ(dev_->DataAs<TDev>()->FailCount(), c.failCount);
  }
}

TEST_F(MeterTest, ShortTavikAnswerIsIgnored) {
  MakeChannels(30, 18, {0});
  // An 18-character body is too short to decode, so the channel keeps quality 28 and no failure is
  // counted.
  fake_.line().answers.push_back({0, TavikAnswer("ABCDEFGHI0000;001;")});
  Pass();
  EXPECT_EQ(Chan(0)->Quality(), 28);
  EXPECT_EQ(dev_->DataAs<TDev>()->FailCount(), 0);
}

TEST_F(MeterTest, TenChannelTavikIsPolledChannelByChannel) {
  // Type 17 with only 10 channels reads each channel with GetDeviceData and sends no parcel.
  MakeChannels(17, 10, {0});
  fake_.line().reads.push_back({0, 4.5});
  Pass();
  EXPECT_EQ(fake_.line().deviceReads, 1);
  EXPECT_TRUE(fake_.line().Sent().empty());
  EXPECT_EQ(Chan(0)->Value(), 4.5f);
}

std::string Block(std::initializer_list<std::string> entries) {
  std::string data;
  for (const auto& e : entries) data += e;
  while (data.size() < 120) data += "0000000000";
  return data;
}

TEST_F(MeterTest, BlockMeterReadsTwoBlocksAndRoundsToHundredths) {
  MakeChannels(46, 13, {0, 1, 3, 12});
  const std::string minusTiny = "00" + FloatToHex(-0.004f);  // rounds to zero: +0, not "-0"
  fake_.line().answers.push_back(
      {0, AnswerParcel("5;" + Block({"004801C842", "0500000000", "000000A040", minusTiny}) + ";")});
  fake_.line().answers.push_back({0, AnswerParcel("5;" + Block({"000000A040"}) + ";")});
  Pass();
  const auto sent = fake_.line().Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The two requests read blocks 0000F0 and 0000F1; channel 12 is the first entry of the second
  // block.
  EXPECT_EQ(sent[0], ":5;37;0000F0;" + SlCrcText(":5;37;0000F0;") + "\r");
  EXPECT_EQ(sent[1].substr(0, 13), ":5;37;0000F1;");
  EXPECT_EQ(Chan(0)->Value(), 100.0f);
  EXPECT_EQ(Text(0), "100");
  EXPECT_EQ(Chan(1)->Quality(), 16);
  EXPECT_EQ(Chan(1)->StateText(), "failure");
  EXPECT_EQ(Text(1), "--");
  EXPECT_EQ(Chan(2)->Quality(), 28);
  EXPECT_EQ(Text(3), "0");
  EXPECT_FALSE(std::signbit(Chan(3)->Value()));
  EXPECT_EQ(Chan(12)->Value(), 5.0f);
}

TEST(InstrumentFloat, LeastSignificantFirstWithTheInstrumentsRule) {
  struct Case {
    std::array<uint8_t, 4> bytes;  // least significant first
    double value;
  };
  // Negative zero and the smallest subnormal both come out as +0. The pattern with all exponent
  // bits set, IEEE infinity, gives a finite value under the instrument's rule.
  const Case cases[] = {
      {{0x00, 0x00, 0xBC, 0x41}, 23.5},
      {{0x00, 0x00, 0xC8, 0xC2}, -100.0},
      {{0x00, 0x00, 0x00, 0x80}, 0.0},                                   // negative zero
      {{0x01, 0x00, 0x00, 0x00}, 0.0},                                   // smallest subnormal
      {{0x00, 0x00, 0x80, 0x7F}, std::ldexp(1.0, 126)},                  // IEEE infinity
      {{0xFF, 0xFF, 0x7F, 0x7F}, std::ldexp(2.0 - std::ldexp(1.0, -23), 126)},
      {{0x00, 0x00, 0x80, 0x00}, std::ldexp(1.0, -126)},
  };
  for (const Case& c : cases) {
    const double v = InstrumentFloatLsbFirst(c.bytes);
    EXPECT_EQ(v, c.value);
    EXPECT_FALSE(std::signbit(v) && v == 0.0);
  }
}

TEST_F(MeterTest, BlockMeterValuesAreAlwaysFinite) {
  MakeChannels(46, 13, {0, 1});
  // The IEEE infinity and NaN bit patterns both become finite values, and the second keeps quality
  // 192.
  fake_.line().answers.push_back({0, AnswerParcel("5;" + Block({"000000807F", "000000C07F"}) + ";")});
  Pass();
  EXPECT_EQ(Chan(0)->Value(), static_cast<float>(std::ldexp(1.0, 126)));
  EXPECT_TRUE(std::isfinite(Chan(1)->Value()));
  EXPECT_EQ(Chan(1)->Quality(), 192);
}

TEST_F(MeterTest, BlockMeterFailuresTakeItOutAfterFiveAndWrongAddressFails) {
  // With one repetition, each pass whose reply comes from address 6 counts as a failure at once;
  // the fifth such pass takes the meter out of polling.
  Options().chRepCount = 1;
  MakeChannels(46, 2, {0, 1});
  for (int i = 0; i < 5; ++i) {
    fake_.line().answers.push_back({0, AnswerParcel("6;" + Block({}) + ";")});  // another address
    Pass();
    EXPECT_EQ(Chan(1)->Quality(), 12);
  }
  EXPECT_EQ(Text(1), "OFF");
  EXPECT_GT(Chan(0)->NextPoll(), AddSeconds(Now(), 290));
}

TEST_F(MeterTest, BrokenBlockEntryEndsThePass) {
  MakeChannels(46, 2, {0, 1});
  // A non-hex entry makes the pass report itself aborted.
  fake_.line().answers.push_back({0, AnswerParcel("5;00000080Z?;")});
  const PassReport r = Pass();
  EXPECT_TRUE(r.aborted);
}

TEST(ParameterBlock, InstrumentErrorGivesItsNumber) {
  ScopedFakeLine fake;
  // A '$' answer returns its number as the result; for $0 the result is 0 and the text is still
  // placed in data.
  fake.line().answers.push_back({0, AnswerParcel("5;$12;")});
  std::string data;
  EXPECT_EQ(ReadParameterBlock(nullptr, "5", "0000F0", &data), 12);
  fake.line().answers.push_back({0, AnswerParcel("5;$0;")});
  EXPECT_EQ(ReadParameterBlock(nullptr, "5", "0000F0", &data), 0);
  EXPECT_EQ(data, "$0");
}

TEST(ClockCommand, TextsForBothKinds) {
  const LocalTime t{2024, 2, 1, 14, 30, 0};
  // The plain kind lists the time fields in decimal. The other writes them as hex bytes through
  // command 38 with #T, so hour 14 becomes 0E and minute 30 becomes 1E.
  EXPECT_EQ(ClockCommandText(false, t), "33;14;30;0;1;2;24;53");
  EXPECT_EQ(ClockCommandText(true, t), "38;000003;1802010E1E00#T");
  EXPECT_EQ(BuildCommandRequest(5, ClockCommandText(false, t)).request, ":5;33;14;30;0;1;2;24;53;");
  EXPECT_EQ(BuildCommandRequest(5, ClockCommandText(true, t)).request, ":5;38;000003;1802010E1E00;");
}

}  // namespace
}  // namespace korvel
