/*
 * Edits a copy of one group's settings. SetSettings stores the settings and fills the edits from
 * them. OkClick checks the texts and writes them back into that copy before accepting. Execute
 * runs these steps in that order and copies the result out only when the dialog was accepted.
 * Fields the dialog does not show are carried over from the stored copy.
 */
#include "OPCGroupDlg.h"

#include <QApplication>
#include <QFormLayout>
#include <QLocale>
#include <QMessageBox>
#include <QVBoxLayout>

#include "dlgparts_u.h"

TEditGroupDlg::TEditGroupDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Edit Group");
  // The default shows a warning box titled like the dialog; replacing it changes only how the two
  // conversion errors are reported.
  ShowMessage = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
  eGroupName = new QLineEdit;
  eUpdateRate = new QLineEdit("1000");
  eDeadBand = new QLineEdit("0");
  cActive = new QCheckBox("Active");
  bOk = new QPushButton("&Ok");
  bCancel = new QPushButton("&Cancel");
  bOk->setDefault(true);

  auto* form = new QFormLayout;
  form->addRow("Groupname", eGroupName);
  form->addRow("UpdateRate", eUpdateRate);
  form->addRow("DeadBand", eDeadBand);
  form->addRow("", cActive);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(ButtonRow({bOk, bCancel}));
  eGroupName->setMinimumWidth(220);

  connect(bOk, &QPushButton::clicked, this, &TEditGroupDlg::OkClick);
  connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TEditGroupDlg::SetSettings(const opcprobe::TGroupSettings& settings) {
  settings_ = settings;
  eGroupName->setText(QString::fromStdString(settings.Name));
  eUpdateRate->setText(QString::number(settings.UpdateRate));
  // 2.5 is shown as "2.50"; OkClick reads this text back, so the stored dead band keeps only two
  // decimals even when left unedited.
  eDeadBand->setText(QString::number(static_cast<double>(settings.DeadBand), 'f', 2));
  cActive->setChecked(settings.Active);
}

void TEditGroupDlg::OkClick() {
  // An empty name, or one of blanks, gets a beep and the focus, with no message.
  if (eGroupName->text().trimmed().isEmpty()) {
    QApplication::beep();
    eGroupName->setFocus();
    return;
  }
  bool ok = false;
  // The C locale always takes '.' as the decimal point, whatever the user's locale, so "1,5" is
  // refused.
  const int updateRate = QLocale::c().toInt(eUpdateRate->text().trimmed(), &ok);
  if (!ok) {
    ShowMessage(QString("'%1' is not a valid integer value").arg(eUpdateRate->text()));
    return;
  }
  const double deadBand = QLocale::c().toDouble(eDeadBand->text().trimmed(), &ok);
  if (!ok) {
    ShowMessage(QString("'%1' is not a valid floating point value").arg(eDeadBand->text()));
    return;
  }
  // A dead band is a percentage of the item's range: servers refuse anything else.
  if (deadBand < 0 || deadBand > 100) {
    QApplication::beep();
    eDeadBand->setFocus();
    return;
  }
  // The name is stored as typed: the blank check above trims, this assignment does not.
  settings_.Name = eGroupName->text().toStdString();
  settings_.UpdateRate = updateRate;
  settings_.DeadBand = static_cast<float>(deadBand);
  settings_.Active = cActive->isChecked();
  // Every field is assigned only after all checks passed, so an early return leaves settings_ as
  // SetSettings left it.
  accept();
}

bool TEditGroupDlg::Execute(opcprobe::TGroupSettings& settings, QWidget* parent) {
  TEditGroupDlg dialog(parent);
  dialog.SetSettings(settings);
  // On cancel the caller's settings are not touched.
  if (dialog.exec() != QDialog::Accepted) return false;
  settings = dialog.Settings();
  return true;
}
