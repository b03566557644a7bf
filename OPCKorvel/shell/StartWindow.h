// The splash window: shown once at the main window's first display, for five seconds.
#pragma once

#include <QWidget>

namespace korvel {

class TStartW : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShowMs = 5000;
  explicit TStartW(QWidget* parent = nullptr);
  // Shows the window centred on the screen and closes and frees it after kShowMs without
  // holding the event loop, so OPC clients and collection go on meanwhile.
  void ShowForAWhile();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvel
