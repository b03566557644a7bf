/*
 * Maps the Main section of the settings profile to ProgramOptions and back. Reader turns each key
 * into a value with a fallback, and for the polling numbers a clamp that it reports in `adjusted`.
 * ReadSettings calls the Read* groups in a fixed order, because later groups depend on Save and
 * Load, which earlier ones read. WriteSettings mirrors the same conditions, so a key is written
 * only where reading would take it, and Writer gathers the keys the profile refused. ApplyToCore
 * and TakeFromCore copy the five polling fields between these options and the core.
 */
#include "settings_u.h"

#include <algorithm>
#include <clocale>
#include <limits>
#include <locale>
#include <system_error>

#include "platform/ini_file.h"

namespace korvel {
namespace {

// Reads one key of "Main". A value that is not a whole number counts as absent; one beyond
// the range the settings dialog allows is brought to the nearest limit and noted, so a
// damaged file can neither hand the polling threads a negative time nor silently lose the
// operator's choice.
class Reader {
 public:
  Reader(const platform::IniFile& ini, std::vector<std::string>* adjusted)
      : ini_(ini), adjusted_(adjusted) {}

  int Integer(const char* key, int fallback) const {
    const int64_t v = ini_.ReadInteger(kSettingsSection, key, fallback);
    // ReadInteger gives 64 bits. A value outside int, such as 3000000000, is replaced by the
    // fallback rather than cut down.
    const bool fits = v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    return fits ? static_cast<int>(v) : fallback;
  }
  int Ranged(const char* key, int fallback, int lo, int hi) const {
    const int64_t v = ini_.ReadInteger(kSettingsSection, key, fallback);
    // The clamp is done in 64 bits before narrowing, so even a huge value lands on a limit.
    // Example: chRepCount=25 with limits 1..10 gives 10 and one note. An absent key returns the
    // in-range fallback and adds no note.
    const int kept = static_cast<int>(std::clamp<int64_t>(v, lo, hi));
    if (kept != v && adjusted_) {
      adjusted_->push_back("Значение " + std::string(key) + "=" + std::to_string(v) +
                           " вне пределов " + std::to_string(lo) + ".." + std::to_string(hi) +
                           ", взято " + std::to_string(kept));
    }
    return kept;
  }
  bool Bool(const char* key, bool fallback) const {
    // Any nonzero number counts as true, so 2 or -1 reads as on. The fallback is passed as 0 or 1.
    return ini_.ReadInteger(kSettingsSection, key, fallback ? 1 : 0) != 0;
  }
  std::string Text(const char* key, const std::string& fallback) const {
    return ini_.ReadString(kSettingsSection, key, fallback);
  }

 private:
  const platform::IniFile& ini_;
  std::vector<std::string>* adjusted_;
};

// Collects the keys that could not be written instead of stopping at the first.
class Writer {
 public:
  explicit Writer(platform::IniFile& ini) : ini_(ini) {}

  void Integer(const char* key, int value) { Note(ini_.WriteInteger(kSettingsSection, key, value), key); }
  void Bool(const char* key, bool value) { Note(ini_.WriteBool(kSettingsSection, key, value), key); }
  void Text(const char* key, const std::string& value) {
    Note(ini_.WriteString(kSettingsSection, key, value), key);
  }
  const std::string& Failed() const { return failed_; }

 private:
  void Note(bool ok, const char* key) {
    if (ok) return;
    // Names are joined with ", ", e.g. "OPClientHostName, Project". SaveSettings puts this text
    // into its error.
    failed_ += failed_.empty() ? "" : ", ";
    failed_ += key;
  }

