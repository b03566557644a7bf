/*
 * Wraps an opcua::Client for opcprobe. The constructor routes the client's shutdown notice into a
 * shared ShutdownNotice. Connect resolves the endpoint, drops any old session, resets the
 * last-update time and the notice, connects, and then subscribes to the server's state, which
 * feeds the same notice. CreateSubscription wraps data-change callbacks so that each one stamps
 * lastUpdateMs_, which ReadStatus reports. TBrowsePosition keeps the branches walked from the
 * Objects folder and browses through the connection.
 */
#include "connection_u.h"

#include <algorithm>

#include "opcua/node_ids.h"
#include "opcua/status_codes.h"
#include "platform/server_registry.h"

namespace opcprobe {
namespace {

std::string StatusText(uint32_t code) {
  const char* name = opcua::status::name(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", code);
  // A code with no known name is shown as eight hex digits, like "0x80010000".
  return name ? std::string(name) : std::string(hex);
}

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

// Manufacturer "M", product "P" and version "2.0" give "M, P 2.0"; with no manufacturer, "P 2.0".
std::string VendorInfo(const opcua::BuildInfo& b) {
  std::string out = b.manufacturerName;
  const auto add = [&out](const std::string& part, const char* separator) {
    if (part.empty()) return;
    if (!out.empty()) out += separator;
    out += part;
  };
  add(b.productName, ", ");
  add(b.softwareVersion, " ");
  return out;
}

}  // namespace

std::string ServerStateText(opcua::ServerState state) {
  switch (state) {
    case opcua::ServerState::Running: return "running";
    case opcua::ServerState::Failed: return "failed";
    case opcua::ServerState::NoConfiguration: return "no config";
    case opcua::ServerState::Suspended: return "suspended";
    case opcua::ServerState::Test: return "test";
    // Shutdown, communication fault, unknown and any other state give an empty text.
    default: return "";
  }
}

// Both the client's notice and the watched state may tell of one shutdown; it is passed on once.
struct TOPCConnection::ShutdownNotice {
  std::function<void(const std::string&)> callback;
  std::atomic<bool> told{false};
  void Tell(const std::string& reason) {
    // exchange lets only the first Tell through, even when the reader thread and the state watch
    // race; Connect resets told.
    if (!told.exchange(true) && callback) callback(reason);
  }
};

TOPCConnection::TOPCConnection(opcua::ClientConfig config)
    : config_(std::move(config)),
      client_(std::make_unique<opcua::Client>(config_)),
      shutdown_(std::make_shared<ShutdownNotice>()) {
  // The callback holds its own reference to the notice rather than to this object.
  client_->onServerShutdown([notice = shutdown_](const std::string& reason) { notice->Tell(reason); });
}

TOPCConnection::~TOPCConnection() { client_->disconnect(); }

opcua::ClientConfig TOPCConnection::DefaultConfig() {
  opcua::ClientConfig config;
  // The window waits for every answer: a server that stopped answering is given up soon.
  config.requestTimeoutMs = 5000;
  config.connectTimeoutMs = 5000;
  return config;
}

void TOPCConnection::OnShutdown(std::function<void(const std::string&)> callback) {
  shutdown_->callback = std::move(callback);
}

bool TOPCConnection::Connect(const std::string& serverName, const std::string& computerName,
                             const std::string& userName, const std::string& password, std::string* error) {
  // An empty URL is taken as failure; error is left as ResolveEndpoint set it.
  const std::string url = ResolveEndpoint(serverName, computerName, config_, error);
  if (url.empty()) return false;
  client_->disconnect();  // ends the reader thread before the notice is armed again
  // A new connection starts with no last update and a notice that can be told again.
  lastUpdateMs_->store(0);
  shutdown_->told = false;
  const uint32_t rc = client_->connect(url, "opcprobe", userName, password);
  if (rc != opcua::status::Good) {
    return Fail(error, "connect to " + url + " failed: " + StatusText(rc));
  }
  // A failed watch is not a failed connect; see WatchServerState.
  WatchServerState();
  return true;
}

// Without it the server would have no Publish request to answer with its shutdown notice.
// A server that offers no subscriptions is still used; only the notice is missed.
void TOPCConnection::WatchServerState() {
  uint32_t subscription = 0;
  const auto onState = [notice = shutdown_](uint32_t, const opcua::DataValue& value) {
    const int32_t* state = value.value.get<int32_t>();
    // The state arrives as an int32; only Shutdown is passed on, with "Shutdown" as the reason.
    if (state && *state == static_cast<int32_t>(opcua::ServerState::Shutdown)) notice->Tell("Shutdown");
  };
  // Created on client_ directly, not through CreateSubscription, so state changes do not count as
  // the server's last update.
  if (client_->createSubscription(1000, onState, subscription) != opcua::status::Good) return;
  uint32_t item = 0;
  client_->addMonitoredItem(subscription, opcua::NodeId(0, opcua::ids::Server_ServerStatus_State), 1000, 0,
                            item);
}

void TOPCConnection::Disconnect() { client_->disconnect(); }

bool TOPCConnection::Connected() const { return client_->isConnected(); }

bool TOPCConnection::ReadStatus(TServerStatus& status, std::string* error) {
  opcua::DataValue value;
  const uint32_t rc = client_->readValue(opcua::NodeId(0, opcua::ids::Server_ServerStatus), value);
  if (rc != opcua::status::Good) return Fail(error, "server status not read: " + StatusText(rc));
  // Both the service result and the value's own status must be good.
  if (value.status.isBad()) return Fail(error, "server status not read: " + StatusText(value.status.code));
  const auto* wrapped = value.value.get<opcua::ExtensionObject>();
  opcua::ServerStatusDataType read;
  if (!wrapped || !opcua::unwrap(*wrapped, read)) return Fail(error, "server status not understood");
  status.StateText = ServerStateText(read.state);
  status.VendorInfo = VendorInfo(read.buildInfo);
  // Zero ticks means no start time is known, so 0 is reported.
  status.StartTimeMs = read.startTime.ticks ? read.startTime.toUnixMillis() : 0;
  status.LastUpdateMs = lastUpdateMs_->load();
  return true;
}

opcua::NodeId TOPCConnection::RootNode() { return opcua::NodeId(0, opcua::ids::ObjectsFolder); }

bool TOPCConnection::Browse(const opcua::NodeId& node, std::vector<TBrowseEntry>* branches,
                            std::vector<TBrowseEntry>* leaves, std::string* error) {
  std::vector<opcua::ReferenceDescription> refs;
  const uint32_t rc = client_->browse(node, refs);
  if (rc != opcua::status::Good) return Fail(error, "browse failed: " + StatusText(rc));
  for (const auto& r : refs) {
    // Nodes of other servers cannot be read through this session.
    if (r.nodeId.serverIndex != 0 || !r.nodeId.namespaceUri.empty()) continue;
    // The display name is used, or the browse name when the display name is empty.
    std::string name = r.displayName.text.empty() ? r.browseName.name : r.displayName.text;
    TBrowseEntry entry{std::move(name), r.nodeId.nodeId};
    // Other node classes are dropped; a null branches or leaves pointer skips that kind.
    if (r.nodeClass == opcua::NodeClass::Object && branches) branches->push_back(std::move(entry));
    if (r.nodeClass == opcua::NodeClass::Variable && leaves) leaves->push_back(std::move(entry));
  }
  return true;
}

uint32_t TOPCConnection::CreateSubscription(double publishingIntervalMs, opcua::DataChangeCallback onChange,
                                            uint32_t& subscriptionId) {
  // The callback keeps its own reference to the counter.
  auto last = lastUpdateMs_;
  return client_->createSubscription(
      publishingIntervalMs,
      [last, onChange = std::move(onChange)](uint32_t handle, const opcua::DataValue& value) {
        last->store(opcua::DateTime::now().toUnixMillis());
        if (onChange) onChange(handle, value);
      },
      subscriptionId);
}

bool TBrowsePosition::Enter(const std::string& branchName) {
  std::vector<TBrowseEntry> branches;
  // The browse error is not kept; Enter only reports false.
  if (!List(&branches, nullptr, nullptr)) return false;
  const auto it = std::find_if(branches.begin(), branches.end(),
                               [&branchName](const TBrowseEntry& b) { return b.Name == branchName; });
  // With duplicate names, find_if takes the first branch of that name.
  if (it == branches.end()) return false;
  path_.push_back(*it);
  return true;
}

bool TBrowsePosition::Up() {
  // Popping only the last branch keeps the rest of the path, so Node() becomes the parent.
  if (path_.empty()) return false;
  path_.pop_back();
  return true;
}

}  // namespace opcprobe
