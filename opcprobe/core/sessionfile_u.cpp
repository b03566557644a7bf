/*
 * Turns a session into the indented object text and back. SessionText drives Writer, which indents
 * by two spaces per open object, through the server, the default settings, the groups and their
 * items. Reading first runs SplitLines, which trims each line and drops blank ones while keeping
 * file line numbers. Reader then descends through ReadBody over one shared position and records
 * the first error with its line. ParseSessionText checks the signature before reading, and the
 * file functions add the size limit and atomic replacement.
 */
#include "sessionfile_u.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/atomic_file.h"

namespace opcprobe {
namespace {

// The class names of the "object" lines; the reader matches them in any letter case and ignores
// the object names before the colon.
constexpr std::string_view kServerClass = "TdOPCServer";
constexpr std::string_view kSettingsClass = "TdOPCGroupSettings";
constexpr std::string_view kGroupClass = "TdOPCGroup";
constexpr std::string_view kItemClass = "TdOPCItem";

// ---- writing ----

std::string Quoted(const std::string& text) {
  // A quoted run is opened before a printable byte that follows a control byte, and closed before
  // each #NN, so a'b, a newline and c become 'a''b'#10'c'. Bytes from 0x80 up count as printable,
  // so UTF-8 stays inside the quotes.
  std::string out;
  bool inQuotes = false;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      if (inQuotes) out += '\'';
      inQuotes = false;
      out += '#' + std::to_string(byte);
      continue;
    }
    if (!inQuotes) out += '\'';
    inQuotes = true;
    out += c;
    if (c == '\'') out += '\'';
  }
  if (inQuotes) out += '\'';
  return out.empty() ? "''" : out;
}

