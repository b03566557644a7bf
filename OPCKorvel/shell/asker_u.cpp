/*
 * Gives the Asker interface its Qt form: each method opens a modal message box or file dialog, or
 * passes the call to QDesktopServices or QApplication. Both file dialogs share RunFileDialog,
 * which converts the "name|pattern" filter into Qt's ";;" form through QtFileFilter.
 */
#include "asker_u.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QStringList>

namespace korvel {

QString BoxTitle(QMessageBox::Icon icon) {
  switch (icon) {
    case QMessageBox::Warning: return QStringLiteral("Предупреждение");
    case QMessageBox::Critical: return QStringLiteral("Ошибка");
    case QMessageBox::Question: return QStringLiteral("Подтверждение");
    // Every other icon, NoIcon included, gets "Информация".
    default: return QStringLiteral("Информация");
  }
}

namespace {

QString RunFileDialog(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                      const QString& filter, const QString& suffix) {
  QFileDialog dialog(parent, title);
  dialog.setAcceptMode(mode);
  // Opening requires an existing file; saving accepts any name, including one that does not exist
  // yet.
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilter(QtFileFilter(filter));
  dialog.setDefaultSuffix(suffix);
  // Cancelling, or having nothing selected, returns an empty QString, which is the interface's
  // "cancelled" value.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace

QMessageBox::StandardButton DialogAsker::Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                             QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, BoxTitle(icon), text, buttons, parent);
  // exec returns the pressed standard button's value as an int, which is cast back to the enum.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

QString DialogAsker::AskOpenFile(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& suffix) {
  return RunFileDialog(parent, QFileDialog::AcceptOpen, title, filter, suffix);
}

QString DialogAsker::AskSaveFile(QWidget* parent, const QString& title, const QString& filter,
                                 const QString& suffix) {
  return RunFileDialog(parent, QFileDialog::AcceptSave, title, filter, suffix);
}

bool DialogAsker::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

void DialogAsker::Beep() { QApplication::beep(); }

QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Parts are read as name/pattern pairs, and a trailing odd part is dropped. For example,
  // "Text|*.txt;*.log" becomes "Text (*.txt *.log)", and "Проект (*.net)|*.net|x" becomes "Проект
  // (*.net)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString& name = parts[i];
    // Semicolons between patterns become spaces, the separator Qt uses inside one filter.
    const QString patterns = QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' '));
    // A name that already contains "(" is taken to list its own patterns and is kept unchanged.
    out << (name.contains(QLatin1Char('(')) ? name : name + " (" + patterns + ")");
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace korvel
