/*
 * Keeps a per-user registry of servers as one INI file per ProgID. The files live in a folder
 * under XDG_DATA_HOME or HOME, and each holds a "Server" section with the ProgID, endpoint URL,
 * description, vendor and semicolon-joined categories. Registering writes that file, and
 * unregistering deletes it. Lookups find a file by its exact name first, then by a
 * case-insensitive match, and read it through IniFile. Listing scans the whole folder and sorts by
 * lowercased ProgID. Every call works out the folder again from the environment, so a changed
 * variable counts on the next call.
 */
#include "platform/server_registry.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "platform/ini_file.h"

namespace platform {
namespace {

constexpr const char* kSection = "Server";
constexpr const char* kExtension = ".ini";
// Used when joining and when splitting, so a category that itself contains ';' comes back as two
// categories.
constexpr char kCategorySeparator = ';';

// An unset and an empty variable both give "", and an empty path is not absolute, so
// ServerRegistryFolder skips it.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Lowercases ASCII only: every byte outside 'A'..'Z', non-ASCII letters included, is left as it
// is, so case-insensitive matching covers only Latin letters.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string JoinCategories(const std::vector<std::string>& categories) {
  std::string out;
  for (const std::string& c : categories) {
    if (!out.empty()) out += kCategorySeparator;
    out += c;
  }
  return out;
}

// Empty pieces are dropped: ";a;;b;" gives {"a","b"} and "" gives {}. The loop runs while start <=
// size so the piece after the last separator is seen: for "a;b", end=1 pushes "a", start=2,
// end=min(npos,3)=3 pushes "b", start=4 ends it.
std::vector<std::string> SplitCategories(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(kCategorySeparator, start), text.size());
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The file of a ProgID: the exact name first, then any name equal but for letter case.
std::optional<std::filesystem::path> EntryFile(const std::string& progId) {
  const std::filesystem::path folder = ServerRegistryFolder();
  if (folder.empty() || !IsValidProgId(progId)) return std::nullopt;
  std::error_code ec;
  const std::filesystem::path exact = folder / (progId + kExtension);
  // The exact name is tried first, so the directory is scanned only when the letter case differs.
  if (std::filesystem::is_regular_file(exact, ec)) return exact;
  const std::string wanted = Lower(progId + kExtension);
  // If the folder cannot be opened, the constructor sets ec and yields the end iterator, so the
  // result is nullopt. When several names differ only in case, the first one in directory order
  // wins.
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    if (Lower(item.path().filename().string()) == wanted && item.is_regular_file(ec)) {
      return item.path();
    }
  }
  return std::nullopt;
}

// The progId argument is only the fallback for a file without a ProgID key. Load's error text is
// thrown away, so an unreadable file or one without the section counts as absent.
std::optional<ServerRegistration> ReadEntry(const std::filesystem::path& file, const std::string& progId) {
  IniFile ini(file);
  std::string ignored;
  if (!ini.Load(&ignored) || !ini.SectionExists(kSection)) return std::nullopt;
  ServerRegistration entry;
  entry.progId = ini.ReadString(kSection, "ProgID", progId);
  entry.endpointUrl = ini.ReadString(kSection, "EndpointUrl", "");
  entry.description = ini.ReadString(kSection, "Description", "");
  entry.vendor = ini.ReadString(kSection, "Vendor", "");
  entry.categories = SplitCategories(ini.ReadString(kSection, "Categories", ""));
  return entry;
}

// Always returns false, so that validation failures can be one-line returns, and error may be
// null.
bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

std::string LocalEndpointUrl(int port) {
  char host[256] = {};
  // The buffer is zeroed and gethostname gets one byte less than its size, so host stays
  // zero-terminated even if the name is truncated. A failure or an empty name falls back to
  // localhost.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') {
    return "opc.tcp://localhost:" + std::to_string(port);
  }
  return "opc.tcp://" + std::string(host) + ":" + std::to_string(port);
}

