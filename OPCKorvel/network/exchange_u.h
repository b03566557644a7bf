// Exchanges of the main program with one instrument: the channel poll, the three connection
// tests, instrument commands, the parcel exchange of the program's own requests, and the
// hexadecimal helpers they share.
//
// Parcels (requests and answers on the wire) are CP1251 byte strings; everything the
// operator or an OPC client sees is UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "clock_u.h"
#include "serlink.h"
#include "thsingleOPC_u.h"

namespace korvel {

class TChan;
class TDev;
class TCOM;
class TreeNode;
class ValueTextBatch;
class NetTree;

// --- pure helpers -------------------------------------------------------------------------

// Removes characters 0..32 from both ends.
std::string_view TrimControl(std::string_view text);
// A number as the program shows it: up to 15 significant digits, "." as separator.
std::string FormatGeneral(double value);
// A finite decimal number: sign, digits, "." and an exponent (blanks around allowed); no
// "nan", "inf" or hexadecimal.
bool ParseDecimal(std::string_view text, double* out);

// `n` bytes of `number`, least significant first, each as two upper-case hex digits.
std::string HexBytes(int64_t number, int n);
// 8 hex digits: the little-endian bytes of an IEEE single (other characters count as 0).
float HexToFloat(std::string_view text);
// The 4 bytes of the first 8 hexadecimal digits, in text order (other characters count as 0).
std::array<uint8_t, 4> HexToBytes(std::string_view text);
std::string FloatToHex(float value);
// Low byte of the sum of the bytes after the first ">" (else "!") as two hex digits.
// 0, -15 (length outside 2..249) or -16 (no start or nothing after it).
int ByteSumChecksum(std::string_view parcel, std::string* checksum);

struct CommandRequest {
  std::string request;  // ":" address ";" code ";" ... (UTF-8), without checksum
  std::string error;    // "Error bad command" or "Error - bad input data"; empty when good
  uint8_t code = 0;
};
CommandRequest BuildCommandRequest(uint8_t address, std::string_view commandText);
// The text an instrument's command item shows for a good answer parcel (UTF-8 answer).
std::string DecodeCommandAnswer(uint8_t code, std::string_view answer);

// --- exchanges --------------------------------------------------------------------------

// Sends `parcel` (trimmed, with its checksum and a carriage return) and receives up to
// extra + 1 times, 500 ms apart; on success the answer replaces `parcel`. The last receive
// result. Caller's thread; the caller holds the port lock.
int ExchangeParcel(SL_Handle handle, std::string* parcel, uint8_t extra);

// One poll of a channel during collection (polling thread, port lock held). Writes the
// value text of `node` (may be null), through `texts` when given. Returns the channel's
// LastResult.
int PollChannel(TChan& chan, TreeNode* node, ValueTextBatch* texts = nullptr);

// Whether the channel's poll is due at `now`. Due times are local time: when the clock went
// back (end of summer time, a correction), a due time lies further ahead than any wait the
// program sets, and the channel is made due at once instead of falling silent for an hour.
bool PollDue(TChan& chan, TDateTime now);

// Connection tests of the property pages (page workers). Each takes the port lock; the port
// test also TreeLock of `tree` (may be null). Texts are UTF-8.
int TestChannel(TChan& chan, std::string* text);
int TestInstrument(TDev& dev, std::string* text);
int TestPort(TCOM& port, NetTree* tree, std::string* text);

// Gives the instrument a command: answer "Wait...", then a command thread runs RunCommand.
// Refused (texts unchanged) while the instrument's previous command runs, while its port has
// as many commands as it takes, when no thread can be started, or while the program ends.
CommandStart StartCommand(const std::shared_ptr<TDev>& dev, std::string_view text);
// The answer of a command that had not reached the line when the program ended.
inline constexpr const char* kCommandDropped = "Error - program ends";
// The command exchange itself (command thread).
void RunCommand(TDev& dev);

}  // namespace korvel
