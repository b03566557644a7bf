/*
 * Keeps a session's groups and its groups' items in vectors of unique pointers. They are added,
 * found and removed by name or by address, and two sessions are compared by their stored fields
 * only.
 */
#include "session_u.h"

#include <algorithm>

namespace opcprobe {

TOPCItem& TOPCGroup::AddItem(const std::string& itemId) {
  // The item lives on the heap, so the returned reference stays valid when the vector grows; only
  // RemoveItem or ClearItems ends it.
  auto item = std::make_unique<TOPCItem>();
  item->ItemId = itemId;
  Items.push_back(std::move(item));
  return *Items.back();
}

void TOPCGroup::RemoveItem(const TOPCItem* item) {
  // Matches by address, not by ItemId, so two items with the same id are told apart; a pointer not
  // in this group removes nothing.
  std::erase_if(Items, [item](const std::unique_ptr<TOPCItem>& i) { return i.get() == item; });
}

TOPCGroup& TOPCSession::AddGroup(const std::string& name) {
  auto group = std::make_unique<TOPCGroup>();
  // The defaults are copied first and the name set after, so the given name always replaces
  // GroupDefault.Name.
  group->Settings = GroupDefault;
  group->Settings.Name = name;
  Groups.push_back(std::move(group));
  return *Groups.back();
}

TOPCGroup* TOPCSession::FindGroup(const std::string& name) {
  for (const auto& g : Groups) {
    if (g->Settings.Name == name) return g.get();
  }
  return nullptr;
}

bool TOPCSession::RemoveGroup(const std::string& name) {
  const auto it =
      std::find_if(Groups.begin(), Groups.end(), [&name](const auto& g) { return g->Settings.Name == name; });
  if (it == Groups.end()) return false;
  Groups.erase(it);
  return true;
}

std::vector<std::string> TOPCSession::GroupNames() const {
  std::vector<std::string> names;
  for (const auto& g : Groups) names.push_back(g->Settings.Name);
  return names;
}

namespace {

bool SameItems(const TOPCGroup& a, const TOPCGroup& b) {
  return std::equal(
      a.Items.begin(), a.Items.end(), b.Items.begin(), b.Items.end(), [](const auto& x, const auto& y) {
        return x->ItemId == y->ItemId && x->AccessPath == y->AccessPath && x->Active == y->Active;
      });
}

}  // namespace

bool SameStoredState(const TOPCSession& a, const TOPCSession& b) {
  return a.ServerName == b.ServerName && a.ComputerName == b.ComputerName &&
         a.GroupDefault == b.GroupDefault && a.Active == b.Active &&
         std::equal(
             a.Groups.begin(), a.Groups.end(), b.Groups.begin(), b.Groups.end(),
             [](const auto& x, const auto& y) { return x->Settings == y->Settings && SameItems(*x, *y); });
}

}  // namespace opcprobe
