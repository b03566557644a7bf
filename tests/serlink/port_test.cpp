// The port object through the exports: the handle frame, settings, opening, raw transfers and
// exchanges over a pseudo-terminal, and the instrument search.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "platform/messages.h"
#include "pty_line.h"
#include "serlink_test_util.h"

using namespace std::chrono_literals;

namespace {

// "!addr;data;crc\r" as an instrument sends it.
std::string AnswerParcel(int address, const std::string& data) {
  // The checksum covers "!" through the ";" after the data, and the parcel ends in its decimal
  // checksum and CR, the form SL_AnalysisAnswerParcel checks.
  const std::string covered = "!" + std::to_string(address) + ";" + data + ";";
  TextBuffer crc;
  SL_ASCIICRCWord(covered.c_str(), &crc.ptr);
  return covered + crc.str() + "\r";
}

// Address and command of a request parcel ("\xFF:addr;cmd;...").
bool ParseRequest(const std::string& request, int* address, int* command) {
  // The search for ':' skips the leading 0xFF byte; unless two ';'-terminated numbers follow the
  // ':', sscanf matches fewer than 2 and the request is rejected.
  const size_t colon = request.find(':');
  return colon != std::string::npos &&
         std::sscanf(request.c_str() + colon + 1, "%d;%d;", address, command) == 2;
}

// Closes and then frees when it leaves scope; the close result is ignored, so ports that were
// never opened use it too.
struct Port {
  SL_Handle h = SL_CreateCOM();
  ~Port() {
    SL_CloseCOM(h);
    SL_FreeCOM(&h);
  }
};

}  // namespace

TEST(PortFrame, NullHandleIsRefusedAndNothingIsWritten) {
  SL_Handle null = nullptr;
  uint16_t u16 = 7;
  uint32_t u32 = 7;
  double value = 7;
  TextBuffer text;
  text.storage[0] = 'k';
  uint8_t block[4] = {};
  // Every export that takes a handle must return -99, and the preset 7s and "k" show that none of
  // them wrote an output.
  const int32_t results[] = {
      SL_FreeCOM(&null),
      SL_SetBaudRate(null, 9600), SL_GetBaudRate(null, &u16), SL_SetBaudRateAdv(null, 9600),
      SL_GetBaudRateAdv(null, &u32), SL_SetBaudRateMB(null, 9600, 0), SL_SetTimeout(null, 10),
      SL_GetTimeout(null, &u16), SL_SetTimeoutMB(null, 10), SL_AutoConfigTimeout(null, 3),
      SL_OpenCOM(null, "COM1"), SL_CloseCOM(null), SL_TransmitParcel(null, "x"),
      SL_ReceiveParcel(null, &text.ptr), SL_TransmitBlock(null, block, 4),
      SL_ReceiveBlock(null, block, &u16), SL_TransmitBlockMB(null, block, 4),
      SL_ReceiveBlockMB(null, block, &u16), SL_Exchange(null, 3, 1, 1, &text.ptr),
      SL_GetDeviceData(null, 3, 1, 0, &value), SL_SearchAvailableCOMPorts(null, 0, 0, &text.ptr),
      SL_SearchAvailableDevices(null, 0, 0, 17, 1, 2, &text.ptr),
      SL_StopSearchAvailableDevices(null)};
  for (int32_t r : results) EXPECT_EQ(r, -99);
  EXPECT_EQ(u16, 7);
  EXPECT_EQ(u32, 7u);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(text.str(), "k");
  // No pointer at all is refused like a pointer to a null handle.
  EXPECT_EQ(SL_FreeCOM(nullptr), -99);
}

