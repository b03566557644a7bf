// The state of one opcprobe session: the server to connect to, its computer, the default group
// settings, the groups with their items, and whether the connection is active. This is what a
// session file ("*.opc") stores and what the two pages of the main window show.
//
// Who owns what:
// - This model, the session file (sessionfile_u), the connection with its status and browser
//   (connection_u), the main window (uOPCMain) and the explorer page (uExplorer) belong to the
//   explorer side of opcprobe.
// - The groups' life on the server (subscriptions, monitored items, dead band, data changes,
//   writes: the run-time fields marked below), the inspector page and the group, item and
//   server dialogs belong to the inspector side; it adds its units in a block of its own in
//   opcprobe/CMakeLists.txt.
//
// Threads: the model belongs to the window thread. The OPC UA client delivers its callbacks on
// its reader thread; they are queued to the window thread before they touch anything here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace opcprobe {

// Settings of one group, exchanged between the inspector and "Edit Group". On OPC UA a group
// is a subscription: UpdateRate is its publishing interval and its items' sampling interval,
// Active its publishing enabled.
struct TGroupSettings {
  std::string Name;
  int32_t UpdateRate = 1000;  // ms
  bool Active = true;
  uint32_t LocaleId = 0;
  float DeadBand = 0;    // percent
  int32_t TimeBias = 0;  // minutes
  bool operator==(const TGroupSettings&) const = default;
};

struct TOPCItem {
  std::string ItemId;  // the NodeId in its text form, "ns=1;s=COM1.Прибор[1].Канал"
  std::string AccessPath;
  bool Active = true;

  // Run-time only, never stored (inspector side). Until the first data change HasValue is
  // false and the row shows "-".
  bool HasValue = false;
  std::string ValueText;
  int64_t TimeStampMs = 0;  // source time stamp, Unix milliseconds
  uint32_t StatusCode = 0;  // the OPC UA status of the last value
  uint32_t ClientHandle = 0;
  uint32_t MonitoredItemId = 0;
};

struct TOPCGroup {
  TGroupSettings Settings;
  // Owned here; pointers stay valid until the item is removed, so rows may refer to them.
  std::vector<std::unique_ptr<TOPCItem>> Items;

  uint32_t SubscriptionId = 0;  // run-time only (inspector side); 0 while not created

  TOPCItem& AddItem(const std::string& itemId);
  void RemoveItem(const TOPCItem* item);
  void ClearItems() { Items.clear(); }
};

// The connection component's state. Groups keep their collection order; a name may repeat
// and lookups by name find the first.
struct TOPCSession {
  std::string ServerName;    // a ProgID of the local registry, or an opc.tcp:// URL
  std::string ComputerName;  // empty for this computer
  TGroupSettings GroupDefault;
  std::vector<std::unique_ptr<TOPCGroup>> Groups;
  bool Active = false;

  // A new group with the default settings under `name`.
  TOPCGroup& AddGroup(const std::string& name);
  TOPCGroup* FindGroup(const std::string& name);
  // Removes the first group of that name; false when there is none.
  bool RemoveGroup(const std::string& name);
  void RemoveAllGroups() { Groups.clear(); }
  std::vector<std::string> GroupNames() const;
};

// True when both hold the same stored state: server, computer, default settings, active
// state, and every group with its settings and items in order (run-time fields ignored).
bool SameStoredState(const TOPCSession& a, const TOPCSession& b);

}  // namespace opcprobe
