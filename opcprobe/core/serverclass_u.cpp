#include "serverclass_u.h"

#include <algorithm>

namespace opcprobe {

uint32_t CategoriesOfNames(const std::vector<std::string>& categoryNames) {
  static const struct {
    const char* name;
    uint32_t flag;
  } kKnown[] = {{"OPC Data Access Servers Version 2.0", kCategoryDA20},
                {"OPC Data Access Servers Version 1.0", kCategoryDA10},
                {"OPC Alarm & Event Server Version 1.0", kCategoryAE10}};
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
