// The category nodes of "Select OPC Server"; the servers themselves are found by
// platform/server_locate, which the program's client bridge shares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/server_locate.h"

namespace opcprobe {

using platform::CategoriesOfNames;
using platform::FoundServer;
using platform::kCategoryAE10;
using platform::kCategoryDA10;
using platform::kCategoryDA20;
using platform::SearchServers;
using platform::ServerOfApplication;

// The tree of the dialog: category nodes in the order of first use ("DA Servers 1.0" before
// "DA Servers 2.0" before "AE Servers 1.0" for one server), each with the indexes of its
// servers; a server with several flags is under each.
struct CategoryNode {
  std::string text;
  std::vector<size_t> servers;
};
std::vector<CategoryNode> CategoryTree(const std::vector<FoundServer>& servers);

}  // namespace opcprobe
