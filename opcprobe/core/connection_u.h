// The connection of opcprobe to one OPC UA server: where the server is, connecting and
// disconnecting, the status panel's facts, the servers to offer, and the address space as
// branches and leaves.
//
// How the DA notions are carried: a server name is a ProgID of the local registry of servers
// (resolved to its endpoint URL), or an opc.tcp:// URL used as it is; with a computer name,
// the ProgID is looked up with FindServers at that host's discovery endpoint. Branches are the
// Objects (folders included) under the Objects folder, leaves the Variables, and an item ID is
// the leaf's NodeId in its text form.
//
// Threads: every method is called from the window thread. Callbacks given here run on the
// client's reader thread and must only queue work to the window thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "opcua/client.h"
#include "platform/server_locate.h"

namespace opcprobe {

// The DA state text of an OPC UA server state: "running", "failed", "no config", "suspended",
// "test"; empty for the states DA has no name for (shutdown, communication fault, unknown).
std::string ServerStateText(opcua::ServerState state);

// What the status panel shows: times in Unix milliseconds, 0 when unknown.
struct TServerStatus {
  std::string StateText;
  std::string VendorInfo;  // manufacturer, product and version from BuildInfo
  int64_t StartTimeMs = 0;
  int64_t LastUpdateMs = 0;  // the last data change received from the server; 0 before any
};

using platform::Answers;
using platform::IsEndpointUrl;
using platform::IsThisComputer;
using platform::ResolveEndpoint;

using platform::LocalServerNames;

// One branch or leaf of the address space.
struct TBrowseEntry {
  std::string Name;  // display name
  opcua::NodeId Node;
};

class TOPCConnection {
 public:
  explicit TOPCConnection(opcua::ClientConfig config = DefaultConfig());
  ~TOPCConnection();

  static opcua::ClientConfig DefaultConfig();

  // Called on the reader thread, once per connection, when the server announces its shutdown
  // (the reason, or the status name). Set before Connect.
  void OnShutdown(std::function<void(const std::string& reason)> callback);

  // Resolves and connects; anonymous when `userName` is empty. False, with the reason. The
  // server's state is watched by a subscription of its own, so that a shutdown is heard of
  // even while the session has no groups.
  bool Connect(const std::string& serverName, const std::string& computerName, const std::string& userName,
               const std::string& password, std::string* error);
  void Disconnect();
  bool Connected() const;

  // False, with the reason, when the server does not answer the status read.
  bool ReadStatus(TServerStatus& status, std::string* error);

  // Branches (Objects) and leaves (Variables) directly under `node`.
  bool Browse(const opcua::NodeId& node, std::vector<TBrowseEntry>* branches,
              std::vector<TBrowseEntry>* leaves, std::string* error);
  static opcua::NodeId RootNode();

  // A subscription whose data changes also count as the server's last update.
  uint32_t CreateSubscription(double publishingIntervalMs, opcua::DataChangeCallback onChange,
                              uint32_t& subscriptionId);

  opcua::Client& Client() { return *client_; }

 private:
  void WatchServerState();

  opcua::ClientConfig config_;
  std::unique_ptr<opcua::Client> client_;
  struct ShutdownNotice;
  std::shared_ptr<ShutdownNotice> shutdown_;
  // Written on the reader thread, read on the window thread.
  std::shared_ptr<std::atomic<int64_t>> lastUpdateMs_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A position in the address space, as the item browser moves: into a branch, up, to the root.
class TBrowsePosition {
 public:
  explicit TBrowsePosition(TOPCConnection& connection) : connection_(connection) {}

  void ToRoot() { path_.clear(); }
  // Into the first branch of that name at this position; false, and nothing changed, when
  // there is none or the browse failed.
  bool Enter(const std::string& branchName);
  // False, and nothing changed, at the root.
  bool Up();
  bool AtRoot() const { return path_.empty(); }
  // The branches from the root down to here.
  const std::vector<TBrowseEntry>& Path() const { return path_; }
  opcua::NodeId Node() const { return path_.empty() ? TOPCConnection::RootNode() : path_.back().Node; }
  bool List(std::vector<TBrowseEntry>* branches, std::vector<TBrowseEntry>* leaves, std::string* error) {
    return connection_.Browse(Node(), branches, leaves, error);
  }

 private:
  TOPCConnection& connection_;
  std::vector<TBrowseEntry> path_;
};

}  // namespace opcprobe
