// "Edit Group": a group's name, update rate, dead band and active state. The locale id and the
// time bias pass through unchanged.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <functional>

#include "session_u.h"

class TEditGroupDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TEditGroupDlg(QWidget* parent = nullptr);

  // Fills the edits (dead band with two decimals).
  void SetSettings(const opcprobe::TGroupSettings& settings);
  // The settings taken by "&Ok".
  const opcprobe::TGroupSettings& Settings() const { return settings_; }

  // Runs the dialog on `settings`; true, with them changed, when confirmed.
  static bool Execute(opcprobe::TGroupSettings& settings, QWidget* parent);

  // A text that is not a number: the conversion's message (a message box unless replaced).
  std::function<void(const QString&)> ShowMessage;

  QLineEdit* eGroupName = nullptr;
  QLineEdit* eUpdateRate = nullptr;
  QLineEdit* eDeadBand = nullptr;
  QCheckBox* cActive = nullptr;
  QPushButton* bOk = nullptr;
  QPushButton* bCancel = nullptr;

 public slots:
  void OkClick();

 private:
  opcprobe::TGroupSettings settings_;
};
