// Profile (INI) files as the Windows profile functions read and write them: sections and keys
// in file order, names compared without regard to case, CP1251 on disk, values read back up
// to 2047 characters. Saving replaces the file atomically.
//
// Not thread-safe: one owner at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

class IniFile {
 public:
  static constexpr size_t kMaxValueLength = 2047;

  IniFile() = default;
  explicit IniFile(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& Path() const { return path_; }

  // Reads the file; a missing file is an empty profile. False (with `error`) when it exists
  // but cannot be read; the profile is then empty.
  bool Load(std::string* error);
  // Replaces the content with the given CP1251 bytes.
  void Parse(std::string_view cp1251);
  // The content as CP1251 bytes, lines ended by CR LF.
  std::string Serialize() const;
  bool Save(std::string* error) const;

  // Texts are UTF-8. Read returns `fallback` when the key is absent.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback) const;
  // Windows rule: a value that does not start with a number gives `fallback`.
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t fallback) const;
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  // False, and nothing written, when a name or value has a line break or a character
  // CP1251 lacks, or a name is empty.
  bool WriteString(std::string_view section, std::string_view key, std::string_view value);
  bool WriteInteger(std::string_view section, std::string_view key, int64_t value);
  bool WriteBool(std::string_view section, std::string_view key, bool value);

  void EraseSection(std::string_view section);
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSectionKeyNames(std::string_view section) const;
  std::vector<std::string> ReadSections() const;

 private:
  struct Line {
    std::string key;  // empty for a line kept as it stands (comment, blank, no "=")
    std::string value;  // as in the file: ReadString drops the quotes WriteString added
  };
  struct Section {
    std::string name;
    std::vector<Line> lines;
    std::unordered_map<std::string, size_t> index;  // folded key -> first line with it
  };

  const Section* FindSection(std::string_view name) const;
  Section& SectionFor(std::string_view name);
  const Line* FindLine(std::string_view section, std::string_view key) const;

  std::filesystem::path path_;
  std::vector<Section> sections_;  // sections_[0] holds lines before the first header
  std::unordered_map<std::string, size_t> sectionIndex_;
};

// Case folding used for section and key names (ASCII and Cyrillic letters).
std::string FoldName(std::string_view utf8);

}  // namespace platform
