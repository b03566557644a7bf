// The instrument page: the instrument's name, type and address, its check and the reading of
// its configuration, which rebuilds its channels.
#pragma once

#include "editor/fpage_u.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

class TfDev : public TfPage {
  Q_OBJECT
 public:
  explicit TfDev(korvel::NetTree& tree, QWidget* parent = nullptr);
  ~TfDev() override;

 protected:
  void ShowValues(korvel::TreeNode* node) override;

 private:
  void Button1Click();
  void Button2Click();

  QLineEdit* Edit1_ = nullptr;
  QSpinBox* SE1_ = nullptr;
  QSpinBox* SE2_ = nullptr;
  QCheckBox* ChB1_ = nullptr;
  QPushButton* Button1_ = nullptr;
  QPushButton* Button2_ = nullptr;
  QPlainTextEdit* Memo1_ = nullptr;
};
