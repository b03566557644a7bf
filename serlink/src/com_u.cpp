/*
 * Implements the serial port object: it opens a named port, applies the rate, framing and
 * time-outs, and moves text parcels or binary register frames. The setters store their value in
 * the object and write it to the port only while it is open, which is why Open reapplies the
 * stored rate and reply time. Exchange runs one request and its answer: it looks up the type, sets
 * the time-outs for that type's protocol, then runs either the text exchange, which reads from '!'
 * to a carriage return, or the register exchange with its CRC. Every transmit first discards stale
 * input. Each receive time-out opens a window in which a late answer is expected and is later
 * discarded.
 */
#include "com_u.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ascii_u.h"
#include "catalogue.h"
#include "ieee754.h"
#include "platform/port_map.h"
#include "result_texts.h"
#include "serlink_device_types.h"
#include "serlink_result_codes.h"

namespace serlink {
namespace {

// Prefix put before the port name in PortPath. The port map is given only the name, without this
// prefix.
constexpr const char* kPathPrefix = "\\\\?\\";
// Longest text answer kept, counted from '!' up to and including the carriage return.
constexpr size_t kMaxAnswerParcel = 255;
// Noise without a "!" is skipped only this far; a line that babbles for ever must not hold
// the caller for ever.
constexpr size_t kMaxSkippedNoise = 65536;
// Longest register answer: address, function, byte count, 4 registers of 2 bytes and a 2-byte CRC,
// so 1+1+1+8+2 = 13.
constexpr uint16_t kMaxRegisterAnswer = 13;

// On false the outputs are left untouched, so callers must initialise them first.
bool IsRegisterReadingType(uint16_t type, uint8_t* function, uint8_t* registers) {
  if (type == kTypeRegisterTriple) {
    *function = 3;
    *registers = 3;
    return true;
  }
  if (type >= 73 && type <= 75) {
    *function = 4;
    *registers = 4;
    return true;
  }
  return false;
}

// A frame gap of 0, which happens at high rates, skips the sleep entirely.
void Pause(uint32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int32_t MapOpenError(platform::SerialOpenError error) {
  switch (error) {
    case platform::SerialOpenError::kNone: return kOk;
    case platform::SerialOpenError::kNoSuchDevice: return kPortMissing;
    case platform::SerialOpenError::kAccessDenied: return kPortBusy;
    default: return kPortUnavailable;
  }
}

}  // namespace

// 3.5 characters of 11 bits are 38.5 bit times. At 9600 baud, 38500/9600 = 4.01, so 4 ms; at 19200
// it is 2 ms; at 115200 it is 0.33, so 0 ms. A rate of 0 returns 0 instead of dividing by zero.
uint32_t FrameGapFor(uint32_t baudRate) {
  if (baudRate == 0) return 0;
  return static_cast<uint32_t>(std::nearbyint(38.5 * 1000.0 / baudRate));
}

// Rates up to 19200 are matched on rate / 100 (9600 gives 96). 38400 and 57600 are matched
// exactly, and 115200 only when withHighRate is set.
bool IsAcceptedRate(uint32_t rate, bool withHighRate) {
  switch (rate / 100) {
    case 3:
    case 6:
    case 12:
    case 24:
    case 48:
    case 96:
    case 192: return true;
    default: break;
  }
  return rate == 38400 || rate == 57600 || (withHighRate && rate == 115200);
}

// Example: "COM12" yields 12, while "COM0", "COM257" and "COM1x" fail. The parsed digits must fill
// the whole span that was read. from_chars accepts a minus sign, and the range check then rejects
// the negative value.
bool ParsePortName(std::string_view name, int* number) {
  if (name.size() < 4 || name.substr(0, 3) != "COM") return false;
  const std::string_view digits = name.substr(3, 4);  // only these four are read
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return false;
  if (value < 1 || value > 256) return false;
  *number = value;
  return true;
}

TExCOM::TExCOM()
    : SearchPortsMessage(platform::RegisterMessage("SX_SearchAvailableCOMPorts")),
      SearchDevicesMessage(platform::RegisterMessage("SX_SearchAvailableDevices")),
      PortPath(std::string(kPathPrefix) + "COM1") {}

// The original left an open port open when its object was destroyed, which kept the port
// busy until the process ended; closing here costs nothing to a caller that closed first.
TExCOM::~TExCOM() = default;

int32_t TExCOM::Open(std::string_view portName) {
  // Reopening is refused rather than closing the open port, and the code is kept in LastError like
  // every Open result.
  if (IsOpen()) return LastError = kPortAlreadyOpen;
  int number = 0;
  if (!ParsePortName(portName, &number)) return LastError = kBadArgument;
  // PortPath is set before the open is tried, so after a failed Open it names the port that
  // failed.
  PortPath = std::string(kPathPrefix) + std::string(portName);
  const std::string device = platform::PortMap::Load().DevicePath(portName, number);
  if (const int32_t opened = MapOpenError(PortHandle.Open(device)); opened != kOk) {
    return LastError = opened;
  }
  // The 16-bit rule: a stored 115200 cannot be applied here.
  int32_t result = SetBaudRate(static_cast<uint16_t>(BaudRate));
  // A setter called on a closed port only stores its value, so Open applies the stored values
  // here. SetBaudRate writes no parity and one stop bit, whatever Parity holds.
  if (result == kOk) result = SetTimeout(ReplyTime);
  // Clears a break condition and empties both directions, so the first exchange starts on an idle,
  // empty line.
  if (result == kOk && !(PortHandle.ClearBreak() && PortHandle.PurgeOutput() && PortHandle.PurgeInput())) {
    result = kCannotWriteSettings;
  }
  // A port that could not be configured is closed again, so IsOpen is true only after a complete
  // set-up.
  if (result != kOk) PortHandle.Close();
  return LastError = result;
}

int32_t TExCOM::Close() { return PortHandle.Close() ? kOk : kCannotClose; }

// On a closed port this writes nothing and returns kOk. The current settings are read first, so
// fields this method does not set keep the port's own values.
int32_t TExCOM::ApplyLineSettings(uint8_t parity, uint8_t stopBits) {
  if (!IsOpen()) return kOk;
  platform::LineSettings settings;
  if (!PortHandle.GetLineSettings(&settings)) return kCannotReadSettings;
  settings.baudRate = BaudRate;
  settings.dataBits = 8;
  settings.parity = parity;
  settings.stopBits = stopBits;
  return PortHandle.SetLineSettings(settings) ? kOk : kCannotWriteSettings;
}

// The parameter is 16 bits wide, so 115200 can never reach this method. SetBaudRateAdv takes the
// full width.
int32_t TExCOM::SetBaudRate(uint16_t rate) {
  if (!IsAcceptedRate(rate, false)) return kBadArgument;
  BaudRate = rate;
  return ApplyLineSettings(platform::kParityNone, 1);
}

int32_t TExCOM::SetBaudRateAdv(uint32_t rate) {
  if (!IsAcceptedRate(rate, true)) return kBadArgument;
  BaudRate = rate;
  return ApplyLineSettings(platform::kParityNone, 1);
}

int32_t TExCOM::SetBaudRateMB(uint32_t rate, uint8_t parity) {
  if (!IsAcceptedRate(rate, true)) return kBadArgument;
  BaudRate = rate;
  Parity = parity;
  // No parity uses two stop bits and any parity uses one, so a character stays 11 bits long, as
  // FrameGapFor assumes.
  return ApplyLineSettings(parity, parity == platform::kParityNone ? 2 : 1);
}

int32_t TExCOM::ApplyTimeouts(bool registerFraming) {
  if (!IsOpen()) return kOk;
  platform::SerialTimeouts timeouts;
  if (!PortHandle.GetTimeouts(&timeouts)) return kCannotReadSettings;
  // FrameGap is recomputed from the current BaudRate only for register framing. Text framing
  // leaves the last value in place.
  if (registerFraming) FrameGap = FrameGapFor(BaudRate);
  timeouts.readInterval = registerFraming ? FrameGap : 0;
  timeouts.readTotalConstant = ReplyTime;
  return PortHandle.SetTimeouts(timeouts) ? kOk : kCannotWriteSettings;
}

int32_t TExCOM::SetTimeout(uint16_t replyTime) {
  ReplyTime = replyTime;
  return ApplyTimeouts(false);
}

int32_t TExCOM::SetTimeoutMB(uint16_t replyTime) {
  ReplyTime = replyTime;
  return ApplyTimeouts(true);
}

// Forces no parity and two stop bits while keeping the rate, then writes the register time-outs.
// Unlike SetBaudRateMB, it ignores the stored Parity.
int32_t TExCOM::ApplyRegisterSetup() {
  if (!IsOpen()) return kOk;
  platform::LineSettings settings;
  if (!PortHandle.GetLineSettings(&settings)) return kCannotReadSettings;
  // Every register exchange repeats this set-up; rewriting unchanged settings would only
  // cost a termios write per exchange.
  if (settings.parity != platform::kParityNone || settings.stopBits != 2) {
    settings.parity = platform::kParityNone;
    settings.stopBits = 2;
    if (!PortHandle.SetLineSettings(settings)) return kCannotWriteSettings;
  }
  return ApplyTimeouts(true);
}

int32_t TExCOM::AutoConfigTimeout(uint16_t type) {
  const TDeviceInfo* info = FindDeviceByType(type);
  if (!info) return LastError = kUnknownType;
  if (info->Protocol == ProtocolKind::kText) return LastError = SetTimeout(info->ReplyTime);
  // A register type stores the reply time directly. ApplyRegisterSetup then writes it, together
  // with the frame gap, through ApplyTimeouts(true).
  ReplyTime = info->ReplyTime;
  return LastError = ApplyRegisterSetup();
}

int32_t TExCOM::TransmitParcel(std::string_view parcel) {
  // Parcels that are empty, or too long for TransmitBlock's 16-bit length, are refused before
  // anything is discarded or written.
  if (parcel.empty() || parcel.size() > 0xFFFF) return kTransmitError;
  return TransmitBlock(reinterpret_cast<const uint8_t*>(parcel.data()), static_cast<uint16_t>(parcel.size()));
}

// Bytes before the first '!' are dropped. Example: "xx!01\r" yields "!01\r". A time-out, even in
// the middle of a parcel, fails the receive and opens the late-answer window.
int32_t TExCOM::ReceiveParcel(std::string* parcel) {
  parcel->clear();
  std::string received;
  size_t skipped = 0;
  for (;;) {
    uint8_t byte = 0;
    const platform::ReadStatus status = PortHandle.ReadByte(&byte);
    if (status == platform::ReadStatus::kError) return kCannotReceive;
    if (status == platform::ReadStatus::kTimeout) {
      AnswerMayComeLate();
      return kReceiveError;
    }
    if (received.empty() && byte != '!') {
      if (++skipped > kMaxSkippedNoise) return kReceiveError;
      continue;
    }
    // Checked before the byte is appended, so a parcel holds at most 255 bytes including the
    // carriage return.
    if (received.size() == kMaxAnswerParcel) return kReceiveError;
    received.push_back(static_cast<char>(byte));
    if (byte == kCarriageReturn) break;
  }
  lateAnswerUntil_ = {};  // a late answer, if one was awaited, has been taken (a retry's)
  *parcel = std::move(received);
  return kOk;
}

// An answer that came after its exchange gave up, or noise, would otherwise be read as the
// answer to the next request: the next channel of the same instrument would show its
// neighbour's value, with good quality. So what the receive queue holds is thrown away
// before every request, and after a receive that timed out also whatever arrives within
// one reply time of it (the late answer itself). The original kept the queue.
void TExCOM::DiscardStaleInput() {
  // Example: a receive timed out at t with ReplyTime 1000 and the next request comes at t+300 ms;
  // the line is drained for 700 ms, rounded up, so the late answer is caught as well. With no
  // window open, only bytes already queued are discarded.
  const auto now = std::chrono::steady_clock::now();
  const auto quiet = lateAnswerUntil_ > now
                         ? std::chrono::ceil<std::chrono::milliseconds>(lateAnswerUntil_ - now)
                         : std::chrono::milliseconds(0);
  lateAnswerUntil_ = {};
  // Counts requests, not bytes: one per request, however much was thrown away.
  if (PortHandle.DiscardInput(quiet) > 0) ++StaleInputs;
}

void TExCOM::AnswerMayComeLate() {
  // Each time-out restarts the window from now. A successful ReceiveParcel or the next discard
  // clears it.
  lateAnswerUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ReplyTime);
}

int32_t TExCOM::TransmitBlock(const uint8_t* block, uint16_t length) {
  // TransmitParcel also goes through here, so every text parcel is preceded by the discard too.
  DiscardStaleInput();
  const ssize_t written = PortHandle.Write(block, length);
  if (written < 0) return kCannotTransmit;
  // A negative count is a write failure. Zero or a short count is a partial write.
  if (written == 0 || static_cast<size_t>(written) != length) return kTransmitError;
  return kOk;
}

// Unlike ReceiveUpTo, this fails on a time-out even after some bytes have arrived.
int32_t TExCOM::ReceiveBlock(uint8_t* block, uint16_t length) {
  for (uint16_t i = 0; i < length; ++i) {
    const platform::ReadStatus status = PortHandle.ReadByte(&block[i]);
    if (status == platform::ReadStatus::kError) return kCannotReceive;
    if (status == platform::ReadStatus::kTimeout) {
      AnswerMayComeLate();
      return kReceiveError;
    }
  }
  return kOk;
}

int32_t TExCOM::TransmitBlockMB(const uint8_t* block, uint16_t length) {
  // The frame gap of silence before and after the frame marks its edges on the line. After a
  // failed write there is no frame to end, so the second pause is skipped.
  Pause(FrameGap);
  const int32_t result = TransmitBlock(block, length);
  if (result != kCannotTransmit) Pause(FrameGap);
  return result;
}

int32_t TExCOM::ReceiveBlockMB(uint8_t* block, uint16_t* length) {
  return ReceiveUpTo(block, length, nullptr);
}

// A time-out before the first byte is an error and opens the late-answer window. A time-out after
// some bytes ends the read with kOk and the short count in *length, which the analysis then
// checks.
int32_t TExCOM::ReceiveUpTo(uint8_t* block, uint16_t* length, const RegisterFrame* frame) {
  uint16_t expected = *length;
  uint16_t received = 0;
  int32_t result = kOk;
  while (received < expected) {
    const platform::ReadStatus status = PortHandle.ReadByte(&block[received]);
    if (status == platform::ReadStatus::kError) {
      result = kCannotReceive;
      break;
    }
    if (status == platform::ReadStatus::kTimeout) {
      if (received == 0) {
        AnswerMayComeLate();
        result = kReceiveError;
      }
      break;
    }
    // A register answer is complete by its own length: waiting one more reply time for
    // bytes that cannot come would only cost time.
    if (++received == 2 && frame) {
      if (block[1] == frame->function) {
        // A normal answer is 2 × registers + 5 bytes: 11 for 3 registers and 13 for 4. min keeps
        // the caller's buffer size as the upper bound.
        expected = std::min<uint16_t>(expected, static_cast<uint16_t>(2 * frame->registers + 5));
      } else if (block[1] == (frame->function | 0x80)) {
        // An exception answer has the function with bit 0x80 set and is 5 bytes: address,
        // function, code and CRC.
        expected = std::min<uint16_t>(expected, 5);
      }
    }
  }
  *length = received;
  return result;
}

int32_t TExCOM::Exchange(uint16_t type, uint8_t address, uint8_t command, std::string* data) {
  const TDeviceInfo* info = FindDeviceByType(type);
  if (!info) return LastError = kUnknownType;
  // AutoConfigTimeout has already stored its failure in LastError.
  if (const int32_t result = AutoConfigTimeout(type); result != kOk) return result;
  if (info->Protocol == ProtocolKind::kText) return LastError = ExchangeText(type, address, command, data);
  return LastError = ExchangeRegister(*info, address, command, data);
}

int32_t TExCOM::ExchangeText(uint16_t type, uint8_t address, uint8_t command, std::string* data) {
  std::string parcel;
  if (int32_t r = CreateRequestParcel(type, address, command, *data, &parcel); r != kOk) return r;
  if (int32_t r = TransmitParcel(parcel); r != kOk) return r;
  std::string answer;
  if (int32_t r = ReceiveParcel(&answer); r != kOk) return r;
  uint8_t answerAddress = 0;
  std::string answerData;
  const int32_t analysed = AnalysisAnswerParcel(answer, &answerAddress, &answerData);
  *data = answerData;
  if (analysed != kOk) return analysed;
  return CheckAnswer(type, address, answerAddress, command, *data);
}

int32_t TExCOM::ExchangeRegister(const TDeviceInfo& info, uint8_t address, uint8_t command,
                                 std::string* data) {
  // Form 0 reads the fixed block at register 1024 with function 3 and 2 registers. Form 1 reads
  // one reading, whose number arrives as decimal text in *data.
  const uint8_t form = info.CommandForms[command].request;
  uint8_t function = 3;
  uint8_t registers = 2;
  uint16_t firstRegister = 1024;
  if (form == 1) {
    int64_t reading = 0;
    uint8_t readingFunction = 0;
    uint8_t readingRegisters = 0;
    if (!ParseDecimalInt(*data, &reading)) return kBadArgument;
    IsRegisterReadingType(info.TypeCode, &readingFunction, &readingRegisters);
    function = readingFunction;
    registers = readingRegisters;
    // Example: reading 2 on a 4-register type gives 1312 + 8 = 1320, which is sent as the bytes
    // 0x05 and 0x28.
    const int64_t base = info.TypeCode == kTypeRegisterTriple ? 1296 + 3 * reading : 1312 + 4 * reading;
    firstRegister = static_cast<uint16_t>(base);
  } else if (form != 0) {
    return kBadArgument;
  }
  // Address, function, first register and register count, each 16-bit value big-endian, followed
  // by the CRC.
  uint8_t request[8] = {address,
                        function,
                        static_cast<uint8_t>(firstRegister >> 8),
                        static_cast<uint8_t>(firstRegister & 0xFF),
                        0,
                        registers,
                        0,
                        0};
  const uint16_t crc = Crc16(request, 6);
  // The CRC goes low byte first, the reverse of the register fields.
  request[6] = static_cast<uint8_t>(crc & 0xFF);
  request[7] = static_cast<uint8_t>(crc >> 8);
  if (int32_t r = TransmitBlockMB(request, sizeof request); r != kOk) return r;

  uint8_t answer[kMaxRegisterAnswer] = {};
  uint16_t length = kMaxRegisterAnswer;
  RegisterFrame frame;
  // Only reading types get completion by length. Other types read until the buffer is full or a
  // time-out.
  const bool reading = IsRegisterReadingType(info.TypeCode, &frame.function, &frame.registers);
  if (int32_t r = ReceiveUpTo(answer, &length, reading ? &frame : nullptr); r != kOk) return r;
  return AnalyseRegisterAnswer(info, address, command, answer, length, data);
}

int32_t AnalyseRegisterAnswer(const TDeviceInfo& info, uint8_t address, uint8_t command, const uint8_t* block,
                              uint16_t length, std::string* data) {
  data->clear();
  if (length < 5) return kBadLength;
  uint8_t function = 0;
  uint8_t registers = 0;
  if (!IsRegisterReadingType(info.TypeCode, &function, &registers) ||
      info.CommandForms[command].answer != 1) {
    return kBadArgument;
  }
  if (block[1] == function) {
    const int valueBytes = 2 * registers;
    if (block[2] != valueBytes || length < valueBytes + 5) return kBadLength;
    // The CRC covers address, function, byte count and values, which is valueBytes + 3 bytes, and
    // is stored low byte first right after them.
    const uint16_t crc = Crc16(block, static_cast<size_t>(valueBytes + 3));
    const uint16_t received = static_cast<uint16_t>(block[valueBytes + 3] | (block[valueBytes + 4] << 8));
    if (crc != received) return kChecksumError;
    // On an RS-485 line a late or foreign answer must not become this instrument's value.
    if (block[0] != address) return kWrongAddress;
    // A nonzero byte here gives *data as "$" plus its number, such as "$4", and returns the
    // matching device error code.
    const uint8_t status = block[8];
    if (status != 0) {
      *data = "$" + std::to_string(status);
      return DeviceErrorCode(status);
    }
    *data = FormatRegisterValue(InstrumentFloatMsbFirst(&block[3]));
    return kOk;
  }
  // Reached only when block[1] differs from function, so a match here means bit 0x80 was set.
  // block[2] then holds the exception code.
  if ((block[1] & 0x7F) == function) {
    return block[0] == address ? RegisterExceptionCode(block[2]) : kWrongAddress;
  }
  return kDeviceReportsError;
}

std::string FormatRegisterValue(double value) {
  // Round to 9 significant digits first, then lay the digits out with 5 decimals; beyond
  // 9 integer digits the original switched to exponent notation.
  char scientific[32];
  // %.8e keeps 9 significant digits. Example: 123.4567891234 prints as "1.23456789e+02", reads
  // back as 123.456789 and is formatted as "123.45679".
  std::snprintf(scientific, sizeof scientific, "%.8e", value);
  const double rounded = std::strtod(scientific, nullptr);
  // Example: 1234567890123 gives "1.23456789E12". Exactly 1e9 has its zeros and point stripped to
  // "1E9".
  if (std::fabs(rounded) >= 1e9) {
    std::string mantissa(scientific, std::string_view(scientific).find('e'));
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    const int exponent = std::atoi(std::strchr(scientific, 'e') + 1);
    return mantissa + "E" + std::to_string(exponent);
  }
  char fixed[48];
  std::snprintf(fixed, sizeof fixed, "%.5f", rounded);
  std::string text = fixed;
  // An all-zero result such as "-0.00000" from -0.000001 loses its sign.
  if (text.find_first_not_of("-0.") == std::string::npos && text.front() == '-') text.erase(0, 1);
  return text;
}

// The grammar is checked by hand first, because from_chars also takes "inf" and "nan" but refuses
// a leading '+'. "12.", ".5" and "-3e2" pass; ".", "1e" and "" fail.
bool ParseDeviceNumber(std::string_view text, double* value) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Needing a digit here also ensures the text is not empty before front() is called below.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != text.size()) return false;
  std::string_view number = text;
  if (number.front() == '+') number.remove_prefix(1);
  double parsed = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  // An overflow such as "1e400" fails through ec.
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(parsed)) return false;
  *value = parsed;
  return true;
}

// Sends command 1 with the reading number as decimal text and parses the answer text as a number.
// *value stays 0 on any failure.
int32_t TExCOM::GetDeviceData(uint16_t type, uint8_t address, uint16_t reading, double* value) {
  *value = 0;
  std::string data = std::to_string(reading);
  if (const int32_t result = Exchange(type, address, 1, &data); result != kOk) return result;
  double parsed = 0;
  // A failed exchange has already set LastError inside Exchange, so only a parse failure is stored
  // here.
  if (!ParseDeviceNumber(data, &parsed)) return LastError = kBadData;
  *value = parsed;
  return kOk;
}

}  // namespace serlink