TEST(PortFrame, CreateAndFree) {
  SL_Handle h = SL_CreateCOM();
  ASSERT_NE(h, nullptr);
  uint32_t rate = 0;
  uint16_t reply = 0;
  EXPECT_EQ(SL_GetBaudRateAdv(h, &rate), 0);
  EXPECT_EQ(SL_GetTimeout(h, &reply), 0);
  EXPECT_EQ(rate, 9600u);
  EXPECT_EQ(reply, 1000);
  // Freeing nulls the caller's handle, so a second free sees null and returns -99.
  EXPECT_EQ(SL_FreeCOM(&h), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(SL_FreeCOM(&h), -99);
}

TEST(PortSettings, RateRules) {
  Port port;
  struct Case {
    uint32_t rate;
    int32_t plain, adv;
  };
  // plain is the expected result of the 16-bit setter; adv is expected from both the wider setter
  // and the MB setter.
  const Case cases[] = {{300, 0, 0},     {600, 0, 0},   {1200, 0, 0},   {2400, 0, 0},
                        {4800, 0, 0},    {9600, 0, 0},  {9650, 0, 0},   {19200, 0, 0},
                        {38400, 0, 0},   {57600, 0, 0}, {14400, -2, -2}, {0, -2, -2},
                        {115200, -2, 0}, {38500, -2, -2}};
  for (const Case& c : cases) {
    // The 16-bit setter is tried only where the rate fits its parameter, so 115200 reaches only
    // the wider setters.
    if (c.rate <= 0xFFFF) {
      EXPECT_EQ(SL_SetBaudRate(port.h, static_cast<uint16_t>(c.rate)), c.plain) << c.rate;
    }
    EXPECT_EQ(SL_SetBaudRateAdv(port.h, c.rate), c.adv) << c.rate;
    EXPECT_EQ(SL_SetBaudRateMB(port.h, c.rate, 2), c.adv) << c.rate;
  }
  ASSERT_EQ(SL_SetBaudRateAdv(port.h, 9650), 0);
  uint32_t stored = 0;
  SL_GetBaudRateAdv(port.h, &stored);
  EXPECT_EQ(stored, 9650u);
  EXPECT_EQ(SL_SetBaudRateAdv(port.h, 14400), -2);  // a rejected rate changes nothing
  SL_GetBaudRateAdv(port.h, &stored);
  EXPECT_EQ(stored, 9650u);
  ASSERT_EQ(SL_SetBaudRateAdv(port.h, 115200), 0);
  uint16_t low = 0;
  EXPECT_EQ(SL_GetBaudRate(port.h, &low), 0);
  // The 16-bit getter returns the stored rate cut to 16 bits: 115200 - 65536 = 49664.
  EXPECT_EQ(low, 49664);
}

TEST(PortOpening, NamesAndStates) {
  PtyLine line({"COM1", "COM256", "COM001", "COM0012X"});
  // Each name gets a fresh Port, freed before the next, so one successful open never holds the
  // line against the next; all four accepted names are mapped by the line.
  const std::pair<const char*, int32_t> names[] = {
      {"COM1", 0},    {"COM256", 0},  {"COM001", 0}, {"COM0012X", 0},  // only 4 digits are read
      {"com1", -2},   {"COM0", -2},   {"COM257", -2}, {"COM", -2},
      {"COM1 ", -2},  {"COMx", -2},   {"", -2},       {nullptr, -2}};
  for (auto [name, expected] : names) {
    Port port;
    EXPECT_EQ(SL_OpenCOM(port.h, name), expected) << (name ? name : "(null)");
  }

  Port first, second;
  ASSERT_EQ(SL_OpenCOM(first.h, "COM1"), 0);
  // Reopening the same handle gives -3, another handle on a held line gives -5 and a second close
  // gives -10; after the close the line opens again.
  EXPECT_EQ(SL_OpenCOM(first.h, "COM1"), -3);
  EXPECT_EQ(SL_OpenCOM(second.h, "COM1"), -5);
  EXPECT_EQ(SL_CloseCOM(first.h), 0);
  EXPECT_EQ(SL_CloseCOM(first.h), -10);
  EXPECT_EQ(SL_OpenCOM(second.h, "COM1"), 0);
}

TEST(PortOpening, MissingDeviceAndUnopenableRate) {
  PtyLine line;
  platform::IniFile map(line.dir() / "ports.ini");
  map.WriteString("Ports", "COM9", (line.dir() / "no-such-tty").string());
  map.Save(nullptr);
  Port port;
  // COM9 maps to a path that does not exist, which gives -4.
  EXPECT_EQ(SL_OpenCOM(port.h, "COM9"), -4);

  ASSERT_EQ(SL_SetBaudRateAdv(port.h, 115200), 0);
  EXPECT_EQ(SL_OpenCOM(port.h, "COM1"), -2);  // the open applies the 16-bit rule
  Port other;
  EXPECT_EQ(SL_OpenCOM(other.h, "COM1"), 0);  // the failed open left the port free
}

// Each test gets a line mapped to COM1, already opened with a reply time of 100, which bounds
// every wait on silence here.
class OpenLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SL_OpenCOM(port_.h, "COM1"), 0);
    ASSERT_EQ(SL_SetTimeout(port_.h, 100), 0);
  }
  // line_ is built first, so its port map is in place before SetUp opens COM1, and port_ is closed
  // before the line is torn down.
  PtyLine line_;
  Port port_;
};

