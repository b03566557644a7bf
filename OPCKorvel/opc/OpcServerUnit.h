// The OPC item server: channels, set-point flags, instrument command items and the
// configuration flag as items of the server's own namespace.
//
// Threads: every item-server callback (ResolveItemId, EnumerateItemIds, ReadItem, WriteItem,
// the events) runs on the OPC server's single I/O thread; it alone owns FChannels, FDevices
// and the channels' alternating fields. The main window calls SetTree, sets FExtTree and calls
// RebuildItemTables before the server starts. FServerEnabled, FCollectionRunning and OPCstring
// are switched from any thread. Polling threads write the channels' values concurrently; each
// field is read on its own under the object's lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "network/net_tree.h"
#include "opc/OpcActivityUnit.h"
#include "opc/OpcInfoUnit.h"
#include "opcua/item_server.h"

namespace korvel {

class TChan;
class TDev;

inline constexpr const char* kTreeChangedItemId = "Server`s_Device`s_Tree_Changed";
inline constexpr const char* kExchangeSuffix = "Device exchange";

// Handle numbering. Networks within 260 instruments and 2,000 channels use the classic
// numbers; beyond them, instruments and channels continue in ranges of their own so that no
// two items ever share a handle.
inline constexpr opcua::ItemHandle kHandleTreeChanged = 260;
inline constexpr size_t kClassicDevices = 260, kClassicChannels = 2000;
inline constexpr opcua::ItemHandle kHandleChannel = 300, kHandleSet1 = 2300, kHandleSet2 = 4300;
inline constexpr opcua::ItemHandle kHandleBigDevice = 10'000'000, kHandleBigChannel = 20'000'000,
                                   kHandleBigSet1 = 30'000'000, kHandleBigSet2 = 40'000'000;
inline constexpr opcua::ItemHandle kHandleBigRange = 10'000'000;

enum class ItemKind { kNone, kTreeChanged, kDevice, kChannel, kSet1, kSet2 };
struct ItemRef {
  ItemKind kind = ItemKind::kNone;
  size_t index = 0;
};
opcua::ItemHandle DeviceHandle(size_t j);
opcua::ItemHandle ChannelHandle(ItemKind kind, size_t i);  // kChannel, kSet1 or kSet2
ItemRef DecodeHandle(opcua::ItemHandle h);

class TOPCVarnexServer : public opcua::TOpcItemServer {
 public:
  TOPCVarnexServer() = default;

  void SetTree(NetTree* tree) { FTree = tree; }
  // Fills the tables from the trees when TreeChanged is set (see the .cpp); true when any
  // channel was appended.
  bool RebuildItemTables();

  bool ResolveItemId(const std::string& itemId, opcua::ItemHandle& handle, uint8_t& rights) override;
  void EnumerateItemIds(std::vector<opcua::ItemIdEntry>& items) override;
  opcua::ItemValue ReadItem(opcua::ItemHandle handle) override;
  // Channels Double and set-points Int32 in number mode, String in text mode; command items
  // String, the flag Boolean. Where a read has no value of that type (a stopped server, a
  // deleted object, collection stopped) it answers a null value with the Bad status alone.
  uint32_t ItemDataType(opcua::ItemHandle handle) override;
  // A command item starts the instrument's command; BadTooManyOperations while the
  // instrument's previous command runs or its port is full, BadResourceUnavailable when no
  // command thread could be started, BadShutdown while the program ends.
  uint32_t WriteItem(opcua::ItemHandle handle, const opcua::Variant& value) override;
  void BrowseFillStopped(const std::string& itemId, uint32_t status) override;
  // A command of a session without a user, refused: one log line naming the session.
  void WriteRefused(const opcua::SessionInfo& session, opcua::ItemHandle handle, const opcua::NodeId& node) override;

  // Client activity as the status panel's log lines. Called on the server's I/O thread; the
  // window program forwards them to its own thread in order.
  std::function<void(const std::string&)> AddLogLine;
  // The same activity as records for the status panel's tree and list (with the log lines),
  // while a reader is attached.
  OpcActivityQueue Activity;
  void ClientAttached(uint32_t client) override;
  void ClientDetached(uint32_t client) override;
  void ClientNamed(uint32_t client, const std::string& name) override;
  void GroupCreated(uint32_t client, uint32_t group, const std::string& name, double updateRateMs) override;
  void GroupDeleted(uint32_t client, uint32_t group, const std::string& name) override;
  void ItemCreated(uint32_t client, uint32_t group, uint32_t item, const std::string& itemId) override;
  void ItemDeleted(uint32_t client, uint32_t group, uint32_t item, const std::string& itemId) override;
  void ItemsCreated(uint32_t client, uint32_t group, size_t count, const std::string& soleItemId) override;
  void ItemsDeleted(uint32_t client, uint32_t group, size_t count, const std::string& soleItemId) override;

  // The information boxes' objects, asked of the hosting server from any thread while it
  // lives (waits for its I/O thread). Empty when the object has gone or no server runs.
  std::optional<TClientInfo> ClientInfo(uint32_t client);
  std::optional<TGroupInfo> GroupInfo(uint32_t client, uint32_t group);
  std::optional<TGroupItemInfo> ItemInfo(uint32_t client, uint32_t group, uint32_t item);
  // Asks every client to disconnect, giving `reason`; false when no server runs.
  bool ShutdownRequest(const std::string& reason);

  NetTree* FTree = nullptr;
  NetTree* FExtTree = nullptr;  // channels of the external server (client bridge)
  std::atomic<bool> FServerEnabled{false};
  std::atomic<bool> FCollectionRunning{false};
  std::atomic<bool> OPCstring{true};  // text mode; number mode when false

  size_t DeviceCount() const { return FDevices.size(); }
  size_t ChannelCount() const { return FChannels.size(); }

 private:
  // Weak references: an object that the tree has released (new or closed project) reads
  // "Deleted" instead of being read after its end.
  std::vector<std::weak_ptr<TChan>> FChannels;
  std::vector<std::weak_ptr<TDev>> FDevices;

  void Log(const std::string& line) {
    if (AddLogLine) AddLogLine(line);
  }
  // The log line, then the record when the panel listens.
  void Report(OpcActivity::Kind kind, uint32_t client, uint32_t group, std::string name, std::string logLine);
  // Items of the request in progress (I/O thread), for the record that ItemsCreated or
  // ItemsDeleted makes.
  std::vector<std::pair<uint32_t, std::string>> requestItems_;
  void AppendChannel(const std::shared_ptr<TChan>& chan, bool& any);
  void BuildIdIndex(uint64_t generation);

  // Item ID -> handle and rights, as the walk of the tables would resolve it.
  struct IndexedItem {
    opcua::ItemHandle handle;
    uint8_t rights;
  };
  std::unordered_map<std::string, IndexedItem> idIndex_;
  uint64_t indexGeneration_ = 0;
  bool indexValid_ = false;
  opcua::ItemValue ReadChannel(const std::shared_ptr<TChan>& chan, ItemKind kind);
  opcua::ItemValue OutOfService(opcua::ItemHandle handle, const char* text);
  uint32_t KindDataType(ItemKind kind) const;
};

}  // namespace korvel
