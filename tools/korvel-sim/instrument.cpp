/*
 * Answers one simulated instrument's requests, text parcels through AnswerText and register frames
 * through AnswerRegister, from its configuration and catalogue entry. Each reading draws
 * successive values from a ValueSource created on first use and kept in values_, so repeated reads
 * advance ramps and walks. Text answers come from a meter handler for the block meter or a
 * multichannel Tavik, otherwise from the catalogue, wrapped in a checksummed parcel. Finish then
 * adds the configured delay and leading noise; configured faults change addresses, checksums,
 * error numbers and silence along the way.
 */
#include "instrument.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "checksums.h"
#include "platform/cp1251.h"
#include "serlink_device_types.h"

namespace korvel::sim {
namespace {

constexpr int kNoSuchReading = 3;          // "no such channel number" where a type has that text
constexpr int kUnlistedCommandError = 99;  // a number no error set has: "unknown error"
constexpr int kTavik40Silent = 198;        // the catalogue's Velot-660 answers it, the Tavik-40 not
constexpr int kTavikRead = 23;
constexpr int kTavikClock = 33;
constexpr int kBlockRead = 37;
constexpr int kBlockWrite = 38;
constexpr const char* kBlockClockParameter = "000003";
constexpr int kMaxNoiseBytes = 4096;

// The number a type reports for a command it does not know: its own text for that if it has
// one, else a number without text.
int CommandErrorNumber(const serlink::TDeviceInfo& info) {
  // Two command-error texts, converted once to CP1251 to match the catalogue's error texts.
  static const std::string kTexts[] = {*platform::Utf8ToCp1251("Неопознанная команда"),
                                       *platform::Utf8ToCp1251("Получена неверная команда")};
  // The lowest error number in the type's set whose text matches either one is used; without a
  // match, kUnlistedCommandError.
  for (int n = 0; n < 256; ++n) {
    if (!info.ErrorCodes[n]) continue;
    for (const std::string& text : kTexts) {
      if (info.ErrorTexts[n] == text) return n;
    }
  }
  return kUnlistedCommandError;
}

std::string FormatNumber(double value, std::chars_format format, int precision) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
  return std::string(buffer, result.ptr);
}

// Readings answer in general format with 10 significant digits: enough for any float and
// short of the binary noise a ramp collects (0.1 + 0.2 answers 0.3).
std::string ReadingValueText(double value) { return FormatNumber(value, std::chars_format::general, 10); }

// The meters show three decimals, which also keeps their answers long.
std::string MeterValueText(double value) { return FormatNumber(value, std::chars_format::fixed, 3); }

char Digit(int value, char fallback) {
  return value >= 0 && value <= 9 ? static_cast<char>('0' + value) : fallback;
}

bool ParseInt(std::string_view text, int low, int high, int* value) {
  int parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return false;
  if (parsed < low || parsed > high) return false;
  *value = parsed;
  return true;
}

// The day is checked against 31 only, whatever the month.
bool ValidDateTime(const ClockSetting& c) {
  return c.month >= 1 && c.month <= 12 && c.day >= 1 && c.day <= 31 && c.hour >= 0 && c.hour <= 23 &&
         c.minute >= 0 && c.minute <= 59 && c.second >= 0 && c.second <= 59;
}

// The value as an instrument float, least significant byte first, as hexadecimal text.
std::string FloatHexLeastFirst(double value) {
  // 1.0 has the bits 0x3F800000 and becomes "0000803F".
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
  std::string text;
  for (int i = 0; i < 4; ++i) text += HexByte(static_cast<uint8_t>(bits >> (8 * i)));
  return text;
}

}  // namespace

Instrument::Instrument(const InstrumentConfig& config, const serlink::TDeviceInfo& info)
    : config_(config),
      info_(info),
      commandError_(CommandErrorNumber(info)),
      noise_(0x5EED0000u + config.address) {
  // meter_ stays kNone unless the type is the block meter, or a Tavik type with multichannel set;
  // only then do the meter-specific commands apply.
  if (config.type == serlink::kTypeBlockMeter) {
    meter_ = Meter::kBlock;
  } else if (config.multichannel && config.type == serlink::kTypeTavik40) {
    meter_ = Meter::kTavik40;
  } else if (config.multichannel && config.type == serlink::kTypeTavik18) {
    meter_ = Meter::kTavik18;
  }
}

