// The channel page: the channel's name, reading number, period, the test that reads one
// value, and the channel's trend over the last hour.
#pragma once

#include "editor/fpage_u.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class TTrendView;

class TfChan : public TfPage {
  Q_OBJECT
 public:
  explicit TfChan(korvel::NetTree& tree, QWidget* parent = nullptr);
  ~TfChan() override;

 protected:
  void ShowValues(korvel::TreeNode* node) override;

 private:
  void Button1Click();

  QLineEdit* Edit1_ = nullptr;
  QSpinBox* SE1_ = nullptr;
  QSpinBox* SE2_ = nullptr;
  QCheckBox* ChBx1_ = nullptr;
  QPushButton* Button1_ = nullptr;
  QPlainTextEdit* Memo1_ = nullptr;
  TTrendView* Trend_ = nullptr;
};
