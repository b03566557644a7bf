/*
 * Runs the windowed program: a Qt application with Russian texts for the standard dialogs, and the
 * main window over the shell and the asker. The window's ProgramEnded signal queues the loop's
 * exit with 0 or 1. The end signals arrive as reads on a signalfd that a socket notifier watches
 * on the GUI thread, and each one makes the window end at once. A failed FormCreate ends the run
 * with 1 before the loop starts, and the descriptor is closed only after the notifier is gone.
 */
#include "window_program_u.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTranslator>

#include "asker_u.h"
#include "main_u.h"
#include "mainform_u.h"
#include "platform/service.h"
#include "screenshots_u.h"

namespace korvel {

namespace {

// The standard buttons and dialogs in Russian, as the rest of the program speaks.
void InstallTranslation(QApplication& app, QTranslator& translator) {
  if (translator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    app.installTranslator(&translator);
  }
}

}  // namespace

int RunWindowProgram(int argc, char** argv, const WindowProgramConfig& config) {
  QApplication app(argc, argv);
  // Closing the last window does not end the loop; only the queued exit from ProgramEnded does.
  QApplication::setQuitOnLastWindowClosed(false);
  // The translator stays installed while the loop runs, so it has to outlive app.exec(); a local
  // here lasts until the function returns.
  QTranslator translator;
  InstallTranslation(app, translator);
  const auto log = [&config](const std::string& line) {
    if (config.shell.log) config.shell.log(line);
  };

  DialogAsker asker;
  TfrmMain window(config.shell, asker);
  window.SetSplashEnabled(config.splash);
  QObject::connect(&window, &TfrmMain::ProgramEnded, &app, [&app](bool saved) {
    // Leaves the loop once the window's close has run through.
    QMetaObject::invokeMethod(
        &app, [&app, saved] { app.exit(saved ? 0 : 1); }, Qt::QueuedConnection);
  });

  // The end signals stay blocked in every thread; this thread reads them as events.
  const int sigFd = ::signalfd(-1, &config.endSignals, SFD_CLOEXEC | SFD_NONBLOCK);
  std::unique_ptr<QSocketNotifier> signalNotifier;
  if (sigFd >= 0) {
    signalNotifier = std::make_unique<QSocketNotifier>(sigFd, QSocketNotifier::Read);
    QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &window, [&] {
      signalfd_siginfo info{};
      // The descriptor is non-blocking, so a wake-up with nothing to read, or a short read, just
      // returns.
      if (::read(sigFd, &info, sizeof info) != sizeof info) return;
      log(std::string("Получен сигнал ") + EndSignalName(static_cast<int>(info.ssi_signo)) +
          ", программа завершается");
      platform::NotifyStopping();
      window.EndNow();
    });
  } else {
    log("SIGINT и SIGTERM не будут приняты: signalfd не создан");
  }

  std::string error;
  if (!window.FormCreate(&error)) {
    log(error);
    window.EndNow();
    if (sigFd >= 0) ::close(sigFd);
    return 1;
  }
  // The port is reported only once FormCreate has succeeded, so `started` never fires for a failed
  // start.
  if (config.started) config.started(window.Shell().Port());
  window.ShowAtStart();
  if (const QString folder = ScreenshotFolder(); !folder.isEmpty()) ScheduleScreenshots(window, folder);
  // The code comes from app.exit: 0 when the window ended with its settings saved, 1 otherwise.
  const int code = app.exec();
  // The notifier is destroyed before its descriptor is closed, so it never watches a closed
  // descriptor.
  signalNotifier.reset();
  if (sigFd >= 0) ::close(sigFd);
  log(window.SettingsSaved() ? "Программа завершена" : "Программа завершена, настройки не сохранены");
  return code;
}

}  // namespace korvel