void Instrument::SetValue(int reading, const ValueSpec& value) {
  // A negative reading replaces the default: cached sources of readings without their own spec are
  // dropped so they restart from the new default, while readings with their own spec keep their
  // state.
  if (reading < 0) {
    config_.defaultValue = value;
    std::erase_if(values_, [this](const auto& entry) { return config_.readings.count(entry.first) == 0; });
    return;
  }
  config_.readings[reading] = value;
  values_.erase(reading);
}

const ValueSpec& Instrument::SpecOf(int reading) const {
  const auto found = config_.readings.find(reading);
  return found != config_.readings.end() ? found->second : config_.defaultValue;
}

// The first read creates the reading's source from its spec; later reads continue it, so a ramp
// advances one step per read.
double Instrument::NextValue(int reading) {
  auto found = values_.find(reading);
  if (found == values_.end()) found = values_.emplace(reading, ValueSource(SpecOf(reading))).first;
  return found->second.Next();
}

Reply Instrument::AnswerText(const TextRequest& request) {
  if (config_.faults.silent || SpeaksRegisters()) return {};
  // '>' requests are answered only by a multichannel Tavik-18, with its reading body or the error
  // fault's number.
  if (request.start == '>') {
    if (meter_ != Meter::kTavik18) return {};
    if (config_.faults.errorNumber >= 0) {
      return Finish(AddressedParcel(ErrorData(config_.faults.errorNumber)));
    }
    return Finish(TavikParcel(TavikEighteenBody()));
  }
  if (request.command < 0) return {};
  // Command 0 returns the type number ahead of the error fault and the Tavik-40 silence.
  if (request.command == 0) return Finish(AddressedParcel(std::to_string(config_.type)));
  if (meter_ == Meter::kTavik40 && request.command == kTavik40Silent) return {};
  if (config_.faults.errorNumber >= 0) {
    return Finish(AddressedParcel(ErrorData(config_.faults.errorNumber)));
  }
  bool handled = false;
  std::string answer = MeterAnswer(request, &handled);
  if (handled) return Finish(std::move(answer));
  return Finish(AddressedParcel(CatalogueData(request)));
}

std::string Instrument::MeterAnswer(const TextRequest& request, bool* handled) {
  *handled = true;
  switch (meter_) {
    case Meter::kTavik40:
      if (request.command == kTavikRead) return TavikParcel(TavikFortyBody());
      if (request.command == kTavikClock) return AddressedParcel(ClockTavik(request.params));
      break;
    case Meter::kTavik18:
      if (request.command == kTavikRead) return TavikParcel(TavikEighteenBody());
      if (request.command == kTavikClock) return AddressedParcel(ClockTavik(request.params));
      break;
    case Meter::kBlock:
      if (request.command == kBlockRead) return AddressedParcel(BlockData(request.params));
      if (request.command == kBlockWrite) return AddressedParcel(ClockBlock(request.params));
      break;
    case Meter::kNone: break;
  }
  *handled = false;
  return {};
}

std::string Instrument::CatalogueData(const TextRequest& request) {
  // The command is at least 1 here, since negative and zero commands returned earlier.
  const auto command = static_cast<size_t>(request.command);
  if (!info_.Commands[command]) return ErrorData(commandError_);
  if (info_.CommandForms[command].answer == 0) return "$0";
  int reading = 0;
  // The first parameter picks the reading, 0 when absent or not a number; only command 1 insists
  // on one and otherwise reports kNoSuchReading.
  const bool named = !request.params.empty() && ParseInt(request.params[0], 0, 65535, &reading);
  if (!named && request.command == 1) return ErrorData(kNoSuchReading);
  return ReadingValueText(NextValue(reading));
}

std::string Instrument::ClockTavik(const std::vector<std::string>& params) {
  // hour; minute; second; day; month; year - 2000; 53
  ClockSetting c = clock_;
  int year = 0;
  const bool ok = params.size() == 7 && ParseInt(params[0], 0, 23, &c.hour) &&
                  ParseInt(params[1], 0, 59, &c.minute) && ParseInt(params[2], 0, 59, &c.second) &&
                  ParseInt(params[3], 1, 31, &c.day) && ParseInt(params[4], 1, 12, &c.month) &&
                  ParseInt(params[5], 0, 99, &year);
  if (!ok) return ErrorData(commandError_);
  c.year = 2000 + year;
  ++c.count;
  clock_ = c;
  return "$0";
}

