/*
 * Keeps an INI file in memory as a list of sections, each a list of lines, so that a load, edit
 * and save keeps comments, blank lines and order. Load reads the file, and Parse converts it from
 * CP1251 to UTF-8 and fills sections_; lines before the first header go to an unnamed section at
 * index 0. Section and key lookups go through FoldName, so they ignore case, and within a section
 * the first of duplicate keys is the one found. Writes check the text and then add or replace a
 * line; Serialize joins the lines with CRLF and converts them back to CP1251 for Save.
 */
#include "platform/ini_file.h"

#include <charconv>

#include "platform/atomic_file.h"
#include "platform/cp1251.h"

namespace platform {
namespace {

// Strips only spaces and tabs; Parse removes a trailing CR itself, and any other character is
// kept.
std::string_view Trim(std::string_view s) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The first `limit` characters of a UTF-8 text.
std::string_view FirstCharacters(std::string_view utf8, size_t limit) {
  size_t count = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    // Counts only lead bytes, skipping continuation bytes of the form 10xxxxxx, so limit counts
    // code points. Example: "ab€c" is a, b, E2 82 AC, c; with limit 2, the lead byte E2 at i = 2
    // finds count == 2 and returns "ab".
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      if (count == limit) return utf8.substr(0, i);
      ++count;
    }
  }
  return utf8;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Readers drop one pair of enclosing quotes and the blanks around a value: a value that
// would lose either is written inside one more pair of quotes, so it reads back as it was.
std::string FileForm(std::string_view value) {
  // Example: the value "x" with its quotes is written as ""x"", and a reader drops one pair to get
  // "x" back. The value " a" is written as " a" inside quotes, so its leading blank survives the
  // reader's trim.
  const bool quoted = value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front();
  const bool padded = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  if (!quoted && !padded) return std::string(value);
  return "\"" + std::string(value) + "\"";
}

}  // namespace

// When the text fits CP1251, lowercases it there and returns CP1251 bytes, not UTF-8. Otherwise it
// lowercases only ASCII letters of the UTF-8. In this file the result is used only as a map key.
std::string FoldName(std::string_view utf8) {
  std::string folded;
  if (auto bytes = Utf8ToCp1251(utf8)) {
    for (char& c : *bytes) c = static_cast<char>(Cp1251ToLower(static_cast<unsigned char>(c)));
    return *bytes;
  }
  folded.assign(utf8);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return folded;
}

bool IniFile::Load(std::string* error) {
  // Clears before anything else, so a failed read leaves an empty file. A file that does not exist
  // is not an error: it loads as empty and returns true.
  sections_.clear();
  sectionIndex_.clear();
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) {
    if (!ec) return true;
    if (error) *error = "cannot reach \"" + path_.string() + "\": " + ec.message();
    return false;
  }
  auto bytes = ReadWholeFile(path_, error);
  if (!bytes) return false;
  Parse(*bytes);
  return true;
}

void IniFile::Parse(std::string_view cp1251) {
  sections_.clear();
  sectionIndex_.clear();
  // Slot 0 holds the lines before the first header and is never written with a header.
  sections_.push_back(Section{});
  const std::string text = Cp1251ToUtf8(cp1251);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view raw = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = Trim(raw);
    // A header needs a leading '[' and some ']'; text after the first ']' is dropped. Example:
    // "[Ports] ; x" opens section "Ports". A '[' line without ']' is handled like any other line.
    if (line.size() >= 2 && line.front() == '[') {
      const size_t close = line.find(']');
      if (close != std::string_view::npos) {
        SectionFor(Trim(line.substr(1, close - 1)));
        continue;
      }
    }
    Section& section = sections_.back();
    const size_t eq = line.find('=');
    const std::string_view key = eq == std::string_view::npos ? "" : Trim(line.substr(0, eq));
    // Lines with no '=' or an empty key (blank lines, comments, "=x") are kept raw and written
    // back unchanged.
    if (key.empty()) {
      section.lines.push_back(Line{"", std::string(raw)});
      continue;
    }
    // Records the position before the push, which is this line's index. try_emplace keeps an
    // earlier duplicate, so lookups find the first.
    section.index.try_emplace(FoldName(key), section.lines.size());
    section.lines.push_back(Line{std::string(key), std::string(Trim(line.substr(eq + 1)))});
  }
}