std::filesystem::path ServerRegistryFolder() {
  const std::filesystem::path xdg = Env("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and falls through to HOME. An empty result means there is
  // no registry: registering fails, and lookups and listings find nothing.
  if (xdg.is_absolute()) return xdg / "opc" / "servers";
  const std::filesystem::path home = Env("HOME");
  if (home.is_absolute()) return home / ".local" / "share" / "opc" / "servers";
  return {};
}

bool IsValidProgId(const std::string& progId) {
  // The character set is built with an explicit length of 4 so that the NUL is included. Names
  // with '/', CR, LF or NUL, and the dot names, could not be used as a single file name in the
  // folder.
  return !progId.empty() && progId != "." && progId != ".." &&
         progId.find_first_of(std::string("/\r\n\0", 4)) == std::string::npos;
}

bool RegisterServer(const ServerRegistration& entry, std::string* error) {
  if (!IsValidProgId(entry.progId)) return Fail(error, "invalid ProgID: " + entry.progId);
  const std::filesystem::path folder = ServerRegistryFolder();
  if (folder.empty()) return Fail(error, "no registry folder: neither XDG_DATA_HOME nor HOME is set");
  std::error_code ec;
  // The error from create_directories is not what decides: an existing folder passes the
  // is_directory check, and ec only supplies the message.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    return Fail(error, "cannot make " + folder.string() + ": " + ec.message());
  }
  // A stale entry under another letter case would shadow this one.
  if (const auto old = EntryFile(entry.progId); old && old->filename() != entry.progId + kExtension) {
    std::filesystem::remove(*old, ec);
  }
  IniFile ini(folder / (entry.progId + kExtension));
  // && stops the chain at the first WriteString that fails. Save fills in error by itself.
  const bool written = ini.WriteString(kSection, "ProgID", entry.progId) &&
                       ini.WriteString(kSection, "EndpointUrl", entry.endpointUrl) &&
                       ini.WriteString(kSection, "Description", entry.description) &&
                       ini.WriteString(kSection, "Vendor", entry.vendor) &&
                       ini.WriteString(kSection, "Categories", JoinCategories(entry.categories));
  if (!written) return Fail(error, "registration texts cannot be stored: " + entry.progId);
  return ini.Save(error);
}

bool UnregisterServer(const std::string& progId, std::string* error) {
  if (!IsValidProgId(progId)) return Fail(error, "invalid ProgID: " + progId);
  const auto file = EntryFile(progId);
  // Unregistering a ProgID that has no file succeeds. Likewise, remove returning false with no
  // error code means the file was already gone.
  if (!file) return true;
  std::error_code ec;
  if (!std::filesystem::remove(*file, ec) && ec) {
    return Fail(error, "cannot remove " + file->string() + ": " + ec.message());
  }
  return true;
}

std::optional<ServerRegistration> FindServer(const std::string& progId) {
  const auto file = EntryFile(progId);
  if (!file) return std::nullopt;
  return ReadEntry(*file, progId);
}

std::optional<std::string> LookupEndpointUrl(const std::string& progId) {
  const auto entry = FindServer(progId);
  // An entry whose EndpointUrl is empty is treated like a missing one.
  if (!entry || entry->endpointUrl.empty()) return std::nullopt;
  return entry->endpointUrl;
}

std::vector<ServerRegistration> RegisteredServers() {
  std::vector<ServerRegistration> out;
  const std::filesystem::path folder = ServerRegistryFolder();
  if (folder.empty()) return out;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(folder, ec)) {
    const std::filesystem::path& file = item.path();
    // Only regular files with the exact ".ini" extension and a valid stem are read. The stem
    // serves as the ProgID when the file has no ProgID key, and files that fail to load are
    // skipped.
    if (file.extension() != kExtension || !item.is_regular_file(ec)) continue;
    const std::string progId = file.stem().string();
    if (!IsValidProgId(progId)) continue;
    if (auto entry = ReadEntry(file, progId)) out.push_back(std::move(*entry));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return Lower(a.progId) < Lower(b.progId); });
  return out;
}

}  // namespace platform
