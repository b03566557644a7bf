/*
 * Builds this program's OPC server registration entry and carries out a register or unregister
 * request given on the command line. RunRegistrationStep reports whether the program should end
 * after the request, with an exit code and message if it failed.
 */
#include "registry_u.h"

namespace korvel {

// For an executable named X, the id is X, a dot, kServerClassName, then ".2".
std::string ServerProgId(const std::string& executableName) {
  return executableName + "." + kServerClassName + ".2";
}

// The entry pairs the id with the local endpoint URL for the port and lists two data access
// categories.
ServerRegistration OwnRegistration(const std::string& executableName, int port) {
  return {ServerProgId(executableName),
          platform::LocalEndpointUrl(port),
          kServerDescription,
          kServerVendor,
          {platform::kCategoryDA1, platform::kCategoryDA2}};
}

// Both switches end the program, with code 1 and the platform's error text on failure; kNone
// leaves the default outcome.
RegistrationOutcome RunRegistrationStep(RegistrationSwitch requested, const ServerRegistration& own) {
  RegistrationOutcome outcome;
  std::string error;
  switch (requested) {
    case RegistrationSwitch::kRegister:
      outcome.endProgram = true;
      if (!platform::RegisterServer(own, &error)) outcome = {true, 1, "registration failed: " + error};
      break;
    case RegistrationSwitch::kUnregister:
      outcome.endProgram = true;
      if (!platform::UnregisterServer(own.progId, &error)) {
        outcome = {true, 1, "unregistration failed: " + error};
      }
      break;
    case RegistrationSwitch::kNone: break;  // the program renews the entry once its endpoint is open
  }
  return outcome;
}

}  // namespace korvel
