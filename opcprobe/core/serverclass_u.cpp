#include "serverclass_u.h"

#include <algorithm>

namespace opcprobe {

// Builds the category tree of found servers. For each flag a server carries, its index joins the
// node with that caption, made on first use, so a server with several flags appears under each.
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
      // Nodes follow the order in which captions are first met, not the kOrder list.
      if (node == nodes.end()) node = nodes.insert(nodes.end(), CategoryNode{k.text, {}});
      node->servers.push_back(i);
    }
  }
  return nodes;
}

}  // namespace opcprobe
