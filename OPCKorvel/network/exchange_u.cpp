/*
 * Connects the tree nodes to the serial link library reached through Sl(). It provides number and
 * hex text helpers, the operator command syntax, parcel exchange with checksums, and channel
 * polling. A poll runs PollDue, then PollChannel, which passes failures to PollFailed to update
 * the counters and quality. Channel, instrument and port tests hold the port's named lock and
 * prepare the port with PreparePort, closing it only if they opened it. A command goes through
 * StartCommand, which reserves and launches a single-exchange thread, and then RunCommand, which
 * builds, exchanges and decodes the request.
 */
#include "exchange_u.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "chan_u.h"
#include "com_u.h"
#include "dev_u.h"
#include "ieee754_u.h"
#include "network/net_tree.h"
#include "network/notify_u.h"
#include "options_u.h"
#include "record_u.h"
#include "serlink_result_codes.h"
#include "sl_api.h"
#include "thsingleOPC_u.h"

namespace korvel {

// Strips bytes of value 0 to 32 from both ends, which covers space, tab, CR and LF. The unsigned
// cast keeps bytes above 127.
std::string_view TrimControl(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

// Prints with 15 significant digits and rewrites the exponent. For example, 1e20 prints as "1e+20"
// and becomes "1E20", and 0.00001 prints as "1e-05" and becomes "1E-5". 2.5 has no exponent and
// stays "2.5".
std::string FormatGeneral(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) value = 0;  // no "-0"
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string s = buffer;
  // Exponents as the program always wrote them: 1E20, 1E-5.
  const size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string mantissa = s.substr(0, e);
  // printf always writes a sign after the 'e'. Only '-' is kept, and leading zeros of the exponent
  // are dropped down to one digit.
  const char sign = s[e + 1];
  std::string digits = s.substr(e + 2);
  while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
  return mantissa + "E" + (sign == '-' ? "-" : "") + digits;
}

namespace {
// Skips the digits at `pos`; how many there were.
size_t SkipDigits(std::string_view text, size_t* pos) {
  const size_t from = *pos;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') ++*pos;
  return *pos - from;
}

// sign? digits ("." digits)? (("e" | "E") sign? digits)?, with at least one mantissa digit:
// what instruments and operators write. from_chars alone would also take "nan" and "inf".
bool IsDecimalText(std::string_view text) {
  size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  size_t digits = SkipDigits(text, &pos);
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    digits += SkipDigits(text, &pos);
  }
  // A lone sign or a lone "." has no mantissa digit and fails here, while ".5" and "5." pass.
  if (digits == 0) return false;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    // An exponent mark needs digits after it, so "1e" and "1e+" fail.
    if (SkipDigits(text, &pos) == 0) return false;
  }
  // Anything left over fails, such as "1.2.3" or "12abc".
  return pos == text.size();
}
}  // namespace

