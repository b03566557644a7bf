/*
 * Turns the program's arguments into a CommandLine and derives run-time choices from that line and
 * the environment. ParseCommandLine walks the arguments once: COM-style switches and plain flags
 * first, then options that take a value. It stops at the first problem, so `error` describes the
 * first bad argument. ResolveProgramFolder picks the settings folder and makes it when needed,
 * DecideWindows chooses between windows and a headless run, and ExecutableFolder and
 * ExecutableName read /proc/self/exe.
 */
#include "cmdline_u.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace korvel {
namespace {

// Only ASCII letters are changed, which makes the switch names match in any case. Other bytes stay
// as they are.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "/REGSERVER", "-regserver" and the like; a double dash belongs to the long options.
bool ParseComSwitch(const std::string& arg, CommandLine& line) {
  // An unrecognised switch such as "-h" returns false, so it still reaches the help and option
  // checks in ParseCommandLine. "-Embedding" becomes "EMBEDDING" and sets startedByCom.
  if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-') || arg[1] == '-') return false;
  const std::string name = Upper(std::string_view(arg).substr(1));
  if (name == "REGSERVER") {
    line.registration = RegistrationSwitch::kRegister;
  } else if (name == "UNREGSERVER") {
    line.registration = RegistrationSwitch::kUnregister;
  } else if (name == "AUTOMATION" || name == "EMBEDDING") {
    line.startedByCom = true;
  } else {
    return false;
  }
  return true;
}

std::optional<uint16_t> ParsePort(const std::string& text) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  // from_chars must consume the whole text. So "80x", "-1", "0" and "70000" all give nullopt.
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc{} || p != end || value < 1 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string ApplyValueOption(const std::string& name, const std::string& value, CommandLine& line) {
  // "--port=" and an empty following argument both end up here.
  if (value.empty()) return "option " + name + " needs a non-empty value";
  if (name == "--config-dir") {
    line.configDir = value;
  } else if (name == "--project") {
    line.project = value;
  } else if (name == "--add-user" || name == "--remove-user") {
    // A second --add-user or --remove-user is an error, even when it repeats the same option, so
    // one run changes at most one user.
    if (line.userAction != CommandLine::UserAction::kNone) return "only one of --add-user and --remove-user at a time";
    line.userAction = name == "--add-user" ? CommandLine::UserAction::kAdd : CommandLine::UserAction::kRemove;
    line.userName = value;
  } else {
    line.port = ParsePort(value);
    if (!line.port) return "port out of range (1..65535): " + value;
  }
  return {};
}

bool TakesValue(const std::string& name) {
  return name == "--config-dir" || name == "--port" || name == "--project" || name == "--add-user" ||
         name == "--remove-user";
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give "".
  return v ? v : "";
}

bool IsWritableFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code overload keeps is_directory from throwing. access then checks write permission
  // for the real user.
  return !folder.empty() && std::filesystem::is_directory(folder, ec) &&
         ::access(folder.c_str(), W_OK) == 0;
}

FolderResult MakeFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The outcome is judged by is_directory afterwards, so an existing folder succeeds. ec only
  // supplies the message, and "not a folder" stands in when create_directories reported nothing.
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder)) {
    return {{}, "cannot make the folder " + folder.string() + ": " +
                    (ec ? ec.message() : std::string("not a folder"))};
  }
  return {folder, {}};
}

}  // namespace

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineResult result;
  CommandLine& line = result.line;
  // Later options overwrite earlier ones: "--port 1 --port 2" gives port 2.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (ParseComSwitch(arg, line)) continue;
    if (arg == "--headless") {
      line.headless = true;
      continue;
    }
    if (arg == "--no-splash") {
      line.noSplash = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    // Without '=', name is the whole argument. "--port=4840" splits into "--port" and "4840",
    // while "--port 4840" takes the next argument as the value.
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    if (!TakesValue(name)) {
      result.error = "unknown argument: " + arg;
      return result;
    }
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as the value even when it starts with dashes: "--project
      // --headless" makes the project "--headless".
      value = args[++i];
    } else {
      result.error = "option " + name + " needs a value";
      return result;
    }
    result.error = ApplyValueOption(name, value, line);
    if (!result.ok()) return result;
  }
  return result;
}

CommandLineResult ParseCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // argv[0] is skipped. A null entry becomes "", which then fails as an unknown argument.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return ParseCommandLine(args);
}

std::string CommandLineUsage(const std::string& programName) {
  return "usage: " + programName +
         " [--headless | --no-splash] [--config-dir DIR] [--port N] [--project FILE]\n"
         "       " + programName + " /REGSERVER | /UNREGSERVER\n"
         "       " + programName + " [--config-dir DIR] --add-user NAME | --remove-user NAME\n";
}

std::filesystem::path InstalledDataFolder(const std::filesystem::path& executableFolder) {
  // For example, /usr/bin gives /usr/share/opckorvel.
  return executableFolder.parent_path() / "share" / "opckorvel";
}

std::filesystem::path ProgramDataFile(const std::filesystem::path& executableFolder,
                                      const std::string& name) {
  const std::filesystem::path beside = executableFolder / name;
  std::error_code ec;
  // With the error_code overload, an unreadable path counts as absent instead of throwing.
  if (std::filesystem::exists(beside, ec)) return beside;
  const std::filesystem::path installed = InstalledDataFolder(executableFolder) / name;
  if (std::filesystem::exists(installed, ec)) return installed;
  return beside;
}

FolderResult ResolveProgramFolder(const CommandLine& line,
                                  const std::filesystem::path& executableFolder) {
  // --config-dir wins over every other source, and the folder is made when missing.
  if (line.configDir) return MakeFolder(*line.configDir);
  // An installed program's bin/ is shared by every program of the system (and writable to
  // root): settings there would be lost to the package manager and mixed with its files.
  std::error_code ec;
  const bool installed = std::filesystem::is_directory(InstalledDataFolder(executableFolder), ec);
  // A build tree with no ../share/opckorvel beside it and a writable executable folder keeps its
  // settings right there. An empty executableFolder is never writable here.
  if (!installed && IsWritableFolder(executableFolder)) return {executableFolder, {}};
  const std::filesystem::path xdg = Env("XDG_CONFIG_HOME");
  // A relative or unset XDG_CONFIG_HOME falls through to the folder under HOME.
  if (xdg.is_absolute()) return MakeFolder(xdg / "OPCKorvel");
  const std::filesystem::path home = Env("HOME");
  if (!home.is_absolute()) {
    return {{}, "no writable program folder: HOME is not set and XDG_CONFIG_HOME is not absolute"};
  }
  return MakeFolder(home / ".config" / "OPCKorvel");
}

bool DisplayPresent() {
  // Any one non-empty variable counts as a display.
  return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty() ||
         !Env("QT_QPA_PLATFORM").empty();
}

WindowDecision DecideWindows(const CommandLine& line, bool windowsBuilt, bool displayPresent) {
  // A server that a client started serves in the background, as it did without windows.
  if (line.headless || line.startedByCom) return {};
  if (!windowsBuilt) {
    return {false, "Окна в этой сборке отсутствуют: программа работает без окон (--headless)"};
  }
  if (!displayPresent) {
    return {false,
            "Дисплей не найден (DISPLAY, WAYLAND_DISPLAY и QT_QPA_PLATFORM не заданы): "
            "программа работает без окон (--headless)"};
  }
  return {true, {}};
}

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Reads the Linux /proc link. If it cannot be read the result is an empty path, and
  // IsWritableFolder never accepts an empty path.
  return ec ? std::filesystem::path{} : exe.parent_path();
}


std::string ExecutableName() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // stem drops any extension. If the link cannot be read, or the stem is empty, the name is
  // "OPCKorvel".
  return ec || exe.stem().empty() ? std::string("OPCKorvel") : exe.stem().string();
}

}  // namespace korvel
