// The network page: the computer's name, address and mask, and the search for serial ports
// that replaces the network's ports.
#pragma once

#include <memory>

#include "editor/fpage_u.h"

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QtMessagePump;

class TfNet : public TfPage {
  Q_OBJECT
 public:
  explicit TfNet(korvel::NetTree& tree, QWidget* parent = nullptr);
  ~TfNet() override;

 protected:
  void ShowValues(korvel::TreeNode* node) override;

 private:
  void Button1Click();
  intptr_t OnProgress(const platform::Message& m);

  QLineEdit* Edit1_ = nullptr;
  QLineEdit* Edit2_ = nullptr;
  QLineEdit* Edit3_ = nullptr;
  QPushButton* Button1_ = nullptr;
  QProgressBar* Gauge1_ = nullptr;
  // Receives "SX_SearchAvailableCOMPorts" from the library during the search.
  std::unique_ptr<QtMessagePump> progress_;
};