// The '+' is removed because from_chars does not take one. An overflowing text such as "1e400"
// gets an error from from_chars and is refused. On any refusal *out keeps its old value.
bool ParseDecimal(std::string_view text, double* out) {
  text = TrimControl(text);
  if (!IsDecimalText(text)) return false;
  if (text[0] == '+') text.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

namespace {
// The upper-case digits used by every hex writer in this file.
constexpr char kHex[] = "0123456789ABCDEF";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A hexadecimal number of up to 16 digits; false for anything else.
bool ParseHex(std::string_view text, uint64_t* out) {
  // More than 16 digits cannot fit in 64 bits, so they are refused before the loop. "FF" gives
  // 255.
  if (text.empty() || text.size() > 16) return false;
  uint64_t v = 0;
  for (const char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}
}  // namespace

// Writes the low n bytes, least significant first, each as two upper-case hex digits. n is capped
// at 8, and n <= 0 gives "". For example, 0x1234 with n = 2 gives "3412". A negative number keeps
// its two's-complement bytes, so -1 with n = 1 gives "FF".
std::string HexBytes(int64_t number, int n) {
  std::string out;
  const auto u = static_cast<uint64_t>(number);
  for (int i = 0; i < n && i < 8; ++i) {
    const auto byte = static_cast<unsigned>((u >> (8 * i)) & 0xFF);
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
  }
  return out;
}

// Reads up to eight hex digits as four bytes in text order, counting missing or bad digits as 0.
// For example, "0A1" gives {0x0A, 0x10, 0, 0}.
std::array<uint8_t, 4> HexToBytes(std::string_view text) {
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    int byte = 0;
    for (size_t j = 0; j < 2; ++j) {
      const size_t pos = 2 * i + j;
      const int d = pos < text.size() ? HexDigit(text[pos]) : -1;
      byte = byte * 16 + (d < 0 ? 0 : d);
    }
    bytes[i] = static_cast<uint8_t>(byte);
  }
  return bytes;
}

// The bytes go to SingleFromBytesLE, the counterpart of the SingleToBytesLE that FloatToHex uses.
float HexToFloat(std::string_view text) { return SingleFromBytesLE(HexToBytes(text)); }

// Each byte becomes two hex digits, in the order SingleToBytesLE returns them.
std::string FloatToHex(float value) {
  std::string out;
  for (const uint8_t b : SingleToBytesLE(value)) out += HexBytes(b, 1);
  return out;
}

// Sums the bytes after the first '>', or after the first '!' when there is no '>', up to the end,
// and outputs only the low byte as two hex digits. For example, ">AB" sums 65 + 66 = 131 and gives
// "83". A parcel under 2 or over 249 bytes gives -15. A missing mark, or nothing after it, gives
// -16. On both errors the checksum stays empty.
int ByteSumChecksum(std::string_view parcel, std::string* checksum) {
  checksum->clear();
  if (parcel.size() < 2 || parcel.size() > 249) return -15;
  size_t start = parcel.find('>');
  if (start == std::string_view::npos) start = parcel.find('!');
  if (start == std::string_view::npos || start + 1 >= parcel.size()) return -16;
  unsigned sum = 0;
  for (const char c : parcel.substr(start + 1)) sum = (sum + static_cast<unsigned char>(c)) & 0xFFFF;
  *checksum = HexBytes(sum, 1);
  return 0;
}

// The text is "code;rest", and the part before the first ';' must be an integer, or only error is
// set. For any code other than 38, a non-empty rest is passed through, so "5;abc" at address 2
// gives ":2;5;abc;". Code 38, and any code with an empty rest, goes on to the p1;value#letter
// form, where an empty rest ends in the bad-input error.
CommandRequest BuildCommandRequest(uint8_t address, std::string_view commandText) {
  CommandRequest out;
  const std::string text = CutChars(commandText, kShortTextLength);
  const size_t semi = text.find(';');
  const std::string_view whole(text);
  const auto code = ParseInteger(TrimControl(whole.substr(0, semi)));
  if (!code) {
    out.error = "Error bad command";
    return out;
  }
  // The code is narrowed by a cast, so 300 becomes 44.
  out.code = static_cast<uint8_t>(*code);
  const std::string_view rest =
      semi == std::string_view::npos ? std::string_view() : TrimControl(whole.substr(semi + 1));
  out.request = ":" + std::to_string(address) + ";" + std::to_string(out.code) + ";";
  if (out.code != 38 && !rest.empty()) {
    out.request += std::string(rest) + ";";
    return out;
  }
  // p1 ";" value "#" letter
  const size_t p1End = rest.find(';');
  const size_t hash = rest.find('#');
  // Clears the partly built request so the caller sees only the error, and returns a copy of out.
  const auto badInput = [&out] {
    out.request.clear();
    out.error = "Error - bad input data";
    return out;
  };
  // The value lies between the first ';' and '#', and a letter must follow '#'. "1;25#B" passes,
  // while "1;25#" and "1#25;B" fail.
  if (rest.empty() || p1End == std::string_view::npos || hash == std::string_view::npos || hash < p1End ||
      hash + 1 >= rest.size()) {
    return badInput();
  }
  const std::string_view p1 = TrimControl(rest.substr(0, p1End));
  const std::string_view rawValue = rest.substr(p1End + 1, hash - p1End - 1);
  const std::string_view value = TrimControl(rawValue);
  // Only the one character after '#' is read, and anything after it is ignored.
  const std::string_view letter = TrimControl(rest.substr(hash + 1, 1));
  if (letter.empty()) return badInput();
  out.request += std::string(p1) + ";";
  const auto integer = ParseInteger(value);
  const auto bytes = [&](int n) -> bool {
    if (!integer) return false;
    out.request += HexBytes(*integer, n) + ";";
    return true;
  };
  bool ok = true;
  // B, W, Z and Q send the integer as 1 to 4 bytes through HexBytes. For example, at address 2,
  // "38;1;300#W" gives ":2;38;1;2C01;".
  switch (letter[0]) {
    case 'B': ok = bytes(1); break;
    case 'W': ok = bytes(2); break;
    case 'Z': ok = bytes(3); break;
    case 'Q': ok = bytes(4); break;
    case 'R': {
      double d = 0;
      // The instrument takes a single: a value beyond its range is refused, not sent as infinity.
      ok = ParseDecimal(value, &d) && std::isfinite(static_cast<float>(d));
      if (ok) out.request += FloatToHex(static_cast<float>(d)) + ";";
      break;
    }
    case 'S':
      ok = integer.has_value();
      // Only the low hex digit of the integer is sent, so 26 gives "A".
      if (ok) out.request += std::string(1, kHex[*integer & 0xF]) + ";";
      break;
    // rawValue is not trimmed, so the text goes out exactly as typed, spaces included.
    case 'T': out.request += std::string(rawValue) + ";"; break;
    default: break;  // unknown letter: nothing appended
  }
  // An unknown letter leaves ok true, so the request ends after p1.
  return ok ? out : badInput();
}

// The field is the text between the first and last ';', and with fewer than two ';' it is empty.
// Every code other than 37, and any field starting with '$', is returned as it stands.
std::string DecodeCommandAnswer(uint8_t code, std::string_view answer) {
  const size_t first = answer.find(';');
  const size_t last = answer.rfind(';');
  const std::string_view field = (first == std::string_view::npos || last == first)
                                     ? std::string_view()
                                     : TrimControl(answer.substr(first + 1, last - first - 1));
  if (code != 37 || (!field.empty() && field[0] == '$')) return std::string(field);
  const std::string bad = "Bad answer(" + std::string(answer) + ")";  // as received, CR included
  // For code 37 the field's length picks the form. Ten characters are a two-character prefix and
  // eight more: "00" returns the eight, and any other prefix returns "$" plus the prefix. Eight
  // characters are a single in hex, and anything longer is passed through.
  if (field.size() == 10) {
    if (field.substr(0, 2) == "00") return std::string(field.substr(2));
    return "$" + std::string(field.substr(0, 2));
  }
  if (field.size() == 8) return FormatGeneral(HexToFloat(field));
  if (field.size() > 8) return std::string(field);
  // Shorter even-length fields above two characters have their byte pairs reversed before being
  // read as hex, so "3412" becomes "1234", which gives 4660. An empty or non-hex field gives the
  // "Bad answer(...)" text.
  std::string digits(field);
  if (digits.size() > 2 && digits.size() % 2 == 0) {
    std::string reversed;
    for (size_t i = digits.size(); i >= 2; i -= 2) reversed += digits.substr(i - 2, 2);
    digits = reversed;
  }
  uint64_t v = 0;
  if (!ParseHex(digits, &v)) return bad;
  return std::to_string(v);
}

// Whether the parcel starts with '>' is checked before trimming. A '>' parcel gets the byte-sum
// checksum, and any other parcel gets the CRC text from ASCIICRCWord. The checksum and a CR are
// added after the trimmed request. Receiving is tried 1 + extra times, with a 500 ms pause after
// each failure. On success the parcel is replaced by the answer, and otherwise the last receive
// code is returned.
int ExchangeParcel(SL_Handle handle, std::string* parcel, uint8_t extra) {
  const bool byteSum = !parcel->empty() && (*parcel)[0] == '>';
  std::string request(TrimControl(*parcel));
  // A checksum that cannot be made (a request too long for it) is whatever text the
  // checksum function gave back, possibly none: the request still goes out.
  std::string checksum;
  if (byteSum) {
    ByteSumChecksum(request, &checksum);
  } else {
    std::vector<char> buffer(kSlBufferSize, '\0');
    char* p = buffer.data();
    Sl().ASCIICRCWord(request.c_str(), &p);
    // Setting the last byte to 0 keeps the string copy inside the buffer.
    buffer.back() = '\0';
    checksum = buffer.data();
  }
  request += checksum;
  request += '\r';
  Sl().TransmitParcel(handle, request.c_str());
  int rc = -1;
  for (int attempt = 0; attempt <= extra; ++attempt) {
    std::vector<char> buffer(kSlBufferSize, '\0');
    char* p = buffer.data();
    rc = Sl().ReceiveParcel(handle, &p);
    if (rc == 0) {
      buffer.back() = '\0';
      *parcel = buffer.data();
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return rc;
}

namespace {

// Gives hundredths from 0.00 to 3.99. The mutex guards the one static generator that all callers
// share.
double EmulatedValue() {
  static std::mutex m;
  static std::mt19937 gen(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::lock_guard l(m);
  return std::uniform_int_distribution<int>(0, 399)(gen) / 100.0;
}

// With a batch, the text is queued for the node. Without one, it is set at once, and a null node
// shows nothing.
void ShowValue(TreeNode* node, std::string text, ValueTextBatch* texts) {
  if (!node) return;
  if (texts) {
    texts->Set(node, std::move(text));
  } else {
    node->SetValueText(text);
  }
}

// errors counts failures in a row, capped at RepCount. Below the cap only the count grows, and
// from the second failure on the node shows "-". At the cap, the state text and then a quality
// chosen by the code's range are set, and connection codes also increase OffCount up to 100.
void PollFailed(TChan& chan, TreeNode* node, int rc, ValueTextBatch* texts) {
  const ExchangeOptions& o = Options();
  const int repCount = o.RepCount();
  int errors = chan.ErrorCount() + 1;
  if (errors >= repCount) {
    errors = repCount;
    chan.SetErrorCount(static_cast<uint8_t>(errors));
    // The text first and the quality once: an OPC read in between never sees a passing
    // "out of service" or a bad quality with the old text.
    chan.SetStateText("failure");
    const bool sensor = rc >= -1500 && rc <= -100,
               device = rc >= serlink::kDeviceReportsError && rc <= serlink::kBadLength,
               connection = rc >= serlink::kReceiveError && rc <= serlink::kPortAlreadyOpen;
    chan.SetQuality(sensor       ? kQualitySensorFailure
                    : device     ? kQualityDeviceFailure
                    : connection ? kQualityNotConnected
                                 : kQualityOutOfService);
    if (connection) {
      const int off = std::min(100, chan.OffCount() + 1);
      chan.SetOffCount(static_cast<uint8_t>(off));
      // With RepCount 3, connection failures 3 to 7 raise OffCount from 1 to 5. At the seventh,
      // with chDisabling on, the node shows "OFF" and the next poll waits chDisablingInt seconds.
      // The return skips the "-".
      if (off > 4 && o.chDisabling) {
        ShowValue(node, "OFF", texts);
        chan.SetNextPoll(AddSeconds(Now(), o.chDisablingInt));
        return;
      }
    }
  } else {
    chan.SetErrorCount(static_cast<uint8_t>(errors));
  }
  if (errors > 1) ShowValue(node, "-", texts);
}

// Prepares the port for a test: rate, optionally reply time, opening. Returns the first
// failing code or 0; `opened` tells whether this call opened the port.
template <class Store>
int PreparePort(SL_Handle h, uint16_t rate, int replyMs, const std::string& portName, bool* opened,
                Store store) {
  *opened = false;
  int rc = Sl().SetBaudRate(h, rate);
  store(rc);
  if (rc != 0) return rc;
  if (replyMs > 0) {
    rc = Sl().SetTimeout(h, static_cast<uint16_t>(replyMs));
    store(rc);
    if (rc != 0) return rc;
  }
  rc = Sl().OpenCOM(h, ToCp1251(portName).c_str());
  store(rc);
  if (rc == 0) *opened = true;
  // A port that is already open counts as success but leaves opened false, so the caller never
  // closes a port it did not open. store receives each step's code, so the last one stays as the
  // node's result.
  return rc == serlink::kPortAlreadyOpen ? 0 : rc;
}

}  // namespace

// A next poll further ahead than the longest deliberate wait plus a minute is pulled back to now.
// For example, period 5 and chDisablingInt 60 give 120 s, so a next poll 200 s ahead is reset and
// the channel is due at once.
bool PollDue(TChan& chan, TDateTime now) {
  // The longest wait set on purpose: the period, or the pause of a non-answering channel.
  const double longest = std::max<double>(chan.Period(), Options().chDisablingInt) + 60.0;
  if (chan.NextPoll() > AddSeconds(now, longest)) chan.SetNextPoll(now);
  return now >= chan.NextPoll();
}

// In emulation no port is touched and the result is 0. A success clears the error and off counters
// before SetValue, and the node shows the value through FormatGeneral. Both paths return the
// stored result.
int PollChannel(TChan& chan, TreeNode* node, ValueTextBatch* texts) {
  int rc = 0;
  double value = 0;
  if (Options().Emulation) {
    value = EmulatedValue();
    chan.SetResult(0);
  } else {
    rc = Sl().GetDeviceData(HandleOf(chan.Link()), chan.DeviceType(), chan.Address(), chan.Number(), &value);
    chan.SetResult(rc);
  }
  if (rc != 0) {
    PollFailed(chan, node, rc, texts);
    return chan.LastResult();
  }
  chan.SetErrorCount(0);
  chan.SetOffCount(0);
  chan.SetValue(value);
  ShowValue(node, FormatGeneral(value), texts);
  return chan.LastResult();
}

int TestChannel(TChan& chan, std::string* text) {
  // The port's named lock, the same one RunCommand takes, is held for the whole test. The port
  // gets a 500 ms reply time.
  platform::NamedLockGuard portLock(chan.PortLock());
  const SL_Handle h = HandleOf(chan.Link());
  bool opened = false;
  const auto store = [&](int rc) { chan.SetResult(rc); };
  int rc = PreparePort(h, chan.BaudRate(), 500, chan.PortName(), &opened, store);
  if (rc == 0) {
    double value = 0;
    rc = Sl().GetDeviceData(h, chan.DeviceType(), chan.Address(), chan.Number(), &value);
    chan.SetResult(rc);
    if (rc == 0) *text = "Ok! Измеренное значение " + FormatGeneral(value);
  }
  // Any failing code, from preparing the port or from reading, is turned into text by SlErrorText
  // for the channel's device type.
  if (rc != 0) *text = SlErrorText(chan.DeviceType(), rc);
  if (opened) Sl().CloseCOM(h);
  return rc;
}

int TestInstrument(TDev& dev, std::string* text) {
  platform::NamedLockGuard portLock(dev.PortLock());
  const SL_Handle h = HandleOf(dev.Link());
  bool opened = false;
  const auto store = [&](int rc) { dev.SetLastResult(rc); };
  // Sends ":address;0;" with no extra receive tries and a 1200 ms reply time. A failed exchange is
  // reported as 244 whatever the library returned.
  int rc = PreparePort(h, dev.BaudRate(), 1200, dev.PortName(), &opened, store);
  if (rc == 0) {
    std::string parcel = ":" + std::to_string(dev.Address()) + ";0;";
    if (ExchangeParcel(h, &parcel, 0) == 0) {
      *text = "Ok! На связи ";
    } else {
      *text = "Нет связи с прибором.";
      rc = 244;
    }
  } else {
    *text = SlErrorText(dev.DeviceType(), rc);
  }
  if (opened) Sl().CloseCOM(h);
  return rc;
}

int TestPort(TCOM& port, NetTree* tree, std::string* text) {
  // When a tree is given, its recursive lock is taken first and the port lock second, and both are
  // held until the port is closed. No reply time is set and no parcel is sent, so success only
  // means the port could be opened.
  std::unique_lock<std::recursive_mutex> treeLock;
  if (tree) treeLock = std::unique_lock(tree->TreeLock);
  platform::NamedLockGuard portLock(port.PortLock());
  const SL_Handle h = HandleOf(port.Link());
  bool opened = false;
  const auto store = [&](int rc) { port.SetLastResult(rc); };
  const int rc = PreparePort(h, port.BaudRate(), 0, port.PortName(), &opened, store);
  *text = rc == 0 ? "Ok! COM-порт доступен для обмена с приборами." : SlErrorText(0, rc);
  if (opened) Sl().CloseCOM(h);
  return rc;
}

// A null instrument is reported as busy. Reserve claims the port for a single command. Only after
// that are the old texts saved, "Wait..." shown and the new text set, and if Launch fails both
// texts are put back. The lambda copies the shared pointer, so the instrument lives as long as the
// thread needs it.
CommandStart StartCommand(const std::shared_ptr<TDev>& dev, std::string_view text) {
  if (!dev) return CommandStart::kInstrumentBusy;
  const CommandStart place = TThreadOPCSingle::Reserve(dev.get(), dev->PortLockName());
  if (place != CommandStart::kStarted) return place;  // the running command keeps its texts
  const std::string oldText = dev->CommandText(), oldAnswer = dev->CommandAnswer();
  dev->SetCommandAnswer("Wait...");
  dev->SetCommandText(text);
  const CommandStart started =
      TThreadOPCSingle::Launch(dev.get(), dev->PortLockName(), [dev] { RunCommand(*dev); });
  if (started != CommandStart::kStarted) {
    dev->SetCommandText(oldText);
    dev->SetCommandAnswer(oldAnswer);
  }
  return started;
}

void RunCommand(TDev& dev) {
  // A deleted instrument shows "Device deleted" for five seconds and then "Deleted", without
  // touching the port or the exchange state.
  if (dev.Deleted()) {
    dev.SetCommandAnswer("Device deleted");
    TThreadOPCSingle::Pause(std::chrono::seconds(5));
    dev.SetCommandAnswer("Deleted");
    return;
  }
  // The exchange state is raised before the port lock is taken and cleared after it is released.
  Notifier().SingleExState(true);
  {
    platform::NamedLockGuard portLock(dev.PortLock());
    const SL_Handle h = HandleOf(dev.Link());
    bool opened = false;
    // The lambda returns the first failure as text, and each library code is also kept as
    // LastResult.
    const auto answer = [&]() -> std::string {
      // A command still waiting for the port when the program ends is dropped: the end must
      // not wait for a queue of exchanges.
      if (TThreadOPCSingle::Ending()) return kCommandDropped;
      int rc = Sl().SetBaudRate(h, dev.BaudRate());
      dev.SetLastResult(rc);
      if (rc != 0) return "Error set BaudRate";
      rc = Sl().SetTimeout(h, 1200);
      dev.SetLastResult(rc);
      if (rc != 0) return "Error set Timeout";
      rc = Sl().OpenCOM(h, ToCp1251(dev.PortName()).c_str());
      dev.SetLastResult(rc);
      if (rc == 0) opened = true;
      // A port that is already open is used as it is and is not closed afterwards.
      if (rc != 0 && rc != serlink::kPortAlreadyOpen) return "Error open COM-port";
      const CommandRequest req = BuildCommandRequest(dev.Address(), dev.CommandText());
      if (!req.error.empty()) return req.error;
      std::string parcel = ToCp1251(req.request);
      // Allows five extra receive attempts, each after a 500 ms pause. The request goes out in
      // CP1251 and the answer is converted back before decoding.
      rc = ExchangeParcel(h, &parcel, 5);
      dev.SetLastResult(rc);
      if (rc != 0) return "Error device exchange[" + std::to_string(rc) + "]";
      return DecodeCommandAnswer(req.code, FromCp1251(parcel));
    }();
    dev.SetCommandAnswer(answer);
    // The port is closed only if this run opened it, and only after the answer has been stored.
    if (opened) Sl().CloseCOM(h);
  }
  Notifier().SingleExState(false);
}

}  // namespace korvel