  platform::IniFile& ini_;
  std::string failed_;
};

void ReadPlacement(const Reader& r, ProgramOptions& o) {
  o.Left = r.Integer("Left", o.Left);
  o.Top = r.Integer("Top", o.Top);
  o.Width = r.Integer("Width", o.Width);
  o.Height = r.Integer("Height", o.Height);
  o.TreeWidth = r.Integer("TreeWidth", o.TreeWidth);
}

void ReadStartup(const Reader& r, ProgramOptions& o) {
  o.Load = r.Bool("Load", o.Load);
  if (!o.Load) return;  // without Load the start-up switches stay off
  o.AutoRun = r.Bool("AutoRun", o.AutoRun);
  o.LoadOPC = r.Bool("LoadOPC", o.LoadOPC);
  o.GoToTray = r.Bool("GoToTray", o.GoToTray);
  o.EmulEnable = r.Bool("EmulEnable", o.EmulEnable);
}

void ReadPolling(const Reader& r, ProgramOptions& o) {
  o.PictShow = r.Bool("PictShow", o.PictShow);
  o.OPCstring = r.Bool("OPCstring", o.OPCstring);
  o.OPCfloat = r.Bool("OPCfloat", o.OPCfloat);
  o.chDisabling = r.Bool("chDisabling", o.chDisabling);
  o.chDisablingInt = r.Ranged("chDisablingInt", o.chDisablingInt, 1, 43200);
  o.chSync = r.Bool("chSync", o.chSync);
  o.chSyncPeriod = r.Ranged("chSyncPeriod", o.chSyncPeriod, 1, 24);
  o.chRepCount = r.Ranged("chRepCount", o.chRepCount, 1, 10);
}

void ReadBridgeAndAccess(const Reader& r, ProgramOptions& o) {
  o.OPClientAdjustAutoload = r.Bool("OPClientAdjustAutoload", o.OPClientAdjustAutoload);
  if (o.OPClientAdjustAutoload) {
    // Host and server ID are taken from the file only while autoload adjustment is on; otherwise
    // the defaults stand. WriteSettings writes both regardless.
    o.OPClientHostName = r.Text("OPClientHostName", o.OPClientHostName);
    o.OPClientServerID = r.Text("OPClientServerID", o.OPClientServerID);
  }
  o.OPCClientAutoStart = r.Bool("OPCClientAutoStart", o.OPCClientAutoStart);
  o.OPChannelsTranslate = r.Bool("OPChannelsTranslate", o.OPChannelsTranslate);
  o.AccessOn = r.Bool("AccessOn", o.AccessOn);
  // Level 1 when access control is off, or when AccessState equals kFullAccessCode. AccessOn=1
  // with AccessState absent or any other number gives level 0.
  o.AccessLevel = o.AccessOn && r.Integer("AccessState", 0) != kFullAccessCode ? 0 : 1;
  // o.Load was already read by ReadStartup, which ReadSettings runs earlier. Without Load the
  // Project key is ignored.
  if (o.Load) o.Project = r.Text("Project", o.Project);
}

}  // namespace

std::filesystem::path SettingsFile(const std::filesystem::path& programFolder) {
  return programFolder / kSettingsFileName;
}

void ReadSettings(const platform::IniFile& ini, ProgramOptions& options,
                  std::vector<std::string>* adjusted) {
  // Starting from defaults means a key missing from the profile gives its declared default, not
  // the caller's previous value.
  options = ProgramOptions{};
  const Reader r(ini, adjusted);
  options.Save = r.Bool("Save", options.Save);
  // Placement keys count only when Save is on; otherwise Left, Top and the rest keep their
  // defaults.
  if (options.Save) ReadPlacement(r, options);
  ReadStartup(r, options);
  ReadPolling(r, options);
  ReadBridgeAndAccess(r, options);
}

bool LoadSettings(const std::filesystem::path& file, ProgramOptions& options, std::string* error,
                  std::vector<std::string>* adjusted) {
  // Reset before loading, so a failed read still leaves the defaults.
  options = ProgramOptions{};
  platform::IniFile ini(file);
  if (!ini.Load(error)) return false;
  ReadSettings(ini, options, adjusted);
  return true;
}

std::string WriteSettings(platform::IniFile& ini, const ProgramOptions& o) {
  // Erasing the section first removes keys this write skips (placement without Save, Project
  // without Load, AccessState without AccessOn) and any unknown keys. The file therefore keeps no
  // old value for a later read to take.
  ini.EraseSection(kSettingsSection);
  Writer w(ini);
  w.Bool("Save", o.Save);
  if (o.Save) {
    w.Integer("Left", o.Left);
    w.Integer("Top", o.Top);
    w.Integer("Width", o.Width);
    w.Integer("Height", o.Height);
    w.Integer("TreeWidth", o.TreeWidth);
  }
  w.Bool("Load", o.Load);
  w.Bool("LoadOPC", o.LoadOPC);
  w.Bool("GoToTray", o.GoToTray);
  w.Bool("EmulEnable", o.EmulEnable);
  w.Bool("AutoRun", o.AutoRun);
  if (o.Load) w.Text("Project", o.Project);
  w.Bool("AccessOn", o.AccessOn);
  // The inverse of the read rule: level 1 stores kFullAccessCode, and level 0 stores 0, which
  // reads back as level 0.
  if (o.AccessOn) w.Integer("AccessState", o.AccessLevel == 1 ? kFullAccessCode : 0);
  w.Bool("PictShow", o.PictShow);
  w.Bool("OPCstring", o.OPCstring);
  w.Bool("OPCfloat", o.OPCfloat);
  w.Bool("OPClientAdjustAutoload", o.OPClientAdjustAutoload);
  w.Text("OPClientHostName", o.OPClientHostName);
  w.Text("OPClientServerID", o.OPClientServerID);
  w.Bool("OPCClientAutoStart", o.OPCClientAutoStart);
  w.Bool("OPChannelsTranslate", o.OPChannelsTranslate);
  w.Bool("chDisabling", o.chDisabling);
  w.Integer("chDisablingInt", o.chDisablingInt);
  w.Bool("chSync", o.chSync);
  w.Integer("chSyncPeriod", o.chSyncPeriod);
  w.Integer("chRepCount", o.chRepCount);
  return w.Failed();
}

bool SaveSettings(const std::filesystem::path& file, const ProgramOptions& o, std::string* error) {
  platform::IniFile ini(file);
  // The file's other sections are kept, so a file that cannot be read is not replaced.
  if (!ini.Load(error)) return false;
  const std::string failed = WriteSettings(ini, o);
  // The profile is saved even when some texts failed, so every other key still reaches the file.
  // The failed keys are reported afterwards.
  if (!ini.Save(error)) return false;
  if (failed.empty()) return true;
  if (error) {
    *error = "texts with a line break or a character code page 1251 lacks, not saved: " + failed;
  }
  return false;
}

void ApplyToCore(const ProgramOptions& o, ExchangeOptions& core) {
  // Only these five polling fields have a place in ExchangeOptions; the rest of ProgramOptions
  // stays in the shell.
  core.chRepCount = o.chRepCount;
  core.chDisabling = o.chDisabling;
  core.chDisablingInt = o.chDisablingInt;
  core.chSync = o.chSync;
  core.chSyncPeriod = o.chSyncPeriod;
}

void TakeFromCore(const ExchangeOptions& core, ProgramOptions& o) {
  o.chRepCount = core.chRepCount;
  o.chDisabling = core.chDisabling;
  o.chDisablingInt = core.chDisablingInt;
  o.chSync = core.chSync;
  o.chSyncPeriod = core.chSyncPeriod;
}

std::filesystem::path StartupProject(const ProgramOptions& o) {
  if (!o.Load || o.Project.empty()) return {};
  const std::filesystem::path path(o.Project);
  std::error_code ec;
  // The error_code form turns an unreadable path into empty instead of throwing. A folder or a
  // missing file also gives empty.
  return std::filesystem::is_regular_file(path, ec) ? path : std::filesystem::path{};
}

void UseDotDecimalSeparator() {
  std::setlocale(LC_NUMERIC, "C");
  // The C++ global locale too, without touching its other facets.
  std::locale::global(std::locale(std::locale(), "C", std::locale::numeric));
}

}  // namespace korvel