std::string IniFile::Serialize() const {
  std::string utf8;
  for (size_t i = 0; i < sections_.size(); ++i) {
    const Section& section = sections_[i];
    // Section 0 has no header, so its lines come first, just as they were read.
    if (i > 0) utf8 += "[" + section.name + "]\r\n";
    for (const Line& line : section.lines) {
      utf8 += line.key.empty() ? line.value : line.key + "=" + line.value;
      utf8 += "\r\n";
    }
  }
  // Every text entered went through WriteString's check or came from a CP1251 file.
  return Utf8ToCp1251(utf8).value_or(std::string{});
}

bool IniFile::Save(std::string* error) const {
  return WriteFileAtomically(path_, Serialize(), error);
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  const auto it = sectionIndex_.find(FoldName(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section& IniFile::SectionFor(std::string_view name) {
  // A file that was missing never went through Parse, so slot 0 is created here. This keeps every
  // named section at index 1 or higher.
  if (sections_.empty()) sections_.push_back(Section{});
  const auto [it, added] = sectionIndex_.try_emplace(FoldName(name), sections_.size());
  if (added) sections_.push_back(Section{std::string(name), {}, {}});
  // The reference stays valid only until sections_ grows again.
  return sections_[it->second];
}

const IniFile::Line* IniFile::FindLine(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  const auto it = s->index.find(FoldName(key));
  return it == s->index.end() ? nullptr : &s->lines[it->second];
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  const Line* line = FindLine(section, key);
  if (!line) return std::string(fallback);
  std::string_view value = line->value;
  // The profile functions drop one pair of enclosing quotes.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(FirstCharacters(value, kMaxValueLength));
}

int64_t IniFile::ReadInteger(std::string_view section, std::string_view key,
                             int64_t fallback) const {
  const std::string text = ReadString(section, key, "");
  std::string_view digits = text;
  int base = 10;
  // Only a "0x" or "0X" prefix followed by at least one character selects hex. Example: "0x1F"
  // gives 31, while "0x" alone is read in base 10, stops at 'x' and gives fallback.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // The whole text must be consumed, so "12ab", empty or missing values give fallback; base 10
  // takes a '-' sign but not '+'.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return fallback;
  return value;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any nonzero number reads as true; text such as "true" is not a number and gives fallback.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

bool IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (Trim(section).empty() || Trim(key).empty() || HasLineBreak(section) || HasLineBreak(key) ||
      HasLineBreak(value) || key.find('=') != std::string_view::npos ||
      !IsCp1251Representable(section) || !IsCp1251Representable(key) ||
      !IsCp1251Representable(value)) {
    return false;
  }
  Section& s = SectionFor(Trim(section));
  // An existing key keeps its place and its spelling, and only its value changes. The section and
  // key are trimmed, while the value is not; FileForm preserves its blanks.
  const auto [it, added] = s.index.try_emplace(FoldName(Trim(key)), s.lines.size());
  if (added) {
    s.lines.push_back(Line{std::string(Trim(key)), FileForm(value)});
  } else {
    s.lines[it->second].value = FileForm(value);
  }
  return true;
}

bool IniFile::WriteInteger(std::string_view section, std::string_view key, int64_t value) {
  return WriteString(section, key, std::to_string(value));
}

bool IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  return WriteString(section, key, value ? "1" : "0");
}

void IniFile::EraseSection(std::string_view section) {
  const auto it = sectionIndex_.find(FoldName(section));
  if (it == sectionIndex_.end()) return;
  // Indices are always 1 or more, so the unnamed section 0 can't be erased here. Erasing shifts
  // every later section, which is why the whole index is rebuilt.
  sections_.erase(sections_.begin() + static_cast<ptrdiff_t>(it->second));
  sectionIndex_.clear();
  for (size_t i = 1; i < sections_.size(); ++i) sectionIndex_.emplace(FoldName(sections_[i].name), i);
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindLine(section, key) != nullptr;
}

std::vector<std::string> IniFile::ReadSectionKeyNames(std::string_view section) const {
  std::vector<std::string> names;
  if (const Section* s = FindSection(section)) {
    for (const Line& line : s->lines) {
      // Gives keys in file order and in their stored spelling, duplicates included.
      if (!line.key.empty()) names.push_back(line.key);
    }
  }
  return names;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::vector<std::string> names;
  // Starts at 1 to leave out the unnamed leading section.
  for (size_t i = 1; i < sections_.size(); ++i) names.push_back(sections_[i].name);
  return names;
}

}  // namespace platform
