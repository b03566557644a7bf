// The inspector's commands on the session's groups and items and, while connected, on the
// server; the item table's texts. The page window only shows and forwards.
//
// Groups are found by name, the first match winning, as the page's tree names them. An item
// the server refuses stays in its group (a session must not lose it) and shows "bad" with the
// server's reason as its status.
//
// Threading: the window thread owns it; data changes and write outcomes arrive through the
// wake function (on the client's reader thread) and are taken with TakeNews().
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connection_u.h"
#include "livegroups_u.h"
#include "session_u.h"

namespace opcprobe {

// The texts of one row of the item table, but its time (formatted by the window).
struct TItemRow {
  std::string ItemId, AccessPath, Active, Value, Quality;
  bool HasValue = false;  // false: value, time and quality show "-"
  int64_t TimeStampMs = 0;
  std::string StatusName;  // for the quality's tool tip
};
TItemRow RowOf(const TOPCItem& item);

// The group panel: update rate, dead band with two decimals, "active" or "not active".
struct TGroupPanel {
  std::string Name, UpdateRate, DeadBand, Active;
};
TGroupPanel PanelOf(const TGroupSettings& settings);

class TInspector {
 public:
  TInspector(TOPCSession& session, TOPCConnection& connection);

  void SetWake(std::function<void()> wake) { live_.SetWake(std::move(wake)); }

  // The connection became active: every group with its items is made on the server. The
  // reasons of what failed, one line each, in `errors`.
  void Attach(std::vector<std::string>* errors);
  // The connection ended: the server's handles are forgotten; the values shown stay.
  void Detach();
  bool Attached() const { return attached_; }

  // "Add Group...": the settings become the default group settings and a group with them is
  // added. False, with the reason, when the server refused it (the group stays in the session).
  bool AddGroup(const TGroupSettings& settings, std::string* error);
  // "Properties...": name, update rate, active, locale id, dead band and time bias.
  bool SetGroupSettings(TOPCGroup& group, const TGroupSettings& settings, std::string* error);
  // The first group of that name; false when there is none.
  bool RemoveGroup(const std::string& name);
  void RemoveAllGroups();

  // The new items, in order; the server's refusals in `error`, one line each.
  std::vector<TOPCItem*> AddItems(TOPCGroup& group, const std::vector<std::string>& itemIds,
                                  std::string* error);
  bool SetItemActive(TOPCItem& item, bool active, std::string* error);
  void RemoveItem(TOPCGroup& group, TOPCItem* item);
  void RemoveAllItems(TOPCGroup& group);

  // The text written in the item's type; the write's StatusCode. Not connected:
  // BadNotConnected; an item the server refused: the refusal.
  uint32_t WriteSync(const TOPCItem& item, const std::string& text);
  // The outcome comes in TakeNews(); at once (the next call) when it could not be sent.
  void WriteAsync(const TOPCItem& item, const std::string& text);

  struct TNews {
    std::vector<TOPCItem*> Changed;      // items whose value, time or quality were refilled
    std::vector<uint32_t> WriteResults;  // one StatusCode per asynchronous write done
  };
  TNews TakeNews();

  LiveGroups& Live() { return live_; }

 private:
  bool MakeGroup(TOPCGroup& group, std::string* error);
  void MakeItems(TOPCGroup& group, const std::vector<TOPCItem*>& items, std::string* error);
  void ForgetItem(TOPCItem& item);
  uint32_t NotOnServer(const TOPCItem& item) const;

  TOPCSession& session_;
  LiveGroups live_;
  bool attached_ = false;
  std::map<uint32_t, TOPCItem*> byHandle_;  // items on the server, by client handle
  std::vector<uint32_t> failedWrites_;      // asynchronous writes that could not be sent
};

}  // namespace opcprobe
