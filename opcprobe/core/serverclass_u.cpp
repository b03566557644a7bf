#include "serverclass_u.h"

#include <algorithm>

#include "connection_u.h"
#include "opcua/status_codes.h"
#include "platform/server_registry.h"
#include "quality_u.h"

namespace opcprobe {

uint32_t CategoriesOfNames(const std::vector<std::string>& categoryNames) {
  static const struct {
    const char* name;
    uint32_t flag;
  } kKnown[] = {{platform::kCategoryDA2, kCategoryDA20},
                {platform::kCategoryDA1, kCategoryDA10},
                {platform::kCategoryAE1, kCategoryAE10}};
  uint32_t flags = 0;
  for (const std::string& name : categoryNames)
    for (const auto& k : kKnown)
      if (name == k.name) flags |= k.flag;
  return flags;
}

FoundServer ServerOfApplication(const opcua::ApplicationDescription& app) {
  FoundServer s;
  s.description = app.applicationName.text.empty() ? app.applicationUri : app.applicationName.text;
  s.name = app.discoveryUrls.empty() ? std::string() : app.discoveryUrls.front();
  s.classId = app.applicationUri;
  const bool server = app.applicationType == opcua::ApplicationType::Server ||
                      app.applicationType == opcua::ApplicationType::ClientAndServer;
  s.categories = server && !s.name.empty() ? kCategoryDA20 : 0;
  return s;
}

bool SearchServers(const std::string& computer, const opcua::ClientConfig& config,
                   std::vector<FoundServer>& out, std::string* error) {
  out.clear();
  const bool local = IsThisComputer(computer);
  std::vector<platform::ServerRegistration> registered;
  if (local) registered = platform::RegisteredServers();
  for (const auto& entry : registered)
    out.push_back({entry.description.empty() ? entry.progId : entry.description, entry.progId,
                   entry.endpointUrl, CategoriesOfNames(entry.categories)});
  std::vector<opcua::ApplicationDescription> found;
  const uint32_t rc = opcua::Client::findServersOnHost(local ? "localhost" : computer, found, config);
  if (rc != opcua::status::Good) {
    if (error)
      *error = "discovery of " + (local ? std::string("localhost") : computer) + ": " + StatusName(rc);
    return local;  // the registry still answered for this computer
  }
  for (const auto& app : found) {
    const bool listed =
        std::any_of(registered.begin(), registered.end(),
                    [&](const platform::ServerRegistration& r) { return Answers(app, r.progId); });
    if (!listed) out.push_back(ServerOfApplication(app));
  }
  return true;
}

std::vector<CategoryNode> CategoryTree(const std::vector<FoundServer>& servers) {
  static const struct {
    uint32_t flag;
    const char* text;
  } kOrder[] = {{kCategoryDA10, "DA Servers 1.0"},
                {kCategoryDA20, "DA Servers 2.0"},
                {kCategoryAE10, "AE Servers 1.0"}};
  std::vector<CategoryNode> nodes;
  for (size_t i = 0; i < servers.size(); ++i) {
    for (const auto& k : kOrder) {
      if (!(servers[i].categories & k.flag)) continue;
      auto node =
          std::find_if(nodes.begin(), nodes.end(), [&](const CategoryNode& n) { return n.text == k.text; });
      if (node == nodes.end()) node = nodes.insert(nodes.end(), CategoryNode{k.text, {}});
      node->servers.push_back(i);
    }
  }
  return nodes;
}

}  // namespace opcprobe
