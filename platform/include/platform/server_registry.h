// The local registry of OPC servers on this computer, in place of COM's registration: what a
// server's "/REGSERVER" writes and "/UNREGSERVER" removes, and what a client consults to turn a
// ProgID into an endpoint URL or to list the servers it may connect to. One INI file per ProgID,
// "<ProgID>.ini" with the section "Server", under $XDG_DATA_HOME/opc/servers/ (default
// ~/.local/share/opc/servers/). Files are replaced atomically, so readers in other processes
// never see half an entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kCategoryDA1 = "OPC Data Access Servers Version 1.0";
inline constexpr const char* kCategoryDA2 = "OPC Data Access Servers Version 2.0";
inline constexpr const char* kCategoryAE1 = "OPC Alarms and Events Servers Version 1.0";
inline constexpr int kDefaultOpcPort = 4840;

struct ServerRegistration {
  std::string progId;
  std::string endpointUrl;
  std::string description;
  std::string vendor;
  std::vector<std::string> categories;
  bool operator==(const ServerRegistration&) const = default;
};

// opc.tcp://<host name>:<port>
std::string LocalEndpointUrl(int port);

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
// Every readable entry, sorted by ProgID; files that are not entries are passed over.
std::vector<ServerRegistration> RegisteredServers();

}  // namespace platform
