/*
 * Finds the help file with ProgramDataFile, given the executable's folder and kHelpFileName.
 * ShowHelp checks that the file exists, turns it into a file URL with the topic as its anchor, and
 * opens it through the Asker; each failure appears as a warning box.
 */
#include "help_u.h"

#include <QFileInfo>
#include <QUrl>

#include "asker_u.h"
#include "cmdline_u.h"

namespace korvel {

QString HelpFile() {
  return QString::fromStdString(ProgramDataFile(ExecutableFolder(), kHelpFileName).string());
}

void ShowHelp(Asker& asker, QWidget* parent, const QString& file, const QString& topic) {
  // isFile is false both for a missing path and for a directory.
  if (!QFileInfo(file).isFile()) {
    asker.Ask(parent, QMessageBox::Warning, QStringLiteral("Файл справки не найден:\n%1").arg(file),
              QMessageBox::Ok);
    return;
  }
  QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
  // For example, the topic IDH_016 gives a URL ending in #IDH_016. An empty topic opens the file
  // at its start.
  if (!topic.isEmpty()) url.setFragment(topic);
  if (!asker.OpenUrl(url)) {
    asker.Ask(parent, QMessageBox::Warning,
              QStringLiteral("Не удалось открыть справку в браузере:\n%1").arg(url.toString()),
              QMessageBox::Ok);
  }
}

}  // namespace korvel
