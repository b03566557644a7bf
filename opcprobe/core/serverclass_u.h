// Servers found for "Select OPC Server" and the category nodes they are listed under.
//
// How an OPC UA server is classed: a server entered in the local registry of servers is classed
// by the categories of its entry ("OPC Data Access Servers Version 2.0" / "... 1.0", "OPC Alarms
// and Events Servers Version 1.0"); a server that only discovery (FindServers) reports is a Data Access
// 2.0 server when it is a server at all (type Server or ClientAndServer): every OPC UA server
// reads, writes and subscribes, which is what DA 2.0 adds to 1.0. Discovery cannot tell whether
// it also serves alarms and events without a session, so such a server is never classed AE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "opcua/client.h"
#include "opcua/generated_types.h"

namespace opcprobe {

// Category flags of a found server, as the server browser reports them.
inline constexpr uint32_t kCategoryDA20 = 1, kCategoryDA10 = 2, kCategoryAE10 = 4;

struct FoundServer {
  std::string description;  // the node text
  std::string name;         // what the main window connects to: a ProgID or an endpoint URL
  std::string classId;      // the ApplicationUri, or the endpoint URL when it is not known
  uint32_t categories = 0;
};

uint32_t CategoriesOfNames(const std::vector<std::string>& categoryNames);
// A discovered application; categories 0 for clients and discovery servers.
FoundServer ServerOfApplication(const opcua::ApplicationDescription& app);

// The servers of a computer (empty for this one): on this computer the entries of the local
// registry of servers first, then what its discovery endpoint (port 4840) knows beyond them; on
// another, what its discovery endpoint knows. False, with the reason, only when nothing could
// be asked (an empty list from a computer that answered is true).
bool SearchServers(const std::string& computer, const opcua::ClientConfig& config,
                   std::vector<FoundServer>& out, std::string* error);

// The tree of the dialog: category nodes in the order of first use ("DA Servers 1.0" before
// "DA Servers 2.0" before "AE Servers 1.0" for one server), each with the indexes of its
// servers; a server with several flags is under each.
struct CategoryNode {
  std::string text;
  std::vector<size_t> servers;
};
std::vector<CategoryNode> CategoryTree(const std::vector<FoundServer>& servers);

}  // namespace opcprobe