TEST_F(OpenLine, ReceiveParcelSkipsGarbageAndKeepsTheLimit) {
  // Bytes before the "!" start, including 0xFF and a stray CR, are dropped; the parcel runs from
  // "!" through the CR.
  line_.Send("noise\xFF\r!1;2;3\r");
  TextBuffer parcel;
  EXPECT_EQ(SL_ReceiveParcel(port_.h, &parcel.ptr), 0);
  EXPECT_EQ(parcel.str(), "!1;2;3\r");

  const std::string longest = "!" + std::string(253, 'x') + "\r";  // 255 bytes
  line_.Send(longest);
  EXPECT_EQ(SL_ReceiveParcel(port_.h, &parcel.ptr), 0);
  EXPECT_EQ(parcel.str(), longest);

  line_.Send("!" + std::string(254, 'x') + "\r");  // 256 bytes
  // One byte over the 255 limit fails with -14 and clears the output.
  EXPECT_EQ(SL_ReceiveParcel(port_.h, &parcel.ptr), -14);
  EXPECT_EQ(parcel.str(), "");
  EXPECT_EQ(SL_ReceiveParcel(port_.h, &parcel.ptr), -14);  // silence
}

TEST_F(OpenLine, BlocksExactAndUpTo) {
  uint8_t block[16] = {};
  uint16_t length = 13;
  // The MB receive takes up to length bytes: 11 arrive, so length becomes 11; with nothing queued
  // it gives -14 and length 0.
  line_.Send(std::string(11, '\x7F'));
  EXPECT_EQ(SL_ReceiveBlockMB(port_.h, block, &length), 0);
  EXPECT_EQ(length, 11);
  length = 13;
  EXPECT_EQ(SL_ReceiveBlockMB(port_.h, block, &length), -14);
  EXPECT_EQ(length, 0);

  line_.Send("abc");
  length = 4;
  // The plain receive needs exactly length bytes: with 3 of 4 it gives -14 and keeps length 4, yet
  // the 3 bytes are still stored.
  EXPECT_EQ(SL_ReceiveBlock(port_.h, block, &length), -14);  // one short
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::memcmp(block, "abc", 3), 0);

  EXPECT_EQ(SL_TransmitBlock(port_.h, reinterpret_cast<const uint8_t*>("xyz"), 3), 0);
  char sent[3];
  // What the port transmits appears on the pty master.
  ASSERT_EQ(::read(line_.master(), sent, 3), 3);
  EXPECT_EQ(std::memcmp(sent, "xyz", 3), 0);
  EXPECT_EQ(SL_TransmitParcel(port_.h, ""), -12);
}

TEST_F(OpenLine, ClosedPortFailsInTheTransferCalls) {
  ASSERT_EQ(SL_CloseCOM(port_.h), 0);
  TextBuffer parcel;
  // On a closed port transmitting gives -11 and receiving -13; GetDeviceData fails at its transmit
  // and still zeroes its output.
  EXPECT_EQ(SL_TransmitParcel(port_.h, "!1\r"), -11);
  EXPECT_EQ(SL_ReceiveParcel(port_.h, &parcel.ptr), -13);
  double value = 5;
  EXPECT_EQ(SL_GetDeviceData(port_.h, 3, 1, 0, &value), -11);
  EXPECT_EQ(value, 0);
}

