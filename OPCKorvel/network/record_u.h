// Reading record texts: "|" field "|" field ... "|", no escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

class RecordReader {
 public:
  // Everything before the first "|" is skipped.
  explicit RecordReader(std::string_view record);
  // The text up to the next "|"; empty optional when there is none.
  std::optional<std::string_view> Next();

 private:
  std::string_view rest_;
  bool started_ = false;
};

// A decimal integer as the platform's integer conversion reads it: optional blanks, sign and
// digits, within 32 bits; anything else is not a number.
std::optional<int32_t> ParseInteger(std::string_view text);
std::string ConversionError(std::string_view text);

std::string JoinRecord(std::initializer_list<std::string> fields);

}  // namespace korvel
