// The settings file "Korvel.ini" of the program folder: the program options kept between
// runs. Read once at start-up and written once at the end, by the main thread only; the
// polling threads see the options through the core's ExchangeOptions (ApplyToCore).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "network/options_u.h"
#include "platform/ini_file.h"

namespace korvel {

inline constexpr const char* kSettingsFileName = "Korvel.ini";
inline constexpr const char* kSettingsSection = "Main";
// AccessState value that stands for the full access level.
inline constexpr int kFullAccessCode = 57206319;

// Every option of the settings file, with the defaults of an absent file or key.
struct ProgramOptions {
  bool Save = false;  // remember the main window's placement
  int Left = 200;
  int Top = 100;
  int Width = 632;
  int Height = 330;
  int TreeWidth = 256;
  bool Load = false;  // open the last project at start
  bool AutoRun = false;
  bool LoadOPC = false;
  bool GoToTray = false;
  bool EmulEnable = false;
  bool PictShow = false;
  bool OPCstring = true;
  bool OPCfloat = false;
  bool chDisabling = true;
  int chDisablingInt = 300;  // 1..43200 seconds
  bool chSync = true;
  int chSyncPeriod = 24;  // 1..24 hours
  int chRepCount = 2;     // 1..10
  bool OPClientAdjustAutoload = false;
  std::string OPClientHostName;
  std::string OPClientServerID = "ServerVarnex.OpcDA2";
  bool OPCClientAutoStart = false;
  bool OPChannelsTranslate = false;
  bool AccessOn = false;
  int AccessLevel = 1;  // 0 user, 1 full; always 1 while AccessOn is false
  std::string Project;  // full path of the project to open at start (UTF-8)

  bool operator==(const ProgramOptions&) const = default;
};

std::filesystem::path SettingsFile(const std::filesystem::path& programFolder);

// Fills `options` from the file: defaults first, then the keys in the file's order of
// reading. A missing file gives the defaults and true; a file that exists but cannot be read
// gives the defaults, false and the reason in `error`. Values that are not numbers count as
// absent; numbers beyond the settings dialog's ranges are brought to the nearest limit, with
// one line per such value in `adjusted` for the log.
bool LoadSettings(const std::filesystem::path& file, ProgramOptions& options,
                  std::string* error = nullptr, std::vector<std::string>* adjusted = nullptr);

// The same from a profile already read.
void ReadSettings(const platform::IniFile& ini, ProgramOptions& options,
                  std::vector<std::string>* adjusted = nullptr);

// Rewrites the section "Main" from `options` (other sections are kept) and replaces the
// file atomically. False, with the reason, when the old file could not be read (it is then
// left as it is), the file could not be written or a text could not be stored (a line break,
// or a character code page 1251 lacks; the other keys are still written).
bool SaveSettings(const std::filesystem::path& file, const ProgramOptions& options,
                  std::string* error = nullptr);
// The same in a profile, not saved; the names of the keys whose texts could not be stored,
// comma-separated, or empty.
std::string WriteSettings(platform::IniFile& ini, const ProgramOptions& options);

// The polling options go to the core's options object that the threads read.
void ApplyToCore(const ProgramOptions& options, ExchangeOptions& core);
// And back before saving, should anything have changed them in the core meanwhile.
void TakeFromCore(const ExchangeOptions& core, ProgramOptions& options);

// The project to open at start, or empty: `Project` when `Load` is set and the file exists.
std::filesystem::path StartupProject(const ProgramOptions& options);

// Numbers are formatted and parsed with "." whatever the locale says. Call after anything
// that sets the locale from the environment (a GUI toolkit does at start).
void UseDotDecimalSeparator();

}  // namespace korvel
