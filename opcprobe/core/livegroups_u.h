// The inspector's groups on a connected server: each group an OPC UA subscription, each item a
// monitored item of it.
//   update rate  = the publishing interval and every item's sampling interval
//   active       = publishing enabled (an inactive group's items are still sampled; their
//                  latest values come when it is made active again)
//   item active  = monitoring mode Reporting, inactive = Disabled
//   dead band    = a percent dead band filter where the server takes one (an AnalogItem with an
//                  EURange), else the same number as an absolute dead band; 0 = no filter
//
// Threading: a LiveGroups and every method belong to one thread (the window thread). The
// client's reader thread only appends data changes and write outcomes to a queue shared with
// it and calls the wake function when the queue stops being empty; the owner takes them with
// TakeEvents(). The queue outlives this object as long as the client still holds a callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection_u.h"
#include "opcua/client.h"
#include "session_u.h"

namespace opcprobe {

// The NodeId an item ID names: its text form ("ns=1;s=COM1.Dev[1].Value"), or else, for an ID
// typed bare, a string id of namespace 1, where item IDs of DA-style servers live.
opcua::NodeId NodeIdOfItem(const std::string& itemId);

enum class Deadband { None, Percent, Absolute };

struct LiveEvent {
  enum class Kind { DataChange, WriteDone };
  Kind kind = Kind::DataChange;
  uint32_t item = 0;
  opcua::DataValue value;  // DataChange
  uint32_t status = 0;     // WriteDone: the write's StatusCode
};

struct ItemSpec {
  std::string itemId;
  bool active = true;
};

struct ItemResult {
  uint32_t status = 0;  // Good, or why the server refused the item
  uint32_t item = 0;    // its handle; 0 when it was not made
};

class LiveGroups {
 public:
  // Data changes of the groups count as the server's last update (see TOPCConnection).
  explicit LiveGroups(TOPCConnection& connection);
  ~LiveGroups();
  LiveGroups(const LiveGroups&) = delete;
  LiveGroups& operator=(const LiveGroups&) = delete;

  // Runs on the client's reader thread; it should only hand the news to the owner's thread.
  void SetWake(std::function<void()> wake);

  // A status code; `group` is the subscription's id.
  uint32_t AddGroup(const TGroupSettings& state, uint32_t& group);
  // Applies what changed: interval, publishing mode, items' sampling interval and dead band.
  uint32_t SetGroupState(uint32_t group, const TGroupSettings& state);
  uint32_t RemoveGroup(uint32_t group);

  // One result per requested item, in order; the call's own status is Bad only when nothing was tried.
  uint32_t AddItems(uint32_t group, const std::vector<ItemSpec>& items, std::vector<ItemResult>& results);
  uint32_t SetItemActive(uint32_t item, bool active);
  uint32_t RemoveItem(uint32_t item);
  Deadband DeadbandOf(uint32_t item) const;

  // The text converted to the item's DataType and written. WriteAsync's outcome always comes
  // as one WriteDone event (also when it could not be sent).
  uint32_t WriteSync(uint32_t item, const std::string& text);
  void WriteAsync(uint32_t item, const std::string& text);

  std::vector<LiveEvent> TakeEvents();

  // Forgets every group and item without asking the server (the connection is gone).
  void Forget();

 private:
  struct Item {
    uint32_t group = 0;
    uint32_t monitoredItemId = 0;
    opcua::NodeId node;
    bool active = true;
    Deadband deadband = Deadband::None;
    bool typeKnown = false;
    opcua::BuiltinType type = opcua::BuiltinType::Null;
  };
  struct Group {
    TGroupSettings state;
    std::vector<uint32_t> items;
  };
  class Queue;

  uint32_t CreateItems(uint32_t group, const TGroupSettings& state, const std::vector<ItemSpec>& specs,
                       const std::vector<uint32_t>& handles, Deadband kind,
                       std::vector<uint32_t>& monitoredIds, std::vector<uint32_t>& statuses);
  uint32_t ModifyItems(uint32_t group, const TGroupSettings& state, const std::vector<uint32_t>& handles,
                       Deadband kind, std::vector<uint32_t>& statuses);
  uint32_t PrepareWrite(uint32_t item, const std::string& text, opcua::NodeId& node, opcua::Variant& value);

  TOPCConnection& connection_;
  opcua::Client& client_;
  std::shared_ptr<Queue> queue_;
  std::map<uint32_t, Group> groups_;
  std::map<uint32_t, Item> items_;
  uint32_t nextHandle_ = 1;
};

}  // namespace opcprobe
