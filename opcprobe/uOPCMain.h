// The main window "OPC Explorer": server choice, connection, status panel, sessions.
#pragma once

#include <QMainWindow>

#include "session_u.h"

class TMainDlg : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainDlg(QWidget* parent = nullptr);

  opcprobe::TOPCSession& Session() { return session_; }

 private:
  opcprobe::TOPCSession session_;
};
