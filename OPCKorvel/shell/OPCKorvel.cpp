// The program entry: registration switches, the single-instance check, then the main window
// when there is a display, else the program without windows until SIGINT or SIGTERM (or,
// when started as a COM-style server, until the last OPC session closes).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "cmdline_u.h"
#include "instance_u.h"
#include "main_u.h"
#include "platform/messages.h"
#include "platform/service.h"
#include "registry_u.h"
#include "user_command_u.h"
#ifdef KORVEL_WINDOWS
#include "window_program_u.h"
constexpr bool kWindowsBuilt = true;
#else
constexpr bool kWindowsBuilt = false;
#endif

namespace {

using namespace korvel;

// One line per event on standard error; any thread. Decided once: a journal stream keeps
// its own time stamps and reads priorities from the line.
void Log(platform::LogPriority priority, const std::string& line) {
  static std::mutex mu;
  static const bool journal = platform::StderrIsJournal();
  const std::string text =
      platform::FormatLogLine(priority, line, journal, std::chrono::system_clock::now());
  std::lock_guard l(mu);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}
void LogLine(const std::string& line) { Log(platform::LogPriority::kInfo, line); }
void LogWarning(const std::string& line) { Log(platform::LogPriority::kWarning, line); }
void LogError(const std::string& line) { Log(platform::LogPriority::kError, line); }

// Blocked in every thread (the mask is inherited), taken by the main thread alone.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // A hang-up (the terminal gone, or an operator's reload) ends in order too, settings written.
  sigaddset(&set, SIGHUP);
  return set;
}

// Waits for an end signal, serving the main thread's messages meanwhile (it owns the tree)
// and feeding the service manager's watchdog from this loop, so that a stuck main thread is
// seen; a COM-style start also ends after its last session closed.
void RunUntilEnd(const ProgramShell& shell, platform::MessageTarget& main, bool endWithLastSession) {
  const sigset_t set = EndSignals();
  const timespec now{0, 0};
  platform::Watchdog watchdog;
  const auto wait = watchdog.LoopWait(std::chrono::milliseconds(250));
  for (;;) {
    watchdog.Feed(std::chrono::steady_clock::now());
    main.ServeUntil([] { return false; }, wait);
    const int sig = sigtimedwait(&set, nullptr, &now);
    if (sig > 0) {
      LogLine(std::string("Получен сигнал ") + EndSignalName(sig) + ", программа завершается");
      return;
    }
    if (endWithLastSession && shell.LastClientLeft()) {
      LogLine("Последний клиент отключился, программа завершается");
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const CommandLineResult parsed = ParseCommandLine(argc, argv);
  const std::string name = ExecutableName();
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s: %s\n%s", name.c_str(), parsed.error.c_str(),
                 CommandLineUsage(name).c_str());
    return 2;
  }
  const CommandLine& line = parsed.line;
  if (line.help) {
    std::fputs(CommandLineUsage(name).c_str(), stdout);
    return 0;
  }
  // A change of the users file alone: no server, no single-instance lock (the program may run).
  if (line.userAction != CommandLine::UserAction::kNone) {
    const FolderResult folder = ResolveProgramFolder(line, ExecutableFolder());
    if (!folder.ok()) {
      std::fprintf(stderr, "%s\n", folder.error.c_str());
      return 1;
    }
    return RunUserCommand(line, folder.folder, stdin, stdout, stderr);
  }

  const uint16_t port = line.port.value_or(kDefaultOpcPort);
  ServerRegistration own = OwnRegistration(name, port);
  const RegistrationOutcome reg = RunRegistrationStep(line.registration, own);
  if (!reg.message.empty()) LogLine(reg.message);
  if (reg.endProgram) return reg.exitCode;

  SingleInstance instance;
  switch (instance.Acquire()) {
    case SingleInstance::Result::kAcquired: break;
    case SingleInstance::Result::kAlreadyRunning:
      LogError("Программа уже запущена");
      return 1;
    case SingleInstance::Result::kError:
      LogError("single-instance check failed: " + instance.Error());
      return 1;
  }

  const FolderResult folder = ResolveProgramFolder(line, ExecutableFolder());
  if (!folder.ok()) {
    LogError(folder.error);
    return 1;
  }
  const WindowDecision mode = DecideWindows(line, kWindowsBuilt, DisplayPresent());
  if (!mode.logLine.empty()) LogLine(mode.logLine);

  // Before any thread exists, so that every thread inherits the mask and only the main
  // thread takes the signals.
  const sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The main thread plays the window thread: the tree's structure is changed here only.
  platform::MessageTarget mainTarget([](const platform::Message&) { return intptr_t{0}; });
  ShellConfig config;
  config.programFolder = folder.folder;
  config.project = line.project;
  config.port = port;
  config.progId = own.progId;
  config.log = LogLine;
  // Only once the endpoint is open: a copy that failed to start leaves the entry alone.
  auto announce = [&](uint16_t openPort) {
    LogLine("Папка программы: " + folder.folder.string());
    own.endpointUrl = platform::LocalEndpointUrl(openPort);
    platform::NotifyReady();
    if (std::string why; !platform::RegisterServer(own, &why)) LogWarning("registration not renewed: " + why);
  };
#ifdef KORVEL_WINDOWS
  if (mode.windows) {
    WindowProgramConfig windows;
    windows.shell = config;
    windows.splash = !line.noSplash;
    windows.started = announce;
    windows.endSignals = set;
    return RunWindowProgram(argc, argv, windows);
  }
#endif

  ProgramShell shell(config);
  shell.SetTreeOwner(mainTarget.Id());
  std::string error;
  if (!shell.StartUp(&error)) {
    LogError(error);
    shell.ShutDown();
    return 1;
  }
  announce(shell.Port());
  RunUntilEnd(shell, mainTarget, line.startedByCom);
  platform::NotifyStopping();
  const bool saved = shell.ShutDown();
  if (saved) LogLine("Программа завершена");
  else LogWarning("Программа завершена, настройки не сохранены");
  return saved ? 0 : 1;
}
