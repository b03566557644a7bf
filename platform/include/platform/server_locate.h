// Where an OPC UA server named as a DA client names it is found: a ProgID of the local
// registry of servers (resolved to its endpoint URL), or an opc.tcp:// URL used as it is; with
// a computer name, the ProgID is looked up with FindServers at that host's discovery endpoint.
// Shared by every client of the system (the test client and the program's client bridge).
#pragma once

#include <string>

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

}  // namespace platform
