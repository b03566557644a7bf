// Instrument commands as OPC clients write them and instruments answer them: the command
// grammar with every letter of command 38, and the whole command exchange over a scripted
// line. Input: byte 0 the instrument's address; then the command text; after the first "\n"
// the instrument's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fake_link.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"
#include "network/record_u.h"

namespace {

constexpr size_t kMaxPiece = 100;  // command pieces stay within a short text together

bool IsUpperHex(std::string_view s) {
  return s.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

void CheckRequest(const korvel::CommandRequest& req, uint8_t address) {
  if (req.error.empty() == req.request.empty()) std::abort();
  if (!req.error.empty()) {
    if (req.error != "Error bad command" && req.error != "Error - bad input data") std::abort();
    return;
  }
  const std::string head = ":" + std::to_string(address) + ";" + std::to_string(req.code) + ";";
  if (req.request.compare(0, head.size(), head) != 0 || req.request.back() != ';') std::abort();
}

std::string Without(std::string_view text, std::string_view drop) {
  std::string out;
  for (const char c : text.substr(0, kMaxPiece)) {
    if (drop.find(c) == std::string_view::npos) out += c;
  }
  return out;
}

// "38;" p1 ";" value "#" letter: what each letter makes of the value.
void CheckLetter(uint8_t address, std::string_view p1, std::string_view value, char letter) {
  const std::string text = "38;" + Without(p1, ";#") + ";" + Without(value, "#") + "#" + letter;
  const korvel::CommandRequest req = korvel::BuildCommandRequest(address, text);
  CheckRequest(req, address);
  if (!req.error.empty()) return;
  if (req.code != 38) std::abort();
  // The field the letter appended: between the last two ";".
  const size_t last = req.request.size() - 1;
  const size_t before = req.request.rfind(';', last - 1);
  const std::string_view field =
      std::string_view(req.request).substr(before + 1, last - before - 1);
  size_t width = 0;
  switch (letter) {
    case 'B': width = 2; break;
    case 'W': width = 4; break;
    case 'Z': width = 6; break;
    case 'Q': case 'R': width = 8; break;
    case 'S': width = 1; break;
    default: return;  // T sends the value as typed; other letters append nothing
  }
  if (field.size() != width || !IsUpperHex(field)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t address = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t newline = input.find('\n');
  const std::string_view command = input.substr(0, newline);
  const std::string_view answer =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  CheckRequest(korvel::BuildCommandRequest(address, command), address);
  const size_t split = command.size() / 2;
  for (const char letter : std::string_view("BWZQRSTx")) {
    CheckLetter(address, command.substr(0, split), command.substr(split), letter);
  }
  (void)korvel::DecodeCommandAnswer(37, answer);

  // The whole exchange: request, checksum, answer, decoded text.
  korvel::testing::ScopedFakeLine fake;
  fake.line().answers.push_back({0, std::string(answer.substr(0, 1000))});
  korvel::TDev dev("fuzz");
  dev.SetAddress(address);
  dev.SetCommandText(command.substr(0, 2 * kMaxPiece));
  korvel::RunCommand(dev);
  // The command must end with an answer of its own; an instrument may of course answer
  // "Wait..." itself.
  if (dev.CommandAnswer() == "Wait..." && answer.find("Wait...") == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
