// A project file of any bytes: loading makes nodes or reports an error, never more than the
// counter allows, and what loads saves again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "editor/itemslib_u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::IniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  korvel::NetTree tree;
  const korvel::ProjectFileResult r = korvel::LoadNetConfiguration(tree, ini);
  if (r.code < -2 || r.code > 0 || tree.Count() == 0 || tree.Count() > korvel::kMaxProjectNodes) std::abort();
  if (r.code == -2 && r.error.empty()) std::abort();
  for (const auto& node : tree.DepthFirst()) {
    if (!node->Data()) std::abort();
    (void)node->Data()->SaveToRecord();
  }
  return 0;
}