TEST_F(OpenLine, TextExchangeResults) {
  struct Case {
    std::string reply;  // "" = silence
    int32_t result;
    std::string data;
  };
  // The buffer carries the parameter "0" in and the answer data out; a "$5" answer keeps its text
  // with -1005, a wrong address gives -20 but still returns the data, empty data gives -21 and a
  // bad checksum -19.
  const Case cases[] = {
      {AnswerParcel(1, "23.5"), 0, "23.5"},
      {"\x01\x02noise" + AnswerParcel(1, "-7.25e1"), 0, "-7.25e1"},
      {AnswerParcel(1, "$5"), -1005, "$5"},
      {AnswerParcel(2, "23.5"), -20, "23.5"},
      {AnswerParcel(1, ""), -21, ""},
      {"!1;23.5;1\r", -19, ""},
      {"", -14, "0"},  // no answer: the parameter stays
  };
  for (const Case& c : cases) {
    line_.Respond([&](const std::string&) { return c.reply; });
    TextBuffer data;
    std::strcpy(data.storage, "0");
    EXPECT_EQ(SL_Exchange(port_.h, 3, 1, 1, &data.ptr), c.result) << c.reply;
    EXPECT_EQ(data.str(), c.data) << c.reply;
    // The responder holds c by reference, so it must be joined before this iteration's c goes
    // away.
    line_.Stop();
  }
}

TEST_F(OpenLine, DeviceDataParsesTheWholeAnswer) {
  std::string requested;
  std::string reply = AnswerParcel(1, "23.5");
  line_.Respond([&](const std::string& request) {
    requested = request;
    return reply;
  });
  double value = 0;
  ASSERT_EQ(SL_GetDeviceData(port_.h, 3, 1, 0, &value), 0);
  line_.Stop();  // joins the responder: its writes are visible from here on
  EXPECT_EQ(value, 23.5);
  EXPECT_EQ(requested, "\xFF:1;1;0;7627\r");  // the worked example on the wire
  uint16_t reply_time = 0;
  SL_GetTimeout(port_.h, &reply_time);
  EXPECT_EQ(reply_time, 400);  // the type's reply time replaced the caller's

  reply = AnswerParcel(1, "12a");
  line_.Respond([&](const std::string&) { return reply; });
  // Data that is not wholly a number gives -21 and zeroes the value, rather than taking the 12 in
  // front.
  EXPECT_EQ(SL_GetDeviceData(port_.h, 3, 1, 0, &value), -21);
  EXPECT_EQ(value, 0);
}

TEST_F(OpenLine, RegisterExchangeOnTheWire) {
  std::string requested;
  line_.Respond([&](const std::string& request) {
    requested = request;
    // Address 1, function 3, 6 data bytes: 23.5 as 0x41BC0000, high word first, then a zero status
    // word; the CRC call appends two bytes, growing length from 9 to 11.
    std::string answer = {'\x01', '\x03', '\x06', '\x41', '\xBC', 0, 0, 0, 0};
    uint8_t bytes[16];
    std::memcpy(bytes, answer.data(), answer.size());
    uint16_t length = static_cast<uint16_t>(answer.size());
    uint16_t crc = 0;
    SL_ArrayCRCWord(bytes, &length, &crc);
    return std::string(reinterpret_cast<char*>(bytes), length);
  });
  double value = 0;
  ASSERT_EQ(SL_GetDeviceData(port_.h, 71, 1, 2, &value), 0);
  line_.Stop();
  EXPECT_EQ(value, 23.5);
  // Function 3, register 1296 + 3 * 2 = 1302 (0x0516), 3 registers, CRC low byte first.
  ASSERT_EQ(requested.size(), 8u);
  EXPECT_EQ(requested.substr(0, 6), std::string("\x01\x03\x05\x16\x00\x03", 6));
}

TEST_F(OpenLine, VanishedDeviceEndsTheExchange) {
  std::atomic<bool> asked{false};
  // The responder only flags that a request arrived and stays silent, so the exchange is still
  // waiting when the other thread closes the master.
  line_.Respond([&](const std::string&) {
    asked = true;
    return std::string();
  });
  std::thread pull([&] {
    while (!asked) std::this_thread::yield();
    line_.Vanish();
  });
  // The long reply time keeps the call waiting until the device vanishes; the result may then be
  // -13 or -14.
  SL_SetTimeout(port_.h, 60000);
  double value = 0;
  const int32_t result = SL_GetDeviceData(port_.h, 0, 1, 0, &value);
  pull.join();
  EXPECT_TRUE(result == -13 || result == -14) << result;
  // Later calls on the same handle keep failing once the device is gone.
  EXPECT_EQ(SL_GetDeviceData(port_.h, 3, 1, 0, &value) < 0, true);
}