std::string Instrument::ClockBlock(const std::vector<std::string>& params) {
  if (params.size() != 2 || params[1].empty()) return ErrorData(commandError_);
  // Only the clock parameter is decoded; a write to any other parameter is acknowledged without
  // effect.
  if (params[0] != kBlockClockParameter) return "$0";  // other parameters: taken as written
  // year - 2000, month, day, hour, minute, second: one hexadecimal byte each
  uint8_t bytes[6] = {};
  // Twelve hex digits, two per field, so a month pair "0C" gives 12; the year byte must be at most
  // 99 and the rest a valid time.
  bool ok = params[1].size() == 12;
  for (int i = 0; ok && i < 6; ++i)
    ok = ParseHexByte(std::string_view(params[1]).substr(2 * i, 2), &bytes[i]);
  ClockSetting c = clock_;
  if (ok) {
    c.year = 2000 + bytes[0];
    c.month = bytes[1];
    c.day = bytes[2];
    c.hour = bytes[3];
    c.minute = bytes[4];
    c.second = bytes[5];
    ok = bytes[0] <= 99 && ValidDateTime(c);
  }
  if (!ok) return ErrorData(commandError_);
  ++c.count;
  clock_ = c;
  return "$0";
}

// Command 37: blocks "0000F0" to "0000F7" hold 12 channels each (status byte and value per
// channel); any other parameter reads one value, status 00.
std::string Instrument::BlockData(const std::vector<std::string>& params) {
  if (params.empty() || params[0].empty()) return ErrorData(commandError_);
  const std::string& block = params[0];
  const bool isBlock =
      block.size() == 6 && block.compare(0, 4, "0000") == 0 && (block[4] == 'F' || block[4] == 'f');
  // Any other non-empty parameter reads reading 0 with status "00".
  if (!isBlock) return "00" + FloatHexLeastFirst(NextValue(0));
  const size_t index = static_cast<size_t>(block[5] - '0');
  // A character below '0' is rejected before the subtraction's wrapped value matters; letters give
  // indexes from 17 up. "0000F3" gives index 3, and with 12 channels per block, channels 36 to 47,
  // 10 hex characters each.
  if (block[5] < '0' || index >= serlink::kBlockMeterBlocks) return ErrorData(kNoSuchReading);
  const int first = static_cast<int>(serlink::kBlockMeterBlockChannels * index);
  std::string data;
  for (int channel = first; channel < first + static_cast<int>(serlink::kBlockMeterBlockChannels);
       ++channel) {
    data += HexByte(static_cast<uint8_t>(SpecOf(channel).status));
    data += FloatHexLeastFirst(NextValue(channel));
  }
  return data;
}

// 24 entries "value;s," (s the status digit), one separator, then the discrete channels
// 24-31 and 32-39 as two hexadecimal bytes, bit 0 first.
std::string Instrument::TavikFortyBody() {
  std::string body;
  for (int channel = 0; channel < 24; ++channel) {
    body += MeterValueText(NextValue(channel));
    body += ';';
    body += Digit(SpecOf(channel).status, '9');
    body += ',';
  }
  // Each entry already ends in ','; this extra one separates the entries from the flag bytes.
  body += ',';
  uint8_t flags[2] = {};
  for (int channel = 24; channel < 40; ++channel) {
    // A discrete channel is set when its value rounds to nonzero: channel 26 set gives bit 2 of
    // the first byte.
    if (std::lround(NextValue(channel)) != 0) flags[(channel - 24) / 8] |= 1u << ((channel - 24) % 8);
  }
  return body + HexByte(flags[0]) + HexByte(flags[1]);
}

// A first field whose characters 10-13 are the discrete flags (channels 12-15, then 16-17),
// then 12 entries "s" "r" value ";" (status digit, relay digit).
std::string Instrument::TavikEighteenBody() {
  std::string analogue;
  for (int channel = 0; channel < 12; ++channel) {
    const ValueSpec& setting = SpecOf(channel);
    analogue += Digit(setting.status, '9');
    analogue += Digit(setting.relay, '0');
    analogue += MeterValueText(NextValue(channel));
    analogue += ';';
  }
  uint8_t flags[2] = {};
  for (int channel = 12; channel < 18; ++channel) {
    const int bit = channel < 16 ? channel - 12 : channel - 16;
    if (std::lround(NextValue(channel)) != 0) flags[channel < 16 ? 0 : 1] |= 1u << bit;
  }
  char head[16];
  // Address 5 gives "005000000", nine characters, so the four flag digits that follow are
  // characters 10 to 13.
  const int written = std::snprintf(head, sizeof head, "%03u000000", config_.address);
  return std::string(head, static_cast<size_t>(written)) + HexByte(flags[0]) + HexByte(flags[1]) + ";" +
         analogue;
}

