// Where an OPC UA server named as a DA client names it is found: a ProgID of the local
// registry of servers (resolved to its endpoint URL), or an opc.tcp:// URL used as it is; with
// a computer name, the ProgID is looked up with FindServers at that host's discovery endpoint.
// Shared by every client of the system (the test client and the program's client bridge).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/client.h"

namespace platform {

// Empty, "localhost", a loopback address or this computer's host name.
bool IsThisComputer(const std::string& computer);

// A discovered server answers to a ProgID by its ApplicationName or by the last part of its
// ApplicationUri ("urn:<host>:<ProgID>").
bool Answers(const opcua::ApplicationDescription& app, const std::string& progId);

// A text that names a server: an opc.tcp:// URL (any letter case of the scheme).
bool IsEndpointUrl(const std::string& serverName);

// The endpoint URL for a server name on a computer (empty or "localhost" for this one), or
// empty with the reason in `error`.
std::string ResolveEndpoint(const std::string& serverName, const std::string& computerName,
                            const opcua::ClientConfig& config, std::string* error);

// A server offered for selection, from the local registry of servers or from discovery.
//
// How an OPC UA server is classed: a server entered in the local registry of servers is classed
// by the categories of its entry ("OPC Data Access Servers Version 2.0" / "... 1.0", "OPC Alarms
// and Events Servers Version 1.0"); a server that only discovery (FindServers) reports is a Data
// Access 2.0 server when it is a server at all (type Server or ClientAndServer): every OPC UA
// server reads, writes and subscribes, which is what DA 2.0 adds to 1.0. Discovery cannot tell
// whether it also serves alarms and events without a session, so such a server is never AE.
inline constexpr uint32_t kCategoryDA20 = 1, kCategoryDA10 = 2, kCategoryAE10 = 4;

struct FoundServer {
  std::string description;  // the registry's description, else the ApplicationName
  std::string name;         // what a client connects to: a ProgID or an endpoint URL
  std::string classId;      // the ApplicationUri, or the endpoint URL when it is not known
  uint32_t categories = 0;
  std::string vendor = {};  // the registry's; discovery does not tell it
};

uint32_t CategoriesOfNames(const std::vector<std::string>& categoryNames);
// A discovered application; categories 0 for clients and discovery servers.
FoundServer ServerOfApplication(const opcua::ApplicationDescription& app);

// The servers of a computer (empty for this one): on this computer the entries of the local
// registry of servers first, then what its discovery endpoint (port 4840) knows beyond them; on
// another, what its discovery endpoint knows. False, with the reason, only when nothing could
// be asked (an empty list from a computer that answered is true).
bool SearchServers(const std::string& computer, const opcua::ClientConfig& config, std::vector<FoundServer>& out,
                   std::string* error);

// The servers of this computer by the names a client connects to: the ProgIDs of the local
// registry, then the discovery URL of every server that discovery knows and the registry does
// not.
std::vector<std::string> LocalServerNames(const opcua::ClientConfig& config);

}  // namespace platform
