// The program entry: registration switches, the single-instance check, then the program
// without windows until SIGINT or SIGTERM (or, when started as a COM-style server, until
// the last OPC session closes).
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "cmdline_u.h"
#include "instance_u.h"
#include "main_u.h"
#include "registry_u.h"

namespace {

using namespace korvel;

// One line per event on standard error, with the local time; any thread.
void LogLine(const std::string& line) {
  static std::mutex mu;
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  std::lock_guard l(mu);
  std::fprintf(stderr, "%s %s\n", stamp, line.c_str());
  std::fflush(stderr);
}

// Blocked in every thread (the mask is inherited), taken by the main thread alone.
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits for SIGINT or SIGTERM; a COM-style start also ends after its last session closed.
void RunUntilEnd(const ProgramShell& shell, bool endWithLastSession) {
  const sigset_t set = EndSignals();
  const timespec tick{0, 250'000'000};
  for (;;) {
    const int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      LogLine(std::string("Получен сигнал ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
              ", программа завершается");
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

  const uint16_t port = line.port.value_or(kDefaultOpcPort);
  ServerRegistration own = OwnRegistration(name, port);
  const RegistrationOutcome reg = RunRegistrationStep(line.registration, own);
  if (!reg.message.empty()) LogLine(reg.message);
  if (reg.endProgram) return reg.exitCode;

  SingleInstance instance;
  switch (instance.Acquire()) {
    case SingleInstance::Result::kAcquired: break;
    case SingleInstance::Result::kAlreadyRunning:
      LogLine("Программа уже запущена");
      return 1;
    case SingleInstance::Result::kError:
      LogLine("single-instance check failed: " + instance.Error());
      return 1;
  }

  const FolderResult folder = ResolveProgramFolder(line, ExecutableFolder());
  if (!folder.ok()) {
    LogLine(folder.error);
    return 1;
  }
  if (!line.headless && !line.startedByCom) {
    LogLine("Окна в этой сборке отсутствуют: программа работает без окон (--headless)");
  }

  // Before any thread exists, so that every thread inherits the mask and only the main
  // thread takes the signals.
  const sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  ShellConfig config;
  config.programFolder = folder.folder;
  config.project = line.project;
  config.port = port;
  config.progId = own.progId;
  config.log = LogLine;
  ProgramShell shell(config);
  std::string error;
  if (!shell.StartUp(&error)) {
    LogLine(error);
    shell.ShutDown();
    return 1;
  }
  LogLine("Папка программы: " + folder.folder.string());
  // Only now that the endpoint is open: a copy that failed to start leaves the entry alone.
  own.endpointUrl = platform::LocalEndpointUrl(shell.Port());
  if (std::string why; !platform::RegisterServer(own, &why)) LogLine("registration not renewed: " + why);
  RunUntilEnd(shell, line.startedByCom);
  const bool saved = shell.ShutDown();
  LogLine(saved ? "Программа завершена" : "Программа завершена, настройки не сохранены");
  return saved ? 0 : 1;
}
