// Everything the main window asks of the desktop: message boxes, file dialogs, the browser
// and the beep. The program uses DialogAsker; tests answer through their own.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QUrl>

class QWidget;

namespace korvel {

class Asker {
 public:
  virtual ~Asker() = default;
  // A modal box with the icon, the text and the buttons; the button pressed.
  virtual QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                          QMessageBox::StandardButtons buttons) = 0;
  // File dialogs; `filter` in the form "Проект (*.net)|*.net", `suffix` without the dot.
  // Empty when cancelled.
  virtual QString AskOpenFile(QWidget* parent, const QString& title, const QString& filter,
                              const QString& suffix) = 0;
  virtual QString AskSaveFile(QWidget* parent, const QString& title, const QString& filter,
                              const QString& suffix) = 0;
  // False when no program could show it.
  virtual bool OpenUrl(const QUrl& url) = 0;
  virtual void Beep() = 0;
};

class DialogAsker : public Asker {
 public:
  QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                  QMessageBox::StandardButtons buttons) override;
  QString AskOpenFile(QWidget* parent, const QString& title, const QString& filter,
                      const QString& suffix) override;
  QString AskSaveFile(QWidget* parent, const QString& title, const QString& filter,
                      const QString& suffix) override;
  bool OpenUrl(const QUrl& url) override;
  void Beep() override;
};

// The caption of a message box with `icon`: "Подтверждение" for a question.
QString BoxTitle(QMessageBox::Icon icon);

// "Name (*.a)|*.a|Other (*.b)|*.b" → "Name (*.a);;Other (*.b)"; a description without its
// pattern in brackets gets the pattern added.
QString QtFileFilter(const QString& filter);

}  // namespace korvel
