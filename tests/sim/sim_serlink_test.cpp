// The simulator as serlink's peer: what the library makes of each kind of answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/cp1251.h"
#include "serlink.h"
#include "simulator.h"

namespace korvel::sim {
namespace {

class SimWithSerlink : public ::testing::Test {
 protected:
  // The port map is written and SERLINK_PORTS set before SL_OpenCOM, so serlink can use the map
  // when it opens "COM7". The simulator is started before the open.
  void SetUp() override {
    std::string error;
    AddText(1, 3, 23.5);
    AddText(2, 12, -4.75);
    // Reading 2 gets its own value, and every other reading falls back to the default 0.5.
    InstrumentConfig reg;
    reg.address = 4;
    reg.type = 73;
    reg.defaultValue.value = 0.5;
    reg.readings[2] = ValueSpec{ValueKind::kConstant, 1234.5};
    ASSERT_TRUE(sim_.AddInstrument("COM7", reg, &error)) << error;
    map_ = std::filesystem::temp_directory_path() /
           ("korvel-sim-ports-" + std::to_string(::getpid()) + ".ini");
    ASSERT_TRUE(sim_.WritePortMap(map_, &error)) << error;
    ::setenv("SERLINK_PORTS", map_.c_str(), 1);
    ASSERT_TRUE(sim_.Start(&error)) << error;
    port_ = SL_CreateCOM();
    ASSERT_EQ(SL_OpenCOM(port_, "COM7"), 0);
  }
  // Closes and frees the port, then removes the port map this fixture wrote.
  void TearDown() override {
    SL_CloseCOM(port_);
    SL_FreeCOM(&port_);
    std::filesystem::remove(map_);
  }
  void AddText(uint8_t address, uint16_t type, double value) {
    InstrumentConfig config;
    config.address = address;
    config.type = type;
    config.defaultValue.value = value;
    std::string error;
    ASSERT_TRUE(sim_.AddInstrument("COM7", config, &error)) << error;
  }
  // serlink takes its arguments in the order type, address, reading.
  int32_t Read(uint16_t type, uint8_t address, uint16_t reading, double* value) {
    return SL_GetDeviceData(port_, type, address, reading, value);
  }

