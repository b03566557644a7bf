/*
 * Splits "|"-delimited record texts into fields, checks integer fields and builds records; a
 * RecordReader keeps only a view, so the record text must outlive it and the fields it returns.
 */
#include "record_u.h"

#include <charconv>

namespace korvel {

RecordReader::RecordReader(std::string_view record) {
  const size_t bar = record.find('|');
  rest_ = bar == std::string_view::npos ? std::string_view() : record.substr(bar + 1);
  started_ = bar != std::string_view::npos;
}

std::optional<std::string_view> RecordReader::Next() {
  if (!started_) return std::nullopt;
  const size_t bar = rest_.find('|');
  // "|a|b|tail" gives "a", then "b", then nothing: text after the last "|" is never returned, and
  // every call after the end also gives nothing.
  if (bar == std::string_view::npos) {
    started_ = false;
    return std::nullopt;
  }
  const std::string_view field = rest_.substr(0, bar);
  rest_ = rest_.substr(bar + 1);
  return field;
}

std::optional<int32_t> ParseInteger(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  text.remove_prefix(i);
  // from_chars accepts "-" but not "+", hence this strip; trailing blanks still fail the end check
  // below.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string ConversionError(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid integer value";
}

std::string JoinRecord(std::initializer_list<std::string> fields) {
  // {"a","b"} gives "|a|b|"; an empty list gives "|".
  std::string out = "|";
  for (const auto& f : fields) {
    out += f;
    out += '|';
  }
  return out;
}

}  // namespace korvel
