/*
 * Tests the exchange layer of the polling program: hex and checksum helpers, number formatting and
 * parsing, the command grammar that turns operator text into request parcels, the decoding of
 * command answers, and the per-channel polling state machine. The PollTest fixture builds a net,
 * port, device and channel chain in a NetTree and installs a scripted serial line. Each poll or
 * exchange then takes its results from queued reads and answers, and the parcels it sends are kept
 * for checking. Command tests run on TThreadOPCSingle threads and join them with WaitAll before
 * checking. Holding the port's NamedLock keeps started commands queued, so the per-instrument and
 * per-port limits can be observed.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>

#include "editor/itemslib_u.h"
#include "fake_link.h"
#include "network/chan_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/notify_u.h"
#include "network/options_u.h"
#include "network/thsingleOPC_u.h"

namespace korvel {
namespace {

using testing::AnswerParcel;
using testing::ScopedFakeLine;

TEST(HexHelpers, BytesFloatsAndByteSum) {
  // Integers come out least significant byte first: 4660 is 0x1234, written as the bytes 34 12,
  // and 1234 is 0x04D2, written D2 04. A negative value fills the whole width with its
  // two's-complement bytes.
  EXPECT_EQ(HexBytes(4660, 2), "3412");
  EXPECT_EQ(HexBytes(1234, 2), "D204");
  EXPECT_EQ(HexBytes(24, 1), "18");
  EXPECT_EQ(HexBytes(-1, 3), "FFFFFF");
  // Floats are the four IEEE single bytes, least significant first: 5.0 is 0x40A00000, read here
  // from 00 00 A0 40. Hex digits match in either case.
  EXPECT_EQ(HexToFloat("0000A040"), 5.0f);
  EXPECT_EQ(HexToFloat("0000a040"), 5.0f);
  EXPECT_EQ(HexToFloat("0000A0"), HexToFloat("0000A000"));  // missing digits count as 0
  EXPECT_EQ(HexToFloat("0000zz3F"), 0.5f);   // other characters count as 0
  EXPECT_EQ(FloatToHex(5.0f), "0000A040");
  EXPECT_EQ(HexToFloat(FloatToHex(-123.25f)), -123.25f);
  std::string sum;
  // On success it returns 0 and writes the sum as two uppercase hex digits. Raising the digit from
  // '1' to '5' adds 4 to the byte sum, so 6C becomes 70.
  EXPECT_EQ(ByteSumChecksum(">1;", &sum), 0);
  EXPECT_EQ(sum, "6C");
  EXPECT_EQ(ByteSumChecksum(">5;", &sum), 0);
  EXPECT_EQ(sum, "70");
  // A one-character text and a 250-character text both give -15, while three-character texts that
  // do not begin with '>' give -16. Since "x" also lacks the '>' but gets -15, the check that
  // rejects it runs before the leading '>' check.
  EXPECT_EQ(ByteSumChecksum("x", &sum), -15);
  EXPECT_EQ(ByteSumChecksum(std::string(250, '>'), &sum), -15);
  EXPECT_EQ(ByteSumChecksum("abc", &sum), -16);
  EXPECT_EQ(ByteSumChecksum("ab>", &sum), -16);
}

TEST(Formatting, GeneralFormatAsTheProgramShowsNumbers) {
  // Whole values lose the point, and negative zero prints as plain 0. Very large or very small
  // values use an uppercase E exponent with no plus sign or padding.
  EXPECT_EQ(FormatGeneral(100), "100");
  EXPECT_EQ(FormatGeneral(1.5), "1.5");
  EXPECT_EQ(FormatGeneral(-0.25), "-0.25");
  EXPECT_EQ(FormatGeneral(0.1), "0.1");
  EXPECT_EQ(FormatGeneral(1e20), "1E20");
  EXPECT_EQ(FormatGeneral(1.5e-7), "1.5E-7");
  EXPECT_EQ(FormatGeneral(-0.0), "0");
}

TEST(Formatting, DecimalNumbersAreSignDigitsPointAndExponentOnly) {
  // Surrounding spaces, a leading sign, and a point with digits on one side only are all accepted.
  const std::pair<const char*, double> good[] = {
      {"12.5", 12.5}, {" -0.25 ", -0.25}, {"+3", 3},          {"5.", 5},
      {".5", 0.5},    {"1e3", 1000},     {"-1.5E-2", -0.015}};
  for (const auto& [text, value] : good) {
    SCOPED_TRACE(text);
    double v = 0;
    EXPECT_TRUE(ParseDecimal(text, &v));
    EXPECT_EQ(v, value);
  }
  // Rejects spellings of NaN and infinity, hex floats, commas, an exponent without digits, and
  // 1e400, which overflows a double. A refused text must leave the output untouched, which the 7
  // below checks.
  const char* bad[] = {"nan", "NAN", "-nan", "inf", "+inf", "-Infinity", "infinity", "0x1p3", "1e",
                       ".", "+", "", "1,5", "1e400", "--1", "1.2.3", "e5"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    double v = 7;
    EXPECT_FALSE(ParseDecimal(text, &v));
    EXPECT_EQ(v, 7);
  }
}

TEST(CommandGrammar, RequestsAndErrors) {
  struct Case {
    std::string text;
    uint8_t address;
    std::string request;
    std::string error;
  };
  // Each case gives the operator text, the instrument address, and either the expected request or
  // the expected error text. A '#' suffix picks how the value after the last ';' is encoded. W, B,
  // Z and Q give two, one, three and four bytes, least significant first: 70000 is 0x011170, sent
  // as 70 11 01. R gives an IEEE single, T keeps the text as given, and X drops the value. Command
  // numbers are cut to a byte, so 300 becomes 44.
  const Case cases[] = {
      {"38;000003;1234#W", 7, ":7;38;000003;D204;", ""},
      {"1;5", 7, ":7;1;5;", ""},
      {"1", 7, "", "Error - bad input data"},
      {"A1;5", 7, "", "Error bad command"},
      {"300;5", 7, ":7;44;5;", ""},
      {" 33 ; 14;30;0;1;2;24;53 ", 5, ":5;33;14;30;0;1;2;24;53;", ""},
      {"38;000003;1802010E1E00#T", 5, ":5;38;000003;1802010E1E00;", ""},
      {"38;p;7#B", 1, ":1;38;p;07;", ""},
      {"38;p;70000#Z", 1, ":1;38;p;701101;", ""},
      {"38;p;1#Q", 1, ":1;38;p;01000000;", ""},
      {"38;p;5.0#R", 1, ":1;38;p;0000A040;", ""},
      {"38;p;nan#R", 1, "", "Error - bad input data"},
      {"38;p;inf#R", 1, "", "Error - bad input data"},
      {"38;p;1e39#R", 1, "", "Error - bad input data"},  // beyond a single
      {"38;p;-3.4e38#R", 1, ":1;38;p;" + FloatToHex(-3.4e38f) + ";", ""},
      {"38;p;27#S", 1, ":1;38;p;B;", ""},
      {"38;p;9#X", 1, ":1;38;p;", ""},
      {"38;p;x#W", 1, "", "Error - bad input data"},
      {"38;p;12", 1, "", "Error - bad input data"},
      {"38;p;12#", 1, "", "Error - bad input data"},
      {"38", 1, "", "Error - bad input data"},
      {"", 1, "", "Error bad command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The built request ends at its last ';'; no checksum is added at this stage.
    const CommandRequest r = BuildCommandRequest(c.address, c.text);
    EXPECT_EQ(r.error, c.error);
    // On an error only the error text is compared; the request field is not checked.
    if (c.error.empty()) {
      EXPECT_EQ(r.request, c.request);
    }
  }
}

TEST(CommandGrammar, Command37AnswerDecoding) {
  struct Case {
    uint8_t code;
    std::string answer;
    std::string shown;
  };
  // For command 37, the field after the address is decoded by its length. Ten digits show the last
  // eight for 00C0A00000 but show $0E for 0E00000000. Eight digits are an IEEE single (0000A040 is
  // 5). Four and two digits are integers, least significant first (3412 is 4660, 1F is 31). Other
  // lengths and '$' texts pass through. An empty or non-hex field shows the whole answer as a bad
  // answer. Other commands show everything between the address and the checksum, inner ';'
  // included.
  const Case cases[] = {
      {37, "!7;00C0A00000;1234\r", "C0A00000"},
      {37, "!7;0E00000000;1234\r", "$0E"},
      {37, "!7;0000A040;1234\r", "5"},
      {37, "!7;3412;1234\r", "4660"},
      {37, "!7;1F;1234\r", "31"},
      {37, "!7;123456789;1234\r", "123456789"},
      {37, "!7;$5;1234\r", "$5"},
      {37, "!7;;1234\r", "Bad answer(!7;;1234\r)"},
      {37, "!7;12G4;1234\r", "Bad answer(!7;12G4;1234\r)"},
      {1, "!7;12.5;1234\r", "12.5"},
      {1, "!7;1;2;1234\r", "1;2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(DecodeCommandAnswer(c.code, c.answer), c.shown);
  }
}

class PollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Options is shared global state, so it is reset both before the tree is built and after the
    // test.
    Options().Reset();
    dev_ = AddDeviceNode(tree_, AddPortNode(tree_, AddNetNode(tree_)));
    node_ = AddChannelNode(tree_, dev_);
    chan_ = node_->DataAs<TChan>();
  }
  void TearDown() override { Options().Reset(); }

  // Declared first, so the fake line is installed before the tree exists and removed only after
  // the tree is destroyed.
  ScopedFakeLine fake_;
  NetTree tree_;
  TreeNode* dev_ = nullptr;
  TreeNode* node_ = nullptr;
  std::shared_ptr<TChan> chan_;
};

TEST_F(PollTest, FailureSequenceWithRepCountTwo) {
  chan_->SetValue(7);
  node_->SetValueText("7");
  const TDateTime due = chan_->NextPoll();
  // Eight failures are queued but only six are used before the queue is cleared; without the
  // clear, the final 2.5 would be read by the seventh poll.
  for (int i = 0; i < 8; ++i) fake_.line().reads.push_back({-14, 0});
  fake_.line().reads.push_back({0, 2.5});

  EXPECT_EQ(PollChannel(*chan_, node_), -14);  // first failure changes nothing
  EXPECT_EQ(chan_->Quality(), 192);
  EXPECT_EQ(node_->ValueText(), "7");
  EXPECT_EQ(chan_->NextPoll(), due);

  PollChannel(*chan_, node_);  // second: not connected
  EXPECT_EQ(chan_->Quality(), 8);
  EXPECT_EQ(chan_->StateText(), "failure");
  EXPECT_EQ(node_->ValueText(), "-");
  EXPECT_EQ(chan_->NextPoll(), due);  // due again at once

  for (int i = 3; i <= 5; ++i) PollChannel(*chan_, node_);
  EXPECT_EQ(node_->ValueText(), "-");
  PollChannel(*chan_, node_);  // sixth: out of polling
  EXPECT_EQ(node_->ValueText(), "OFF");
  // The pause is checked only as a lower bound measured from the current time.
  EXPECT_GT(chan_->NextPoll(), AddSeconds(Now(), 290));

  // Making the channel due again and queueing one good read shows that a success restores quality
  // 192 and the value text, and clears both the error counter and the off counter.
  chan_->SetNextPoll(Now());
  fake_.line().reads.clear();
  fake_.line().reads.push_back({0, 2.5});
  EXPECT_EQ(PollChannel(*chan_, node_), 0);
  EXPECT_EQ(chan_->Quality(), 192);
  EXPECT_EQ(chan_->Value(), 2.5f);
  EXPECT_EQ(node_->ValueText(), "2.5");
  EXPECT_EQ(chan_->ErrorCount(), 0);
  EXPECT_EQ(chan_->OffCount(), 0);
}

TEST_F(PollTest, DueTimesSurviveTheClockGoingBack) {
  // With a 5-second period, a due time in the past is due, and one within the period or within the
  // 290-second pause is not. A due time more than an hour ahead is taken as a clock set back, so
  // the channel is polled at once.
  chan_->SetPeriod(5);
  const TDateTime now = Now();
  struct Case {
    const char* name;
    double secondsAhead;
    bool due;
  };
  const Case cases[] = {
      {"due time passed", -1, true},
      {"within the period", 4, false},
      {"within the pause of a silent channel", 290, false},
      {"an hour ahead: the clock went back", 3605, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chan_->SetNextPoll(AddSeconds(now, c.secondsAhead));
    EXPECT_EQ(PollDue(*chan_, now), c.due);
  }
}

TEST_F(PollTest, QualityByResultCode) {
  // -100, -1005 and -1500 give 16; -15, -20 and -22 give 12; -3 and -14 give 8; -2 and -99 give
  // 28.
  const std::pair<int, int> cases[] = {{-1005, 16}, {-100, 16}, {-1500, 16}, {-20, 12}, {-15, 12},
                                       {-22, 12},   {-3, 8},    {-14, 8},    {-2, 28},  {-99, 28}};
  for (const auto& [code, quality] : cases) {
    SCOPED_TRACE(code);
    chan_->SetErrorCount(0);
    chan_->SetQuality(192);
    // Two identical failures are queued and polled, because the first one alone leaves quality
    // unchanged. Both counters are reset each round so that earlier cases do not push the channel
    // out of polling.
    fake_.line().reads = {{code, 0}, {code, 0}};
    PollChannel(*chan_, node_);
    PollChannel(*chan_, node_);
    EXPECT_EQ(chan_->Quality(), quality);
    EXPECT_EQ(chan_->LastResult(), code);
  }
}

TEST_F(PollTest, RepCountOneNeverShowsDash) {
  // With one repetition every failure counts at once, yet the value text keeps its last value
  // instead of '-'. With disabling off, seven failures never switch the text to OFF.
  Options().chRepCount = 1;
  Options().chDisabling = false;
  node_->SetValueText("1");
  for (int i = 0; i < 7; ++i) {
    fake_.line().reads.push_back({-14, 0});
    PollChannel(*chan_, node_);
    EXPECT_EQ(node_->ValueText(), "1");
  }
  EXPECT_EQ(chan_->Quality(), 8);
}

TEST_F(PollTest, EmulationSucceedsWithHundredthsBelowFourWithoutTheLine) {
  // In emulation a poll never touches the line. It returns 0 with a value between 0 and 3.99 in
  // whole hundredths, checked over 200 polls and by the device read counter staying at zero.
  Options().Emulation = true;
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(PollChannel(*chan_, node_), 0);
    const double v = chan_->Value();
    ASSERT_GE(v, 0.0);
    ASSERT_LE(v, 3.99 + 1e-6);
    ASSERT_NEAR(v * 100, std::round(v * 100), 1e-3);
  }
  EXPECT_EQ(fake_.line().deviceReads, 0);
}

TEST_F(PollTest, ChannelTestOpensOnlyWhatItClosesAndReportsTexts) {
  std::string text;
  fake_.line().reads.push_back({0, 12.5});
  // A successful test reads once, reports the value in its text, and closes the port it opened.
  EXPECT_EQ(TestChannel(*chan_, &text), 0);
  EXPECT_EQ(text, "Ok! Измеренное значение 12.5");
  EXPECT_EQ(fake_.line().closes, 1);

  // An open result of -3 still counts as success with the port already open, so the test reads but
  // does not close, and closes stays at 1.
  fake_.line().openResult = -3;  // polling holds it open
  fake_.line().reads.push_back({0, 1});
  EXPECT_EQ(TestChannel(*chan_, &text), 0);
  EXPECT_EQ(fake_.line().closes, 1);

  fake_.line().baudResult = -5;  // a rate that cannot be set leaves the port alone
  EXPECT_EQ(TestChannel(*chan_, &text), -5);
  EXPECT_EQ(fake_.line().closes, 1);
  // The baud-rate failure comes before any open: opens stays at two and the call returns -5. That
  // code is also stored as the channel's last result, and an error text is still produced.
  EXPECT_EQ(fake_.line().opens, 2);
  EXPECT_EQ(chan_->LastResult(), -5);
  EXPECT_FALSE(text.empty());
}

TEST_F(PollTest, ARequestTooLongForItsChecksumIsStillSent) {
  const std::string requests[] = {":1;38;p;" + std::string(260, '7') + ";",  // CRC: 249 at most
                                  ">1;" + std::string(260, '7')};            // byte sum: 249 at most
  // Each request is longer than its checksum allows. The exchange still sends it unchanged with
  // only a carriage return appended, and the parcel is replaced by the answer.
  for (const std::string& request : requests) {
    SCOPED_TRACE(request.substr(0, 3));
    fake_.line().answers.push_back({0, AnswerParcel("1;0;")});
    std::string parcel = request;
    EXPECT_EQ(ExchangeParcel(nullptr, &parcel, 0), 0);
    EXPECT_EQ(parcel, AnswerParcel("1;0;"));
    ASSERT_FALSE(fake_.line().Sent().empty());
    EXPECT_EQ(fake_.line().Sent().back(), request + "\r");
  }
}

TEST_F(PollTest, InstrumentTestSendsCommandZero) {
  auto dev = dev_->DataAs<TDev>();
  dev->SetAddress(9);
  std::string text;
  fake_.line().answers.push_back({0, AnswerParcel("9;3;")});
  EXPECT_EQ(TestInstrument(*dev, &text), 0);
  EXPECT_EQ(text, "Ok! На связи ");
  ASSERT_EQ(fake_.line().Sent().size(), 1u);
  // Command 0 goes out as the address, the CRC text of the request, and a carriage return.
  EXPECT_EQ(fake_.line().Sent()[0], ":9;0;" + SlCrcText(":9;0;") + "\r");
  EXPECT_EQ(TestInstrument(*dev, &text), 244);  // no answer (one 500 ms wait)
  EXPECT_EQ(text, "Нет связи с прибором.");
}

TEST_F(PollTest, CommandRunsOnItsThreadAndDecodesTheAnswer) {
  auto dev = dev_->DataAs<TDev>();
  dev->SetAddress(7);
  fake_.line().answers.push_back({0, AnswerParcel("7;3412;")});
  // StartCommand returns at once and the exchange runs on a command thread, so WaitAll must finish
  // before the answer is read. The four-digit answer 3412 is decoded as 4660.
  StartCommand(dev, "37;0000F0");
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
  EXPECT_EQ(dev->CommandAnswer(), "4660");
  EXPECT_EQ(fake_.line().Sent().back(), ":7;37;0000F0;" + SlCrcText(":7;37;0000F0;") + "\r");
  // Once the command has ended, the notifier no longer reports a single exchange in progress.
  EXPECT_FALSE(Notifier().SingleExchange());

  // A grammar error never reaches the line; its error text becomes the command answer.
  StartCommand(dev, "A;1");
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
  EXPECT_EQ(dev->CommandAnswer(), "Error bad command");
}

TEST_F(PollTest, CommandsAreOnePerInstrumentAndFewPerPort) {
  TreeNode* port = dev_->Parent();
  std::vector<std::shared_ptr<TDev>> devs{dev_->DataAs<TDev>()};
  // Adds one device more than the per-port limit to the same port, with addresses from 2 upward.
  for (int i = 1; i <= TThreadOPCSingle::kMaxCommandsPerPort; ++i) {
    devs.push_back(AddDeviceNode(tree_, port)->DataAs<TDev>());
    devs.back()->SetAddress(static_cast<uint8_t>(i + 1));
  }
  for (int i = 0; i < TThreadOPCSingle::kMaxCommandsPerPort; ++i)
    fake_.line().answers.push_back({0, AnswerParcel("1;0;")});
  // Holding the port's named lock keeps every started command waiting, so their places stay taken
  // while the limits are checked.
  platform::NamedLock line = platform::NamedLock::Open(devs[0]->PortLockName());
  ASSERT_TRUE(line.Lock());  // the commands queue behind a pass
  EXPECT_EQ(StartCommand(devs[0], "1;1"), CommandStart::kStarted);
  EXPECT_EQ(StartCommand(devs[0], "1;2"), CommandStart::kInstrumentBusy);
  EXPECT_EQ(devs[0]->CommandText(), "1;1");  // a refused command leaves the running one's texts
  EXPECT_EQ(devs[0]->CommandAnswer(), "Wait...");
  // These devices fill the port's remaining command places.
  for (int i = 1; i < TThreadOPCSingle::kMaxCommandsPerPort; ++i)
    EXPECT_EQ(StartCommand(devs[i], "1;1"), CommandStart::kStarted);
  EXPECT_EQ(StartCommand(devs.back(), "1;1"), CommandStart::kPortBusy);
  EXPECT_EQ(devs.back()->CommandAnswer(), "Set command...");
  EXPECT_EQ(TThreadOPCSingle::Running(), TThreadOPCSingle::kMaxCommandsPerPort);
  // Releasing the lock lets the queued commands run, each using one queued answer. After WaitAll,
  // a new command on the first device starts again.
  line.Unlock();
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
  fake_.line().answers.push_back({0, AnswerParcel("1;0;")});
  EXPECT_EQ(StartCommand(devs[0], "1;3"), CommandStart::kStarted);  // the place is free again
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
}

TEST_F(PollTest, CommandsWaitingForThePortAreDroppedWhenTheProgramEnds) {
  auto dev = dev_->DataAs<TDev>();
  platform::NamedLock line = platform::NamedLock::Open(dev->PortLockName());
  ASSERT_TRUE(line.Lock());
  ASSERT_EQ(StartCommand(dev, "1;1"), CommandStart::kStarted);
  // With the ending flag set, a command already waiting for the port is dropped and new commands
  // are refused with kEnding.
  TThreadOPCSingle::SetEnding(true);
  EXPECT_EQ(StartCommand(AddDeviceNode(tree_, dev_->Parent())->DataAs<TDev>(), "1;1"),
            CommandStart::kEnding);
  line.Unlock();
  const bool ended = TThreadOPCSingle::WaitAll(std::chrono::seconds(30));
  // The flag is cleared before the assertion, so a failed wait cannot leave later tests refusing
  // commands.
  TThreadOPCSingle::SetEnding(false);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(fake_.line().Sent().empty());
  // The dropped command sent nothing, and its answer is kCommandDropped.
  EXPECT_EQ(dev->CommandAnswer(), kCommandDropped);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they reserve the address space
// Starts a command thread with the address space capped below one more thread stack; the
// exit code tells what happened (0: refused, the place given back).
[[noreturn]] void LaunchWithoutRoom() {
  // The address of this static stands for the instrument in both Reserve and Launch.
  static int instrument;
  if (TThreadOPCSingle::Reserve(&instrument, "COM9") != CommandStart::kStarted) std::_Exit(2);
  // The first field of /proc/self/statm is the current program size in pages; multiplying it by
  // the page size gives bytes.
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  const rlim_t now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
  rlimit cap{};
  // 1 << 20 bytes is one MiB of headroom over the current size.
  cap.rlim_cur = cap.rlim_max = now + (1u << 20);
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
  // Launch is expected to return kNoThread, leave no thread running, and give back the reserved
  // place, which a second Reserve then obtains.
  const CommandStart rc = TThreadOPCSingle::Launch(&instrument, "COM9", [] {});
  const bool refused = rc == CommandStart::kNoThread && TThreadOPCSingle::Running() == 0 &&
                       TThreadOPCSingle::Reserve(&instrument, "COM9") == CommandStart::kStarted;
  // std::_Exit ends the child at once, without destructors or atexit handlers, so only the exit
  // code carries the result.
  std::_Exit(refused ? 0 : 1);
}

// A thread the system will not start is a refusal, never an escaping exception.
TEST(CommandThreadsDeathTest, AThreadThatCannotStartIsARefusal) {
  // The threadsafe style re-runs the test binary for the child instead of only forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LaunchWithoutRoom(), ::testing::ExitedWithCode(0), "");
}
#endif

TEST_F(PollTest, DeletedInstrumentAnswersWithoutTheLine) {
  auto dev = dev_->DataAs<TDev>();
  dev->SetDeleted(true);
  StartCommand(dev, "Deleted");
  // The answer reads "Device deleted" until the pause ends; WaitAll cuts the pause short.
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
  EXPECT_EQ(dev->CommandAnswer(), "Deleted");
  // The deleted instrument's command finished without sending anything on the line.
  EXPECT_TRUE(fake_.line().Sent().empty());
}

}  // namespace
}  // namespace korvel