std::string FloatText(float value) {
  char buffer[32];
  // std::to_chars without a precision writes the shortest text that reads back as the same float,
  // so DeadBand survives a save and load unchanged.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string BoolText(bool value) { return value ? "True" : "False"; }

class Writer {
 public:
  void Open(const std::string& name, std::string_view cls) {
    Line("object " + name + ": " + std::string(cls));
    ++depth_;
  }
  void Close() {
    // Depth drops before "end" is written, so each end lines up with its object line.
    --depth_;
    Line("end");
  }
  void Property(const char* name, const std::string& value) { Line(std::string(name) + " = " + value); }
  // Rvalue-qualified, so the text is moved out once, at the end of writing.
  std::string Text() && { return std::move(text_); }

 private:
  void Line(const std::string& line) {
    text_.append(2 * depth_, ' ');
    text_ += line;
    text_ += '\n';
  }
  std::string text_;
  size_t depth_ = 0;
};

void WriteSettings(Writer& w, const TGroupSettings& s) {
  w.Property("Name", Quoted(s.Name));
  w.Property("UpdateRate", std::to_string(s.UpdateRate));
  w.Property("Active", BoolText(s.Active));
  w.Property("LocaleId", std::to_string(s.LocaleId));
  w.Property("DeadBand", FloatText(s.DeadBand));
  w.Property("TimeBias", std::to_string(s.TimeBias));
}

// ---- reading ----

struct Line {
  // 1-based and counting blank lines too, so an error names the line an editor shows.
  size_t number = 0;
  std::string_view text;  // without indentation and line end
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  size_t number = 0;
  while (!text.empty()) {
    // A last line without a newline makes find return npos, and min turns that into the rest of
    // the text.
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // Carriage returns are stripped as well, so files with CRLF line ends read the same.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // Blank lines are dropped here, so they may stand anywhere in a file.
    if (!line.empty()) lines.push_back({number, line});
  }
  return lines;
}

// ASCII only; the bytes of UTF-8 characters pass unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Class names, like the signature, are taken in any letter case.
bool SameLetters(std::string_view a, std::string_view b) {
  // Texts of different lengths never match, so TdOPCGroup does not match TdOPCGroupSettings.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Lower(x) == Lower(y); });
}

bool ContainsSignature(std::string_view text) {
  constexpr std::string_view kSignature = "tdopcserver";
  // Only the first kSignatureWindow bytes are searched; each byte of the text is lowered as it is
  // compared with the lower-case signature.
  const std::string_view head = text.substr(0, std::min(text.size(), kSignatureWindow));
  return std::search(head.begin(), head.end(), kSignature.begin(), kSignature.end(),
                     [](char a, char b) { return Lower(a) == b; }) != head.end();
}

std::optional<std::string> ParseString(std::string_view v) {
  std::string out;
  // An empty value is not a text; an empty text has to be written as ''.
  if (v.empty()) return std::nullopt;
  // The value must be quoted runs and #NN codes with nothing between them, the reverse of Quoted:
  // 'it''s'#13#10 gives it's followed by a carriage return and a line feed.
  while (!v.empty()) {
    if (v.front() == '\'') {
      v.remove_prefix(1);
      for (;;) {
        if (v.empty()) return std::nullopt;  // unterminated
        const char c = v.front();
        v.remove_prefix(1);
        if (c != '\'') {
          out += c;
        } else if (!v.empty() && v.front() == '\'') {
          out += '\'';
          v.remove_prefix(1);
        } else {
          break;
        }
      }
    } else if (v.front() == '#') {
      v.remove_prefix(1);
      unsigned code = 0;
      const auto r = std::from_chars(v.data(), v.data() + v.size(), code);
      // A # without digits, or with a code above 255, makes the whole value invalid.
      if (r.ec != std::errc() || code > 255 || r.ptr == v.data()) return std::nullopt;
      out += static_cast<char>(code);
      v.remove_prefix(static_cast<size_t>(r.ptr - v.data()));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

template <class T>
std::optional<T> ParseNumber(std::string_view v) {
  T value{};
  const auto r = std::from_chars(v.data(), v.data() + v.size(), value);
  // The number has to fill the whole value: 12x, or 1.5 for an integer field, fails here, and so
  // does a leading + because from_chars refuses it.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars reads inf and nan, which are refused here.
    if (!std::isfinite(value)) return std::nullopt;
  }
  return value;
}

// Case-sensitive, unlike the class names: only True and False, as SessionText writes them.
std::optional<bool> ParseBool(std::string_view v) {
  if (v == "True") return true;
  if (v == "False") return false;
  return std::nullopt;
}

class Reader {
 public:
  explicit Reader(std::vector<Line> lines) : lines_(std::move(lines)) {}

  bool Read(TOPCSession& out) {
    // The first non-blank line has to open the server object.
    if (!ExpectObject(kServerClass)) return false;
    const bool read = ReadBody(
        [&](std::string_view name, std::string_view value) { return ServerProperty(out, name, value); },
        {{kSettingsClass, [&] { return ReadSettings(out.GroupDefault); }},
         {kGroupClass, [&] { return ReadGroup(out.AddGroup("")); }}});
    if (!read) return false;
    // Anything after the server's end fails, even a second server object.
    if (pos_ < lines_.size()) return Fail("text after the end of the session");
    return true;
  }

  const std::string& Error() const { return error_; }

 private:
  using PropertyReader = std::function<bool(std::string_view name, std::string_view value)>;
  struct ChildReader {
    std::string_view cls;
    std::function<bool()> read;  // the child's body, after its "object" line
  };

  // An object's body up to and with its "end": objects of the classes given go to their
  // readers, every other line is a property.
  bool ReadBody(const PropertyReader& property, const std::vector<ChildReader>& children = {}) {
    // Children are recognised only by the class after the colon. An object line of any other class
    // falls through to SplitProperty and fails as a missing name = value.
    while (!AtEnd()) {
      const auto child = std::find_if(children.begin(), children.end(),
                                      [this](const ChildReader& c) { return IsObject(c.cls); });
      if (child != children.end()) {
        Next();
        // The child's reader consumes its body and its end, so the loop goes on at the line after
        // the child.
        if (!child->read()) return false;
        continue;
      }
      std::string_view name, value;
      // The first error stops the whole read; a property given twice is accepted and the later
      // value wins.
      if (!SplitProperty(name, value) || !property(name, value)) return false;
    }
    // Consumes this object's own end line.
    Next();
    return true;
  }

  bool ServerProperty(TOPCSession& out, std::string_view name, std::string_view value) {
    if (name == "ServerName") return String(value, out.ServerName);
    if (name == "ComputerName") return String(value, out.ComputerName);
    if (name == "Active") return Bool(value, out.Active);
    // Unknown names fail rather than being skipped, so a misspelt property is reported with its
    // line.
    return Unknown(name);
  }

  bool SettingsProperty(TGroupSettings& s, std::string_view name, std::string_view value) {
    if (name == "Name") return String(value, s.Name);
    if (name == "UpdateRate") return Number(value, s.UpdateRate);
    if (name == "Active") return Bool(value, s.Active);
    if (name == "LocaleId") return Number(value, s.LocaleId);
    if (name == "DeadBand") return Number(value, s.DeadBand);
    if (name == "TimeBias") return Number(value, s.TimeBias);
    return Unknown(name);
  }

  bool ItemProperty(TOPCItem& item, std::string_view name, std::string_view value) {
    if (name == "ItemId") return String(value, item.ItemId);
    if (name == "AccessPath") return String(value, item.AccessPath);
    if (name == "Active") return Bool(value, item.Active);
    return Unknown(name);
  }

  bool ReadSettings(TGroupSettings& s) {
    return ReadBody(
        [&](std::string_view name, std::string_view value) { return SettingsProperty(s, name, value); });
  }

  bool ReadGroup(TOPCGroup& group) {
    return ReadBody([&](std::string_view name,
                        std::string_view value) { return SettingsProperty(group.Settings, name, value); },
                    {{kItemClass, [&] { return ReadItem(group.AddItem("")); }}});
  }

  bool ReadItem(TOPCItem& item) {
    return ReadBody(
        [&](std::string_view name, std::string_view value) { return ItemProperty(item, name, value); });
  }

  // Reports the previous line because SplitProperty has already moved past the property's line.
  bool Unknown(std::string_view name) { return FailPrevious("unknown property " + std::string(name)); }

  // "object <name>: <class>" at the current line, for the given class.
  bool IsObject(std::string_view cls) const {
    if (pos_ >= lines_.size()) return false;
    const std::string_view t = lines_[pos_].text;
    if (!t.starts_with("object ")) return false;
    const size_t colon = t.find(':');
    if (colon == std::string_view::npos) return false;
    // Everything after the first colon, less leading spaces, is the class; trailing spaces were
    // removed by SplitLines.
    std::string_view c = t.substr(colon + 1);
    while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
    return SameLetters(c, cls);
  }

  bool ExpectObject(std::string_view cls) {
    if (!IsObject(cls)) return Fail("\"object ...: " + std::string(cls) + "\" expected");
    Next();
    return true;
  }

  // True at the "end" of the current object; false at a line of its body. Running out of
  // lines is an error that stops the caller's loop at the next property.
  bool AtEnd() const { return pos_ < lines_.size() && lines_[pos_].text == "end"; }

  bool SplitProperty(std::string_view& name, std::string_view& value) {
    if (pos_ >= lines_.size()) return Fail("\"end\" expected");
    const std::string_view t = lines_[pos_].text;
    // Splits at the first " = ", so a quoted value may itself contain " = "; an "=" without the
    // spaces around it fails.
    const size_t eq = t.find(" = ");
    if (eq == std::string_view::npos) return Fail("\"name = value\" expected");
    name = t.substr(0, eq);
    value = t.substr(eq + 3);
    Next();
    return true;
  }

  bool String(std::string_view v, std::string& out) {
    auto s = ParseString(v);
    if (!s) return FailPrevious("text expected");
    out = std::move(*s);
    return true;
  }
  bool Bool(std::string_view v, bool& out) {
    auto b = ParseBool(v);
    if (!b) return FailPrevious("True or False expected");
    out = *b;
    return true;
  }
  template <class T>
  bool Number(std::string_view v, T& out) {
    auto n = ParseNumber<T>(v);
    if (!n) return FailPrevious("number expected");
    out = *n;
    return true;
  }

  void Next() { ++pos_; }
  bool Fail(const std::string& what) { return FailAt(pos_, what); }
  // Called only from property readers, which run after SplitProperty has advanced, so pos_ is at
  // least 1 here.
  bool FailPrevious(const std::string& what) { return FailAt(pos_ - 1, what); }
  bool FailAt(size_t index, const std::string& what) {
    const std::string where =
        index < lines_.size() ? "line " + std::to_string(lines_[index].number) : "end of file";
    error_ = where + ": " + what;
    return false;
  }

  std::vector<Line> lines_;
  size_t pos_ = 0;
  std::string error_;
};

}  // namespace

std::string SessionText(const TOPCSession& session) {
  Writer w;
  // Only stored fields are written; values, handles and subscription ids never reach the file.
  w.Open("OPCServer", kServerClass);
  w.Property("ServerName", Quoted(session.ServerName));
  w.Property("ComputerName", Quoted(session.ComputerName));
  w.Property("Active", BoolText(session.Active));
  w.Open("GroupDefault", kSettingsClass);
  WriteSettings(w, session.GroupDefault);
  w.Close();
  size_t groupNumber = 0;
  for (const auto& group : session.Groups) {
    // Objects are numbered from 1 within their parent; the numbers only help a reader, and parsing
    // ignores them.
    w.Open("Group" + std::to_string(++groupNumber), kGroupClass);
    WriteSettings(w, group->Settings);
    size_t itemNumber = 0;
    for (const auto& item : group->Items) {
      w.Open("Item" + std::to_string(++itemNumber), kItemClass);
      w.Property("ItemId", Quoted(item->ItemId));
      w.Property("AccessPath", Quoted(item->AccessPath));
      w.Property("Active", BoolText(item->Active));
      w.Close();
    }
    w.Close();
  }
  w.Close();
  return std::move(w).Text();
}

bool ParseSessionText(std::string_view text, TOPCSession& session, std::string* error) {
  // Without the signature no line is parsed, and the error is the bare format message with no
  // line.
  if (!ContainsSignature(text)) {
    if (error) *error = kWrongFileFormat;
    return false;
  }
  // Reader appends groups and items as it goes, so it fills this local session; the caller's
  // session is replaced only after the whole text was read.
  TOPCSession read;
  Reader reader(SplitLines(text));
  if (!reader.Read(read)) {
    if (error) *error = std::string(kWrongFileFormat) + ": " + reader.Error();
    return false;
  }
  session = std::move(read);
  return true;
}

bool SaveSessionFile(const std::filesystem::path& file, const TOPCSession& session, std::string* error) {
  return platform::WriteFileAtomically(file, SessionText(session), error);
}

bool LoadSessionFile(const std::filesystem::path& file, TOPCSession& session, std::string* error) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // If the size cannot be read, the check is skipped and ReadWholeFile reports the failure; the
  // limit is 64 MiB.
  if (!ec && size > kMaxSessionFileSize) {
    if (error) *error = std::string(kWrongFileFormat) + ": the file is too large";
    return false;
  }
  const auto bytes = platform::ReadWholeFile(file, error);
  if (!bytes) return false;
  return ParseSessionText(*bytes, session, error);
}

}  // namespace opcprobe
