// The program's command line and the program folder it decides. Parsed once by main().
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The switches of the OPC server's registration, each introduced by "/" or "-", any case.
enum class RegistrationSwitch { kNone, kRegister, kUnregister };

struct CommandLine {
  bool headless = false;                           // --headless
  bool noSplash = false;                           // --no-splash
  std::optional<std::filesystem::path> configDir;  // --config-dir DIR
  std::optional<uint16_t> port;                    // --port N (1..65535)
  std::optional<std::filesystem::path> project;    // --project FILE
  RegistrationSwitch registration = RegistrationSwitch::kNone;  // "REGSERVER" / "UNREGSERVER"
  bool startedByCom = false;                       // "AUTOMATION" or "EMBEDDING"
  bool help = false;                               // --help or -h
  // --add-user NAME / --remove-user NAME: the users file is changed and the program ends.
  enum class UserAction { kNone, kAdd, kRemove } userAction = UserAction::kNone;
  std::string userName;
};

struct CommandLineResult {
  CommandLine line;
  std::string error;  // empty when the line was understood
  bool ok() const { return error.empty(); }
};

// `args` without the program name. Accepts "--flag value" and "--flag=value".
CommandLineResult ParseCommandLine(const std::vector<std::string>& args);
CommandLineResult ParseCommandLine(int argc, const char* const* argv);

// A few lines for --help and for errors.
std::string CommandLineUsage(const std::string& programName);

struct FolderResult {
  std::filesystem::path folder;  // the folder, which exists
  std::string error;             // empty on success
  bool ok() const { return error.empty(); }
};

// The folder that holds the settings file and the default project: --config-dir if given
// (made when missing), else `executableFolder` when it is writable and not an installed
// program's (see InstalledDataFolder), else $XDG_CONFIG_HOME/OPCKorvel (default
// ~/.config/OPCKorvel, made when missing).
FolderResult ResolveProgramFolder(const CommandLine& line,
                                  const std::filesystem::path& executableFolder);

// Whether windows can be opened: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM names a
// platform explicitly (offscreen, vnc, ...). Empty values count as absent.
bool DisplayPresent();

// Whether this run opens its windows, and the one log line that says why not when it does
// not (empty when it does or when the reason needs no saying: --headless, a client's start).
struct WindowDecision {
  bool windows = false;
  std::string logLine;
};
WindowDecision DecideWindows(const CommandLine& line, bool windowsBuilt, bool displayPresent);

// The folder of the running executable; empty when it cannot be found out.
std::filesystem::path ExecutableFolder();
// The installed layout's data folder `<prefix>/share/opckorvel` beside `<prefix>/bin`; its
// presence marks an installed program.
std::filesystem::path InstalledDataFolder(const std::filesystem::path& executableFolder);

// A file shipped with the program (help, demo): beside the executable in the build tree, else in
// the installed layout's data folder `<prefix>/share/opckorvel` next to `<prefix>/bin`. When
// neither exists the path beside the executable, so that a message names where it was looked for.
std::filesystem::path ProgramDataFile(const std::filesystem::path& executableFolder,
                                      const std::string& name);

// The running executable's file name without its extension ("OPCKorvel").
std::string ExecutableName();

}  // namespace korvel