std::string Instrument::AddressedParcel(const std::string& data) {
  const int address = config_.faults.wrongAddress >= 0 ? config_.faults.wrongAddress : config_.address;
  // For address 1 and data "$0" the covered text is "1;$0;", followed by the CRC in decimal and a
  // CR; the wrong-address fault changes only the parcel, not the config.
  const std::string covered = std::to_string(address) + ";" + data + ";";
  uint16_t crc = Crc16(covered);
  if (config_.faults.badChecksum) crc = static_cast<uint16_t>(crc + 1);
  return "!" + covered + std::to_string(crc) + "\r";
}

std::string Instrument::TavikParcel(const std::string& body) {
  uint8_t sum = ByteSum(body);
  if (config_.faults.badChecksum) sum = static_cast<uint8_t>(sum + 1);
  // The Tavik checksum covers the body alone and follows it as two hex digits.
  return "!" + body + HexByte(sum) + "\r";
}

Reply Instrument::Finish(std::string answer) {
  Reply reply;
  reply.silent = false;
  reply.delayMs = config_.faults.delayMs;
  std::uniform_int_distribution<int> byte(0, 255);
  // Noise is capped at kMaxNoiseBytes; '!' and CR are redrawn so noise never holds a parcel start
  // or end.
  const int noise = std::min(config_.faults.noiseBytes, kMaxNoiseBytes);
  for (int i = 0; i < noise; ++i) {
    int value = byte(noise_);
    while (value == '!' || value == '\r') value = byte(noise_);
    reply.bytes += static_cast<char>(value);
  }
  reply.bytes += answer;
  return reply;
}

Reply Instrument::AnswerRegister(const std::string& frame) {
  if (config_.faults.silent || !SpeaksRegisters()) return {};
  return Finish(RegisterReply(frame));
}

// Type 71 keeps a reading in 3 holding registers from 1296, types 73-75 in 4 input registers
// from 1312: value (IEEE single, most significant byte first), status word, a spare register.
// Two holding registers at 1024 identify the instrument (type code, address).
std::string Instrument::RegisterReply(const std::string& frame) {
  // The frame is the 8-byte request the splitter cut out: address, function, register high and
  // low, 0, count, CRC.
  const auto byte = [&frame](size_t i) { return static_cast<uint8_t>(frame[i]); };
  const uint8_t function = byte(1);
  const int reg = byte(2) << 8 | byte(3);
  const int count = byte(5);
  const bool type71 = config_.type == 71;
  const uint8_t readingFunction = type71 ? 3 : 4;
  const int registers = type71 ? 3 : 4;
  const int base = type71 ? 1296 : 1312;

  std::string out;
  out += static_cast<char>(config_.faults.wrongAddress >= 0 ? config_.faults.wrongAddress : config_.address);
  int exception = config_.faults.registerException;
  // The identification read skips the checks below but still yields to a forced exception.
  const bool identify = function == 3 && reg == 1024 && count == 2;
  if (exception < 0 && !identify) {
    if (function != readingFunction) {
      exception = 1;  // illegal function
    } else if (reg < base || (reg - base) % registers != 0) {
      exception = 2;  // illegal data address
    } else if (count != registers) {
      exception = 3;  // illegal data value
    }
  }
  if (exception >= 0) {
    // An exception answer echoes the function with its top bit set, then the exception code.
    out += static_cast<char>(function | 0x80);
    out += static_cast<char>(exception);
  } else if (identify) {
    out += static_cast<char>(function);
    out += static_cast<char>(4);
    out += static_cast<char>(config_.type >> 8);
    out += static_cast<char>(config_.type & 0xFF);
    out += '\0';
    out += static_cast<char>(config_.address);
  } else {
    const auto bits = std::bit_cast<uint32_t>(static_cast<float>(NextValue((reg - base) / registers)));
    out += static_cast<char>(function);
    out += static_cast<char>(2 * registers);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((bits >> shift) & 0xFF);
    out += '\0';
    out += static_cast<char>(config_.faults.registerStatus);
    // Four-register types add a zero spare register; type 71 sends 6 data bytes.
    if (registers == 4) out.append(2, '\0');
  }
  uint16_t crc = Crc16(out);
  // The bad-checksum fault XORs the CRC with 0x5A5A; the CRC is appended low byte first.
  if (config_.faults.badChecksum) crc ^= 0x5A5A;
  out += static_cast<char>(crc & 0xFF);
  out += static_cast<char>(crc >> 8);
  return out;
}

}  // namespace korvel::sim