  Simulator sim_;
  std::filesystem::path map_;
  SL_Handle port_ = nullptr;
};

TEST_F(SimWithSerlink, ValuesArriveThroughBothProtocols) {
  double value = 0;
  EXPECT_EQ(Read(3, 1, 0, &value), 0);
  EXPECT_EQ(value, 23.5);
  EXPECT_EQ(Read(12, 2, 0, &value), 0);
  EXPECT_EQ(value, -4.75);
  EXPECT_EQ(Read(73, 4, 2, &value), 0);
  EXPECT_EQ(value, 1234.5);
  EXPECT_EQ(Read(73, 4, 0, &value), 0);
  EXPECT_EQ(value, 0.5);
}

TEST_F(SimWithSerlink, FaultsBecomeTheLibrarysResultCodes) {
  const struct {
    const char* name;
    uint16_t type;
    uint8_t address;
    Faults faults;
    int32_t result;
  } cases[] = {
      {"instrument error", 3, 1, Faults{.errorNumber = 5}, -1005},
      {"bad checksum", 3, 1, Faults{.badChecksum = true}, -19},
      {"wrong address", 3, 1, Faults{.wrongAddress = 9}, -20},
      {"noise before the answer", 3, 1, Faults{.noiseBytes = 30}, 0},
      {"silent", 12, 2, Faults{.silent = true}, -14},
      {"register exception", 73, 4, Faults{.registerException = 2}, -202},
      {"register status", 73, 4, Faults{.registerStatus = 4}, -1004},
      {"register bad checksum", 73, 4, Faults{.badChecksum = true}, -19},
  };
  // Instrument error n gives -1000 - n, a silent instrument gives -14, and noise before a good
  // answer still reads as 0. The faults are cleared after each case so the next one starts clean.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.SetFaults("COM7", c.address, c.faults);
    double value = 0;
    EXPECT_EQ(Read(c.type, c.address, 0, &value), c.result);
    sim_.SetFaults("COM7", c.address, Faults{});
  }
}

TEST_F(SimWithSerlink, InstrumentErrorsReadAsTheirTypesTexts) {
  const struct {
    uint16_t type;
    uint8_t address;
    int errorNumber;
    const char* text;  // UTF-8 here, CP1251 at the library's boundary
  } cases[] = {
      {3, 1, 1, "Обрыв в цепи датчика"},
      {3, 1, 9, "Поступила неизвестная ошибка от прибора"},
      {12, 2, 0, "Ошибок нет"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    sim_.SetFaults("COM7", c.address, Faults{.errorNumber = c.errorNumber});
    double value = 0;
    // rc is -1000 - n, and the same code is then handed with the type to SL_GetExtendedErrorInfo.
    // That call writes CP1251 text through out into buffer.
    const int32_t rc = Read(c.type, c.address, 0, &value);
    EXPECT_EQ(rc, -1000 - c.errorNumber);
    char buffer[512] = {};
    char* out = buffer;
    EXPECT_EQ(SL_GetExtendedErrorInfo(c.type, rc, &out), 0);
    EXPECT_EQ(platform::Cp1251ToUtf8(buffer), c.text);
    sim_.SetFaults("COM7", c.address, Faults{});
  }
}

TEST_F(SimWithSerlink, InstrumentSearchFindsTheTextInstruments) {
  char buffer[4096] = {};
  char* out = buffer;
  // The result lists each instrument found as (address,type): address 1 of type 3 and address 2 of
  // type 12.
  EXPECT_EQ(SL_SearchAvailableDevices(port_, 0, 0, 17, 1, 2, &out), 0);
  EXPECT_STREQ(buffer, "(1,3)(2,12)");
}

// Instruments that answer 50 ms after their reply time (400 ms): each answer comes after its
// exchange gave up, while the next request, for the next reading of the same instrument, waits
// for its own. A reading either fails or is its own, never its neighbour's; once answers come
// in time again the next reading is its own at once. The same holds for requests sent and
// received piecewise, as the program reads its multichannel meters.
TEST_F(SimWithSerlink, ALateAnswerIsNeverTakenForTheNextRequests) {
  const struct {
    uint16_t type;
    uint8_t address;
  } instruments[] = {{3, 1}, {73, 4}};
  for (const auto& in : instruments) {
    // Reading r of address a is 10a + r, so each value tells whose answer it is. Address 1 gives
    // 10, 11, 12 and address 4 gives 40, 41, 42.
    for (int r = 0; r < 3; ++r) sim_.SetValue("COM7", in.address, r, ValueSpec{ValueKind::kConstant, 10.0 * in.address + r});
    // 450 ms is 50 ms past the 400 ms reply time.
    sim_.SetFaults("COM7", in.address, Faults{.delayMs = 450});
  }
  for (const auto& in : instruments) {
    SCOPED_TRACE(in.type);
    for (int r = 0; r < 3; ++r) {
      double value = -1;
      const int32_t rc = Read(in.type, in.address, static_cast<uint16_t>(r), &value);
      // If a late answer were taken for this request, it would carry a neighbour's value and fail
      // this check.
      if (rc == 0) EXPECT_EQ(value, 10.0 * in.address + r) << "reading " << r;
      else EXPECT_EQ(rc, -14) << "reading " << r;
    }
  }
  for (const auto& in : instruments) sim_.SetFaults("COM7", in.address, Faults{});
  double value = 0;
  // Right after the faults clear, reading 1 must give 41, not a late answer still on the line.
  EXPECT_EQ(Read(73, 4, 1, &value), 0);
  EXPECT_EQ(value, 41);

  sim_.SetFaults("COM7", 1, Faults{.delayMs = 450});
  // Sends one hand-built text request, with its checksum from SL_ASCIICRCWord and a CR, and
  // returns the receive result together with the answer text.
  const auto exchange = [&](const std::string& request, std::string* answer) {
    char crc[16] = {};
    char* out = crc;
    SL_ASCIICRCWord(request.c_str(), &out);
    EXPECT_EQ(SL_TransmitParcel(port_, (request + crc + "\r").c_str()), 0);
    char buffer[512] = {};
    char* in = buffer;
    const int32_t rc = SL_ReceiveParcel(port_, &in);
    *answer = buffer;
    return rc;
  };
  std::string answer;
  // Times out while the answer is delayed.
  EXPECT_EQ(exchange(":1;1;0;", &answer), -14);
  sim_.SetFaults("COM7", 1, Faults{});
  // Reading 2 must give 12; the late answer to reading 0 would give 10 and must not be taken.
  ASSERT_EQ(exchange(":1;1;2;", &answer), 0);
  // The value is read from the text after the first ";".
  EXPECT_EQ(std::strtod(answer.c_str() + answer.find(';') + 1, nullptr), 12.0) << answer;
}

TEST_F(SimWithSerlink, VanishedLineFailsTheRead) {
  sim_.DropLine("COM7");
  double value = 1;
  // The read fails once the line is gone and resets value from 1 to 0.
  EXPECT_LT(Read(3, 1, 0, &value), 0);
  EXPECT_EQ(value, 0);
}

}  // namespace
}  // namespace korvel::sim
