// The main window started over a program folder of the test's, on a free loopback port,
// without its splash, as the window tests need it.
#pragma once

#include <QString>
#include <memory>

#include "mainform_u.h"

inline std::unique_ptr<korvel::TfrmMain> StartedMainWindow(const QString& folder, korvel::Asker& asker) {
  korvel::ShellConfig c;
  c.programFolder = folder.toStdString();
  c.bindAddress = "127.0.0.1";
  c.port = 0;
  auto w = std::make_unique<korvel::TfrmMain>(c, asker);
  w->SetSplashEnabled(false);
  std::string error;
  if (!w->FormCreate(&error)) qFatal("start-up failed: %s", error.c_str());
  return w;
}