TEST_F(OpenLine, InstrumentSearchStopsAndReportsProgress) {
  // Progress comes as this registered message, with wparam the address probed and lparam the
  // address found there or 65535 where nothing answered.
  const platform::MessageId progress = platform::RegisterMessage("SX_SearchAvailableDevices");
  std::vector<std::pair<uintptr_t, intptr_t>> seen;
  platform::MessageTarget window([&](const platform::Message& m) {
    if (m.id == progress) seen.emplace_back(m.wparam, m.lparam);
    return 0;
  });
  std::atomic<int> probes{0};
  // The responder thread calls the stop export on this same handle while the search runs on the
  // test thread.
  Port* port = &port_;
  line_.Respond([&](const std::string& request) {
    int address = 0, command = 0;
    if (!ParseRequest(request, &address, &command)) return std::string();
    // Stopping during the third probe still lets that probe's answer count, so address 3 is listed
    // and the search ends before address 4.
    if (++probes == 3) SL_StopSearchAvailableDevices(port->h);
    return address % 2 ? AnswerParcel(address, std::to_string(10 + address)) : std::string();
  });
  TextBuffer found;
  // Odd addresses answer with 10 + address, giving "(address,data)" pairs for 1 and 3 only.
  ASSERT_EQ(SL_SearchAvailableDevices(port_.h, 1, window.Id(), 17, 1, 10, &found.ptr), 0);
  EXPECT_EQ(found.str(), "(1,11)(3,13)");
  window.ProcessMessages();
  // The posted messages wait in the queue and are only delivered here, after the search has
  // returned.
  EXPECT_EQ(seen, (std::vector<std::pair<uintptr_t, intptr_t>>{{1, 1}, {2, 65535}, {3, 3}}));

  // A first address above the last gives -2, and an unknown type gives -17 with an empty list.
  EXPECT_EQ(SL_SearchAvailableDevices(port_.h, 0, 0, 17, 5, 3, &found.ptr), -2);
  EXPECT_EQ(SL_SearchAvailableDevices(port_.h, 0, 0, 14, 1, 1, &found.ptr), -17);
  EXPECT_EQ(found.str(), "");
}

TEST(InstrumentSearch, ClosedPortFailsAtTheFirstProbe) {
  Port port;
  TextBuffer found;
  // The port was never opened, so the first probe's transmit fails and the search returns -11 with
  // nothing listed.
  EXPECT_EQ(SL_SearchAvailableDevices(port.h, 0, 0, 17, 1, 10, &found.ptr), -11);
  EXPECT_EQ(found.str(), "");
}

TEST(PortSearch, FindsMappedPortsAndPostsProgress) {
  // Both names map to the one pty, so each is found as a device.
  PtyLine line({"COM2", "COM200"});
  const platform::MessageId progress = platform::RegisterMessage("SX_SearchAvailableCOMPorts");
  std::vector<uintptr_t> seen;
  platform::MessageTarget window([&](const platform::Message& m) {
    if (m.id == progress) seen.push_back(m.wparam);
    return 0;
  });
  Port holder;  // a port held by someone else is still listed
  ASSERT_EQ(SL_OpenCOM(holder.h, "COM2"), 0);
  Port port;
  TextBuffer ports;
  ASSERT_EQ(SL_SearchAvailableCOMPorts(port.h, 1, 0, &ports.ptr), 0);
  const std::string text = ports.str();
  // Each found port is listed as its name followed by ";".
  EXPECT_NE(text.find("COM2;"), std::string::npos) << text;
  EXPECT_NE(text.find("COM200;"), std::string::npos) << text;
  window.ProcessMessages();
  // Four progress messages arrive, at 64, 128, 192 and 256, the highest number the open accepts.
  EXPECT_EQ(seen, (std::vector<uintptr_t>{64, 128, 192, 256}));
}
