// The client bridge: connects to one other OPC UA server, takes every item of its address
// space into the group "Group0" and turns the items into channels of the external tree, which
// the item server serves again under "<ProgID>.Интерфейс.<item ID>".
//
// Threads: Connect, Disconnect and the tree's rebuild run on the thread that owns the external
// tree's structure (the window thread, or the main thread without windows); the rebuild goes
// through NetTree::RunOnOwner. The OPC UA client's reader thread delivers data changes, the
// server's shutdown notice and a lost connection: it writes the rows (under mu_), the channel
// objects (each under its own lock) and the nodes' value texts (under the display lock). The
// callbacks below are called on either thread and must be thread-safe.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/net_tree.h"
#include "opcua/client.h"

namespace korvel {

class TChan;

inline constexpr const char* kExtInterfaceTitle = "Интерфейс";
inline constexpr const char* kGroup0Name = "Group0";
inline constexpr double kGroup0UpdateRateMs = 40;
inline constexpr const char* kProgIdMissing = "Server ProgID must be specified";

// How the bridge and its server search present themselves to other servers, and how long they
// wait for them.
opcua::ClientConfig BridgeClientConfig();

// The quality word as the item list shows it: main part, then limit part ("Good limit ok",
// "Bad out of service limit ok").
std::string QualityText(int quality);

// An external item ID split at its first ".": the instrument part before it, the channel part
// (at most 255 characters) after it. An ID without "." is all channel part, under an
// instrument with an empty title.
struct ExtItemIdParts {
  std::string device;
  std::string channel;
};
ExtItemIdParts SplitExtItemId(const std::string& itemId);

// One item of the external server, as a row of the item list.
struct TExtItemRow {
  std::string ItemId;
  opcua::NodeId Node;
  std::string ValueText, QualityText, TimeText;  // empty until the first data change
};

// One level of the address space as the bridge sees it: Objects and Variables outside
// namespace 0, not properties, in the server's order. A Variable is an item; both may have
// more below them.
struct TExtBrowseEntry {
  opcua::NodeId Node;
  std::string Name;  // display name, else browse name
  bool IsItem = false;
};
uint32_t BrowseItemLevel(opcua::Client& client, const opcua::NodeId& node, std::vector<TExtBrowseEntry>& out);

// Every Variable of the address space outside namespace 0, found by browsing from Objects in
// the order the server gives them; properties are not items. The item ID is the NodeId's
// string, else its text form.
uint32_t BrowseAllItems(opcua::Client& client, std::vector<TExtItemRow>& out);

class TOPClient {
 public:
  explicit TOPClient(NetTree& extTree);
  ~TOPClient();  // disconnects
  TOPClient(const TOPClient&) = delete;
  TOPClient& operator=(const TOPClient&) = delete;

  // The message log's lines ("Connected: ...", "Disconnected: ...", "Server shutdown req: ...").
  std::function<void(const std::string&)> OnLog;
  // After every connect and disconnect (the buttons follow it).
  std::function<void(bool connected)> OnConnectionChanged;
  // The external-channel panel shown or hidden.
  std::function<void(bool shown)> OnShowExtChannels;
  // A row's cells changed (reader thread).
  std::function<void(size_t row)> OnRowChanged;

  // OPChannelsTranslate: the external-channel panel is shown while connected.
  std::atomic<bool> ChannelsTranslate{false};
  // Without windows nobody can tick a box, so the channels are made checked.
  std::atomic<bool> CheckNewChannels{false};

  // `serverName` is a ProgID, or an opc.tcp:// URL used as it is; `hostName` empty for this
  // computer. False, with the reason, when the server is not found or not reached; nothing
  // after the failing step happens then.
  bool Connect(const std::string& serverName, const std::string& hostName, std::string* error);
  // Also after the server went away: the dead connection is closed.
  void Disconnect();
  bool Connected() const;
  // The option switched: unticked hides the panel, ticked shows it while connected.
  void ChannelsTranslateChanged(bool on);

  // The server name of the last connect: the external tree's root title and the first part of
  // the channels' item IDs.
  std::string ProgId() const;
  std::vector<TExtItemRow> Rows() const;
  // One row, for a window that redraws only the rows that changed; nothing past the end.
  std::optional<TExtItemRow> Row(size_t row) const;
  // The connection the browse dialog walks; the bridge keeps owning it.
  opcua::Client& UaClient() { return *client_; }

 private:
  void Log(const std::string& line);
  void ShowExtChannels(bool shown);
  void RebuildExtTree();
  uint32_t CreateGroup0(std::string* error);
  void DataChange(uint32_t handle, const opcua::DataValue& value);
  void ServerStatusChange(uint32_t handle, const opcua::DataValue& value);
  void ShutdownNotice(const std::string& reason);
  // The connection ended, by Disconnect or by the server: logged once, the channels' qualities
  // fall to "not connected" while they keep their last values.
  void Ended();

  NetTree& extTree_;
  std::unique_ptr<opcua::Client> client_;
  mutable std::mutex mu_;  // guards what follows
  std::string progId_;
  std::vector<TExtItemRow> rows_;
  std::vector<std::weak_ptr<TreeNode>> rowNodes_;  // row -> channel node of the external tree
  std::vector<std::shared_ptr<TChan>> channels_;   // the external tree's channels
  bool connected_ = false;
  bool ending_ = false;  // Ended() is on its way: it runs once
  bool shutdownTold_ = false;
  std::string shutdownReason_;
};

}  // namespace korvel
