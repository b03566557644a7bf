// The program with its windows: the main window over the shell, until the window closes or
// SIGINT or SIGTERM arrives. Declared without Qt so that the entry stays free of it.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>

#include "main_u.h"

namespace korvel {

struct WindowProgramConfig {
  ShellConfig shell;
  bool splash = true;                          // false with --no-splash
  std::function<void(uint16_t port)> started;  // the OPC endpoint is open on `port`
  sigset_t endSignals{};  // blocked in every thread; read here through a signal descriptor
};

// The exit code: 0 when the settings of this run were written, 1 otherwise or when the
// start-up failed.
int RunWindowProgram(int argc, char** argv, const WindowProgramConfig& config);

}  // namespace korvel
