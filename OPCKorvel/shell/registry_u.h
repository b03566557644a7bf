// The local registry of OPC servers: what "/REGSERVER" writes and "/UNREGSERVER" removes, and
// what a client consults to turn a ProgID into an endpoint URL. One INI file per ProgID,
// "<ProgID>.ini" with the section "Server", under $XDG_DATA_HOME/opc/servers/ (default
// ~/.local/share/opc/servers/). Files are replaced atomically, so readers in other processes
// never see half an entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cmdline_u.h"

namespace korvel {

inline constexpr const char* kServerClassName = "TOPCVarnexServer";
inline constexpr const char* kServerDescription =
    "VarnexOPCServer - For remote control Varnex`s devices";
inline constexpr const char* kServerVendor = "Varnex`s production Ltd.";
inline constexpr const char* kCategoryDA1 = "OPC Data Access Servers Version 1.0";
inline constexpr const char* kCategoryDA2 = "OPC Data Access Servers Version 2.0";
inline constexpr int kDefaultOpcPort = 4840;

struct ServerRegistration {
  std::string progId;
  std::string endpointUrl;
  std::string description;
  std::string vendor;
  std::vector<std::string> categories;
};

// "<executable name>.TOPCVarnexServer.2".
std::string ServerProgId(const std::string& executableName);
// opc.tcp://<host name>:<port>
std::string LocalEndpointUrl(int port);
// This program's entry: ProgID from the executable's name, our description, vendor and the
// two Data Access categories.
ServerRegistration OwnRegistration(const std::string& executableName, int port);

// The registry folder; empty when neither XDG_DATA_HOME (absolute) nor HOME is set.
std::filesystem::path ServerRegistryFolder();

// A ProgID names a file, so it may not be empty, "." or "..", nor hold "/", NUL or a line
// break.
bool IsValidProgId(const std::string& progId);

// False, with the reason, when the entry could not be written.
bool RegisterServer(const ServerRegistration& entry, std::string* error = nullptr);
// Removing an entry that is not there succeeds.
bool UnregisterServer(const std::string& progId, std::string* error = nullptr);
// The stored entry; ProgIDs compare without regard to letter case, as COM's do.
std::optional<ServerRegistration> FindServer(const std::string& progId);
// The endpoint URL of a registered server, or nothing.
std::optional<std::string> LookupEndpointUrl(const std::string& progId);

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
