// Answers the main window's boxes and dialogs from a script and remembers what was asked.
#pragma once

#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "asker_u.h"

struct ScriptedAsker : korvel::Asker {
  struct Box {
    QMessageBox::Icon icon;
    QString text;
    QMessageBox::StandardButtons buttons;
  };
  QList<Box> boxes;
  QList<QMessageBox::StandardButton> answers;  // taken in order; then the first button offered
  QStringList openTitles, saveTitles, filters, suffixes;
  QString openAnswer, saveAnswer;  // empty: cancelled
  QList<QUrl> urls;
  bool urlOpens = true;
  int beeps = 0;

  QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon icon, const QString& text,
                                  QMessageBox::StandardButtons buttons) override {
    boxes.append({icon, text, buttons});
    if (!answers.isEmpty()) return answers.takeFirst();
    return QMessageBox::Ok;
  }
  QString AskOpenFile(QWidget*, const QString& title, const QString& filter, const QString& suffix) override {
    openTitles << title;
    filters << filter;
    suffixes << suffix;
    return openAnswer;
  }
  QString AskSaveFile(QWidget*, const QString& title, const QString& filter, const QString& suffix) override {
    saveTitles << title;
    filters << filter;
    suffixes << suffix;
    return saveAnswer;
  }
  bool OpenUrl(const QUrl& url) override {
    urls << url;
    return urlOpens;
  }
  void Beep() override { ++beeps; }
};

// Runs `act` on the next modal window that opens (a dialog's exec), waiting for it a bounded
// time; `act` gets nullptr when none came.
inline void OnNextModal(std::function<void(QWidget*)> act, int triesLeft = 200) {
  QTimer::singleShot(10, [act = std::move(act), triesLeft]() mutable {
    if (QWidget* w = QApplication::activeModalWidget()) return act(w);
    if (triesLeft == 0) return act(nullptr);
    OnNextModal(std::move(act), triesLeft - 1);
  });
}
