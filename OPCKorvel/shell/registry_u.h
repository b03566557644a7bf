// The program's own entry in the local registry of servers (platform/server_registry.h): its
// ProgID, description, vendor and categories, and the "/REGSERVER" and "/UNREGSERVER" step of
// start-up.
#pragma once

#include <string>

#include "cmdline_u.h"
#include "platform/server_registry.h"

namespace korvel {

using platform::kDefaultOpcPort;
using platform::ServerRegistration;

inline constexpr const char* kServerClassName = "TOPCVarnexServer";
inline constexpr const char* kServerDescription = "VarnexOPCServer - For remote control Varnex`s devices";
inline constexpr const char* kServerVendor = "Varnex`s production Ltd.";

// "<executable name>.TOPCVarnexServer.2".
std::string ServerProgId(const std::string& executableName);
// This program's entry: ProgID from the executable's name, our description, vendor and the
// two Data Access categories.
ServerRegistration OwnRegistration(const std::string& executableName, int port);

// The registration step of start-up, before the single-instance check. "/REGSERVER" writes
// the entry and "/UNREGSERVER" removes it, and either ends the program (exit code 1 and the
// reason on failure). Every other start goes on without touching the registry: the program
// writes its entry again once its endpoint is open, so a copy that cannot start (a second
// copy, a busy port) never leaves a wrong endpoint URL behind.
struct RegistrationOutcome {
  bool endProgram = false;
  int exitCode = 0;
  std::string message;  // what went wrong, for the log; empty when nothing did
};
RegistrationOutcome RunRegistrationStep(RegistrationSwitch requested, const ServerRegistration& own);

}  // namespace korvel
