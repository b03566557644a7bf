// The program settings dialog: shows a DBSetState and forwards the clicks to it. Made anew
// for each opening; the main window takes Result() over after OK.
#pragma once

#include <QDialog>

#include "dbset_state_u.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace korvel {

class TfrmDBSet : public QDialog {
  Q_OBJECT
 public:
  TfrmDBSet(const ProgramOptions& options, QWidget* parent = nullptr);

  // The controls' values as OK leaves them.
  const DBSetState& Result() const { return state_; }

 signals:
  void HelpRequested();  // "Помощь": the topic IDH_016

 private:
  void FormCreate();
  void UpdateAccessControls();
  void ReadControls();
  void chbxAccessOnClick();
  void btnPasEnterClick();
  QWidget* MakeGeneralGroup();
  QWidget* MakeValueTypeGroup();
  QWidget* MakeNetworkGroup();

  DBSetState state_;
  QCheckBox* chbxAutoLoad_;
  QCheckBox* chbxAutoRun_;
  QCheckBox* chbxSaveOnExit_;
  QCheckBox* chbxPictShow_;
  QCheckBox* OPCCheckRun_;
  QCheckBox* EmulCh_;
  QCheckBox* GoToTray_;
  QCheckBox* Deactivating_;
  QLabel* DisIntLabels_[2];
  QSpinBox* DisIntEdit_;
  QCheckBox* Sync_;
  QLabel* TimeSyncLabels_[2];
  QSpinBox* TimeSyncEdit_;
  QSpinBox* RepCount_;
  QRadioButton* OPCstringRb_;
  QRadioButton* OPCfloatRb_;
  QGroupBox* gbNetwork_;
  QCheckBox* chbxAccessOn_;
  QLineEdit* edAccess_;
  QLineEdit* edPassword_;
  QPushButton* btnPasEnter_;
};

}  // namespace korvel
