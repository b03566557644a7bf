// The serial port page: port name and rate, the search range, the port check and the search
// for instruments on the port, with its progress and its cancel.
#pragma once

#include <atomic>
#include <vector>

#include "editor/fpage_u.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QTimer;
class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

class TfCOM : public TfPage {
  Q_OBJECT
 public:
  explicit TfCOM(korvel::NetTree& tree, QWidget* parent = nullptr);
  ~TfCOM() override;

 protected:
  void ShowValues(korvel::TreeNode* node) override;

 private:
  void FillPortNames();
  void SetCaption(korvel::TreeNode& node);
  void Button1Click();
  void Button2Click();
  void Button3Click();
  // The port's diagnostics, read from its counters twice a second while the page is shown.
  QGroupBox* MakeDiagnostics();
  void ShowDiagnostics();

  QComboBox* CB1_ = nullptr;
  QComboBox* CB2_ = nullptr;
  QSpinBox* SE1_ = nullptr;
  QSpinBox* SE2_ = nullptr;
  QCheckBox* ChB1_ = nullptr;
  QPushButton* Button1_ = nullptr;
  QPushButton* Button2_ = nullptr;
  QPushButton* Button3_ = nullptr;
  QPlainTextEdit* Memo1_ = nullptr;
  QProgressBar* Gauge1_ = nullptr;
  std::vector<QLabel*> diagValues_;  // kPortCounters in order
  QLabel* diagResult_ = nullptr;
  QLabel* diagPass_ = nullptr;
  QTimer* diagTimer_ = nullptr;
  // Written by the window thread (Button3), read by the worker before each address.
  std::atomic<bool> cancel_{false};
};
