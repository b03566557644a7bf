// TExCOM: one serial port object behind a port handle. It keeps the port's name, rate, reply
// time and framing, opens the device, moves parcels and blocks, and runs complete exchanges
// with one instrument in the text protocol or the register protocol.
//
// One thread at a time per object; only `Searching` is written from another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/messages.h"
#include "platform/serial_device.h"

namespace serlink {

struct TDeviceInfo;

class TExCOM {
 public:
  TExCOM();
  ~TExCOM();
  TExCOM(const TExCOM&) = delete;
  TExCOM& operator=(const TExCOM&) = delete;

  bool IsOpen() const { return PortHandle.IsOpen(); }

  int32_t Open(std::string_view portName);
  int32_t Close();

  int32_t SetBaudRate(uint16_t rate);
  int32_t SetBaudRateAdv(uint32_t rate);
  int32_t SetBaudRateMB(uint32_t rate, uint8_t parity);
  int32_t SetTimeout(uint16_t replyTime);
  int32_t SetTimeoutMB(uint16_t replyTime);
  int32_t AutoConfigTimeout(uint16_t type);

  int32_t TransmitParcel(std::string_view parcel);
  int32_t ReceiveParcel(std::string* parcel);
  int32_t TransmitBlock(const uint8_t* block, uint16_t length);
  int32_t ReceiveBlock(uint8_t* block, uint16_t length);
  int32_t TransmitBlockMB(const uint8_t* block, uint16_t length);
  int32_t ReceiveBlockMB(uint8_t* block, uint16_t* length);

  // `data` holds the parameter in and, once an answer was analysed, the answer data out.
  int32_t Exchange(uint16_t type, uint8_t address, uint8_t command, std::string* data);
  int32_t GetDeviceData(uint16_t type, uint8_t address, uint16_t reading, double* value);

  int32_t SearchAvailableCOMPorts(bool progress, platform::TargetId target, std::string* ports);
  int32_t SearchAvailableDevices(bool progress, platform::TargetId target, uint16_t selector,
                                 uint8_t first, uint8_t last, std::string* devices);
  void StopSearchAvailableDevices() { Searching = false; }

  // Fields, in the order of the original object.
  platform::MessageId SearchPortsMessage;
  platform::MessageId SearchDevicesMessage;
  int32_t LastError = 0;
  std::atomic<bool> Searching{true};
  uint32_t FrameGap = 0;  // ms
  platform::SerialDevice PortHandle;
  std::string PortPath;  // "\\?\" and the port name, as the original kept it
  uint32_t BaudRate = 9600;
  uint16_t ReplyTime = 1000;  // ms, the wait for each received byte
  uint8_t Parity = 0;
  // Requests before which the line held stale input (a late answer, noise) that was thrown
  // away: a diagnostic for the program's port counters.
  uint32_t StaleInputs = 0;

 private:
  int32_t ApplyLineSettings(uint8_t parity, uint8_t stopBits);
  // Reads the time-outs, then writes the text protocol's or the register protocol's
  // (which also computes and stores FrameGap).
  int32_t ApplyTimeouts(bool registerFraming);
  int32_t ApplyRegisterSetup();
  int32_t ExchangeText(uint16_t type, uint8_t address, uint8_t command, std::string* data);
  int32_t ExchangeRegister(const TDeviceInfo& info, uint8_t address, uint8_t command,
                           std::string* data);
  struct RegisterFrame {
    uint8_t function = 0;
    uint8_t registers = 0;
  };
  int32_t ReceiveUpTo(uint8_t* block, uint16_t* length, const RegisterFrame* frame);
  // Before every request: what the line still holds is no answer to it (see com_u.cpp).
  void DiscardStaleInput();
  // A receive gave up waiting: the instrument may still answer, up to one reply time later.
  void AnswerMayComeLate();

  std::chrono::steady_clock::time_point lateAnswerUntil_{};
};

// 3.5 characters of 11 bits at the rate, rounded to whole ms (ties to even).
uint32_t FrameGapFor(uint32_t baudRate);

// True for the rates the setters accept (`withHighRate`: also 115200).
bool IsAcceptedRate(uint32_t rate, bool withHighRate);

// Checks a port name (COM1..COM256, "COM" in capitals) and yields its number.
bool ParsePortName(std::string_view name, int* number);

// Register answer of a reading (type 71: function 3, 3 registers; 73-75: function 4, 4) from
// the instrument at `address` (-20 for an answer from another address).
int32_t AnalyseRegisterAnswer(const TDeviceInfo& info, uint8_t address, uint8_t command,
                              const uint8_t* block, uint16_t length, std::string* data);

// Fixed-point text with 9 significant digits and 5 decimals, "." whatever the locale.
std::string FormatRegisterValue(double value);

// A decimal floating-point number that is the whole text ("." decimal point).
bool ParseDeviceNumber(std::string_view text, double* value);

}  // namespace serlink
