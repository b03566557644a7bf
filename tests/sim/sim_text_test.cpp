// The text protocol over a pseudo-terminal: values, command forms and every fault.
#include <chrono>

#include "sim_fixture.h"

namespace korvel::sim::testing {
namespace {

class SimText : public SimLineTest {};

TEST_F(SimText, AnswersTypeValuesAndCommandForms) {
  InstrumentConfig drimo = Config(1, 3, 23.5);  // Drimo-711, commands 0 and 1
  drimo.readings[2] = ValueSpec{ValueKind::kConstant, -0.125};
  Add(drimo);
  Add(Config(2, 7, 4.25));  // Loska-810: command 2 acknowledges, 3 answers data
  Add(Config(3, 0, 9));     // unknown device: every command answers data
  Start();
  // Request sends byte 255 first unless told not to. A missing or non-numeric reading gives $3,
  // and a command outside type 3's set gives $99, while type 7 uses its own $4. Unknown type 0
  // answers command 0 with "0" and any other command with its value, even with an empty parameter.
  const struct {
    std::string request, answer;
  } cases[] = {
      {Request(1, 0), Answer(1, "3")},
      {Request(1, 1, {"0"}), Answer(1, "23.5")},
      {Request(1, 1, {"2"}, false), Answer(1, "-0.125")},  // without byte 255, as the program sends
      {Request(1, 1, {"x"}), Answer(1, "$3")},             // not a reading number
      {Request(1, 1), Answer(1, "$3")},
      {Request(1, 5, {"0"}), Answer(1, "$99")},  // not in its command set
      {Request(2, 2, {"7"}), Answer(2, "$0")},
      {Request(2, 3, {"1"}), Answer(2, "4.25")},
      {Request(2, 200, {"1"}), Answer(2, "$4")},  // its own "wrong command" number
      {Request(3, 0), Answer(3, "0")},
      {Request(3, 77, {""}), Answer(3, "9")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Ask(c.request), c.answer);
  }
}

TEST_F(SimText, RampsAndSeededWalksRepeat) {
  InstrumentConfig ramp = Config(1, 12);
  // Fields in order are kind, value, step, min, max. The ramp starts at 0.1 and steps 0.1; past
  // 0.3 it wraps to min 0, as the sequence below shows.
  ramp.defaultValue = ValueSpec{ValueKind::kRamp, 0.1, 0.1, 0, 0.3};
  Add(ramp);
  InstrumentConfig walk = Config(2, 12);
  // Starts at 50 with step 2, is kept within 45 to 55, and uses seed 7. The twin at address 3
  // copies this spec, so its sequence must match.
  walk.defaultValue = ValueSpec{ValueKind::kRandomWalk, 50, 2, 45, 55, 7};
  Add(walk);
  InstrumentConfig twin = walk;
  twin.address = 3;
  Add(twin);
  Start();
  for (const char* expected : {"0.1", "0.2", "0.3", "0", "0.1"}) {
    EXPECT_EQ(Ask(Request(1, 1, {"0"})), Answer(1, expected));
  }
  // Takes the text after "!n;" up to the next ";", which assumes a one-digit address.
  const auto valueOf = [](const std::string& answer) {
    return answer.substr(3, answer.find(';', 3) - 3);
  };
  std::vector<std::string> first, second;
  for (int i = 0; i < 20; ++i) first.push_back(valueOf(Ask(Request(2, 1, {"0"}))));
  for (int i = 0; i < 20; ++i) second.push_back(valueOf(Ask(Request(3, 1, {"0"}))));
  EXPECT_EQ(first, second);  // same seed, same sequence
  for (const std::string& value : first) {
    EXPECT_GE(std::stod(value), 45);
    EXPECT_LE(std::stod(value), 55);
  }
  // A walk that never moved would still pass the range checks, so this checks that it moves.
  EXPECT_NE(first.front(), first.back());
}

TEST_F(SimText, FaultsShapeTheAnswer) {
  Add(Config(1, 3, 5));
  Add(Config(2, 12, 1));
  Start();
  // For the bad checksum, the answer carries the CRC of "1;5;" plus one, wrapped to 16 bits.
  const struct {
    const char* name;
    Faults faults;
    std::string expected;
  } cases[] = {
      {"error", Faults{.errorNumber = 5}, Answer(1, "$5")},
      {"wrong address", Faults{.wrongAddress = 9}, Answer(9, "5")},
      {"bad checksum", Faults{.badChecksum = true},
       "!1;5;" + std::to_string(static_cast<uint16_t>(Crc16("1;5;") + 1)) + "\r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.SetFaults("COM1", 1, c.faults);
    EXPECT_EQ(Ask(Request(1, 1, {"0"})), c.expected);
  }
  // Command 0 still tells the type when the instrument reports errors.
  sim_.SetFaults("COM1", 1, Faults{.errorNumber = 5});
  EXPECT_EQ(Ask(Request(1, 0)), Answer(1, "3"));

  // Noise must come before the answer and contain neither "!" nor CR, so a reader cannot take it
  // for the start or end of an answer.
  sim_.SetFaults("COM1", 1, Faults{.noiseBytes = 40});
  const std::string noisy = Ask(Request(1, 1, {"0"}));
  ASSERT_EQ(noisy.size(), 40 + Answer(1, "5").size());
  EXPECT_EQ(noisy.substr(40), Answer(1, "5"));
  EXPECT_EQ(noisy.substr(0, 40).find_first_of("!\r"), std::string::npos);

  sim_.SetFaults("COM1", 1, Faults{.delayMs = 150});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(Request(1, 1, {"0"})), Answer(1, "5"));
  // The time is measured from sending, so it must be at least the 150 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  sim_.SetFaults("COM1", 1, Faults{.silent = true});
  // The silent instrument does not hold the line: address 2 still answers.
  ExpectSilence(Request(1, 1, {"0"}), Request(2, 1, {"0"}), Answer(2, "1"));
}

TEST_F(SimText, IgnoresBrokenAndForeignRequests) {
  Add(Config(1, 3, 5));
  Start();
  const std::string probe = Request(1, 1, {"0"});
  const std::string answer = Answer(1, "5");
  std::string badCrc = Request(1, 1, {"0"});
  // size - 2 is the last checksum digit before the CR. Flipping bit 0 keeps it a digit, for
  // example '7' becomes '6', but changes the number.
  badCrc[badCrc.size() - 2] ^= 1;
  ExpectSilence(badCrc, probe, answer);
  ExpectSilence(Request(4, 1, {"0"}), probe, answer);                   // nobody at address 4
  // The byte sum is right, so only the instrument's type makes it stay silent.
  ExpectSilence(">1;" + HexByte(ByteSum("1;")) + "\r", probe, answer);  // not a Tavik-18
  ExpectSilence(RegisterRequest(1, 3, 1296, 3), probe, answer);         // a text instrument
  // Garbage before a request does not hide it.
  EXPECT_EQ(Ask("\x01zz:1;1" + probe), answer);
}

TEST_F(SimText, ValuesAndFaultsChangeWhileRunning) {
  Add(Config(1, 3, 5));
  Start();
  // The writer races the reads below. Every answer must be whole and read 0, 1 or the starting 5,
  // possibly behind up to two noise bytes, hence ends_with.
  std::thread writer([this] {
    for (int i = 0; i < 200; ++i) {
      sim_.SetValue("COM1", 1, 0, ValueSpec{ValueKind::kConstant, static_cast<double>(i % 2)});
      sim_.SetFaults("COM1", 1, Faults{.noiseBytes = i % 3});
    }
  });
  for (int i = 0; i < 50; ++i) {
    const std::string got = Ask(Request(1, 1, {"0"}));
    const bool one = got.ends_with(Answer(1, "1")), zero = got.ends_with(Answer(1, "0"));
    EXPECT_TRUE(one || zero || got.ends_with(Answer(1, "5"))) << got;
  }
  writer.join();
  sim_.SetFaults("COM1", 1, Faults{});
  // Reading -1 sets the default for readings without their own spec, so reading 3 gives 8. Reading
  // 0 keeps the 1 the writer left last (199 % 2).
  sim_.SetValue("COM1", 1, -1, ValueSpec{ValueKind::kConstant, 8});
  EXPECT_EQ(Ask(Request(1, 1, {"3"})), Answer(1, "8"));  // new default for the other readings
  EXPECT_EQ(Ask(Request(1, 1, {"0"})), Answer(1, "1"));
}

TEST_F(SimText, DroppedLineVanishes) {
  Add(Config(1, 3, 5));
  Start();
  EXPECT_EQ(Ask(Request(1, 1, {"0"})), Answer(1, "5"));
  sim_.DropLine("COM1");
  char byte = 0;
  ssize_t got = 0;
  // Polls ReadOnce until it returns something other than 0; a dropped line must then give a
  // negative result, not data.
  ASSERT_TRUE(WaitFor([&] { return (got = client_->ReadOnce(&byte, 100)) != 0; }));
  EXPECT_LT(got, 0);
  EXPECT_TRUE(sim_.PortMap().empty());
}

// One thread answers every line: a delayed answer holds its own line only (and the requests
// behind it on that line), lines added or dropped while it runs leave the others answering.
TEST_F(SimText, DelayedAnswerHoldsOnlyItsLine) {
  Add(Config(1, 3, 5));
  std::string error;
  ASSERT_TRUE(sim_.AddInstrument("COM2", Config(2, 3, 7), &error)) << error;
  Start();
  PtyClient other(sim_.DevicePath("COM2"));
  ASSERT_TRUE(other.IsOpen());

  // Both COM1 requests are sent before any answer, so the second waits behind the first's 400 ms
  // delay.
  sim_.SetFaults("COM1", 1, Faults{.delayMs = 400});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_->Send(Request(1, 1, {"0"})));
  ASSERT_TRUE(client_->Send(Request(1, 1, {"1"})));
  ASSERT_TRUE(other.Send(Request(2, 1, {"0"})));
  EXPECT_EQ(other.ReadParcel(), Answer(2, "7"));
  // COM2 answers well before COM1's delay ends, so the delay holds only its own line.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(client_->ReadParcel(), Answer(1, "5"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_EQ(client_->ReadParcel(), Answer(1, "5"));  // the second waited behind the first
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));

  sim_.SetFaults("COM1", 1, Faults{});
  // A line added while the simulator runs answers at once, and dropping COM2 leaves COM1
  // answering.
  ASSERT_TRUE(sim_.AddInstrument("COM3", Config(3, 3, 9), &error)) << error;
  PtyClient added(sim_.DevicePath("COM3"));
  ASSERT_TRUE(added.IsOpen());
  ASSERT_TRUE(added.Send(Request(3, 1, {"0"})));
  EXPECT_EQ(added.ReadParcel(), Answer(3, "9"));
  sim_.DropLine("COM2");
  EXPECT_EQ(Ask(Request(1, 1, {"0"})), Answer(1, "5"));
}

}  // namespace
}  // namespace korvel::sim::testing
