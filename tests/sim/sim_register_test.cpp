// The register protocol over a pseudo-terminal: answers, exceptions, status and faults.
#include <bit>

#include "sim_fixture.h"

namespace korvel::sim::testing {
namespace {

class SimRegister : public SimLineTest {};

// Appends the CRC low byte first, then the high byte.
std::string WithCrc(std::string frame) {
  const uint16_t crc = Crc16(frame);
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

// Value bytes most significant first, as the instruments send their single.
std::string Single(float value) {
  // bit_cast keeps the float's exact bit pattern, which is then sent most significant byte first.
  const auto bits = std::bit_cast<uint32_t>(value);
  return {static_cast<char>(bits >> 24), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 8), static_cast<char>(bits)};
}

TEST_F(SimRegister, AnswersReadingsExceptionsAndStatus) {
  InstrumentConfig drimo = Config(1, 71, 23.5);  // 3 holding registers per reading from 1296
  Add(drimo);
  InstrumentConfig velot = Config(2, 73, -100);  // 4 input registers per reading from 1312
  velot.readings[3] = ValueSpec{ValueKind::kConstant, 0.25};
  Add(velot);
  Start();
  // Type 71 answers 6 bytes: the single plus two zero bytes. Type 73 answers 8 bytes: the single
  // plus four zero bytes, and its reading 3 starts at 1312 + 3 × 4 = 1324. Errors set the
  // function's high bit (0x84, 0x83): code 1 for a wrong function, 2 for a start between readings
  // (1313), 3 for a wrong count. Register 1024 answers 0x0049 and 0x0002, matching type 73 and
  // address 2.
  const struct {
    const char* name;
    std::string request, answer;
  } cases[] = {
      {"type 71", RegisterRequest(1, 3, 1296, 3),
       WithCrc(std::string("\x01\x03\x06", 3) + Single(23.5f) + std::string(2, '\0'))},
      {"type 73 reading 3", RegisterRequest(2, 4, 1312 + 12, 4),
       WithCrc(std::string("\x02\x04\x08", 3) + Single(0.25f) + std::string(4, '\0'))},
      {"type 73 reading 0", RegisterRequest(2, 4, 1312, 4),
       WithCrc(std::string("\x02\x04\x08", 3) + Single(-100.0f) + std::string(4, '\0'))},
      {"wrong function", RegisterRequest(1, 4, 1296, 3), WithCrc(std::string("\x01\x84\x01", 3))},
      {"between readings", RegisterRequest(2, 4, 1313, 4), WithCrc(std::string("\x02\x84\x02", 3))},
      {"wrong count", RegisterRequest(1, 3, 1299, 2), WithCrc(std::string("\x01\x83\x03", 3))},
      {"identification", RegisterRequest(2, 3, 1024, 2),
       WithCrc(std::string("\x02\x03\x04\x00\x49\x00\x02", 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(client_->Send(c.request));
    EXPECT_EQ(client_->ReadBytes(c.answer.size()), c.answer);
  }

  // An injected exception code replaces the normal answer with 5 bytes: address, function | 0x80,
  // code, then CRC.
  sim_.SetFaults("COM1", 1, Faults{.registerException = 2});
  ASSERT_TRUE(client_->Send(RegisterRequest(1, 3, 1296, 3)));
  EXPECT_EQ(client_->ReadBytes(5), WithCrc(std::string("\x01\x83\x02", 3)));

  // Address 9 goes into the first byte and status 4 into the last two data bytes. The CRC is
  // computed over this altered frame, so the frame still checks.
  sim_.SetFaults("COM1", 1, Faults{.wrongAddress = 9, .registerStatus = 4});
  ASSERT_TRUE(client_->Send(RegisterRequest(1, 3, 1296, 3)));
  EXPECT_EQ(client_->ReadBytes(11),
            WithCrc(std::string("\x09\x03\x06", 3) + Single(23.5f) + std::string("\x00\x04", 2)));

  // With a bad checksum, the data bytes stay the same and only the two CRC bytes differ.
  sim_.SetFaults("COM1", 1, Faults{.badChecksum = true});
  ASSERT_TRUE(client_->Send(RegisterRequest(1, 3, 1296, 3)));
  std::string bad = WithCrc(std::string("\x01\x03\x06", 3) + Single(23.5f) + std::string(2, '\0'));
  const std::string got = client_->ReadBytes(11);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got.substr(0, 9), bad.substr(0, 9));
  EXPECT_NE(got.substr(9), bad.substr(9));
}

TEST_F(SimRegister, IgnoresBadFramesAndShareALineWithText) {
  Add(Config(1, 71, 1));
  Add(Config(2, 3, 7));
  Start();
  const std::string probe = Request(2, 1, {"0"});
  const std::string probeAnswer = Answer(2, "7");
  std::string badCrc = RegisterRequest(1, 3, 1296, 3);
  // Index 6 is the CRC's low byte, so the frame is complete but fails its check.
  badCrc[6] ^= 0x40;
  ExpectSilence(badCrc, probe, probeAnswer);
  ExpectSilence(RegisterRequest(5, 3, 1296, 3), probe, probeAnswer);  // nobody at 5
  ExpectSilence(RegisterRequest(2, 3, 1296, 3), probe, probeAnswer);  // a text instrument
  ExpectSilence(Request(1, 1, {"0"}), probe, probeAnswer);            // a register instrument

  // Text and register requests back to back in one write are both answered, in order.
  const std::string reg = RegisterRequest(1, 3, 1296, 3);
  const std::string regAnswer =
      WithCrc(std::string("\x01\x03\x06", 3) + Single(1.0f) + std::string(2, '\0'));
  // Three requests in one write check that each one is found and that the answers come back in
  // request order.
  ASSERT_TRUE(client_->Send(probe + reg + probe));
  EXPECT_EQ(client_->ReadBytes(probeAnswer.size() + regAnswer.size() + probeAnswer.size()),
            probeAnswer + regAnswer + probeAnswer);
}

}  // namespace
}  // namespace korvel::sim::testing
