#include "opc/OPClientUnit.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "editor/itemslib_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "opc/OpcInfoUnit.h"
#include "opcua/item_server.h"
#include "opcua/node_ids.h"
#include "opcua/status_codes.h"
#include "platform/server_locate.h"

namespace korvel {

namespace {

// The server's state and shutdown reason are watched beside the items, so that a shutdown is
// heard with its reason; the reason comes first, as a server samples in order of creation.
// Not 0xFFFFFFFF: node-opcua sends nothing for an item with that client handle.
constexpr uint32_t kReasonHandle = 0xFFFFFFF0u, kStateHandle = 0xFFFFFFF1u;
constexpr double kStatusSamplingMs = 500;
constexpr uint32_t kHasProperty = 46;
// Monitored items per CreateMonitoredItems request: well within a server's operation limits.
constexpr size_t kItemsPerRequest = 1000;
constexpr size_t kChannelPartMax = 255;

std::string StatusText(uint32_t code) {
  if (const char* name = opcua::status::name(code)) return name;
  return "status " + std::to_string(code);
}

WallTime WallTimeOf(const opcua::DateTime& t) {
  return WallTime(std::chrono::milliseconds(t.toUnixMillis()));
}

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool Browsable(const opcua::ExpandedNodeId& id) { return id.serverIndex == 0 && id.namespaceUri.empty(); }

}  // namespace

opcua::ClientConfig BridgeClientConfig() {
  opcua::ClientConfig config;
  config.applicationName = "OPCKorvel";
  config.applicationUri = "urn:OPCKorvel:client";
  // The operator waits for the connect; a server that stopped answering is given up soon.
  config.requestTimeoutMs = 5000;
  config.connectTimeoutMs = 5000;
  return config;
}

std::string QualityText(int quality) {
  static const char* const kBad[] = {"",        "Config error ", "not connected ",  "device failure ",
                                     "sensor failure ", "last known ", "comm failure ", "out of service "};
  static const char* const kLimit[] = {"limit ok", "limit low", "limit high", "limit const"};
  const int sub = (quality >> 2) & 0x0F;
  std::string text;
  if (quality < 64) {
    text = "Bad ";
    if (quality < 32) text += kBad[sub];
  } else if (quality < 128) {
    text = "Uncertain ";
    if (sub == 1) text += "last usable ";
    if (sub == 4) text += "sensor cal ";
    if (sub == 5) text += "egu exceeded ";
    if (sub == 6) text += "sub normal ";
  } else if (quality >= 192) {
    text = "Good ";
    if (sub == 6) text += "local override ";
  }
  return text + kLimit[quality & 0x03];
}

ExtItemIdParts SplitExtItemId(const std::string& itemId) {
  const size_t dot = itemId.find('.');
  if (dot == std::string::npos) return {"", itemId.substr(0, kChannelPartMax)};
  return {itemId.substr(0, dot), itemId.substr(dot + 1, kChannelPartMax)};
}

uint32_t BrowseItemLevel(opcua::Client& client, const opcua::NodeId& node, std::vector<TExtBrowseEntry>& out) {
  out.clear();
  std::vector<opcua::ReferenceDescription> refs;
  const uint32_t rc = client.browse(node, refs);
  if (rc != opcua::status::Good) return rc;
  for (const auto& r : refs) {
    if (!Browsable(r.nodeId) || r.referenceTypeId == opcua::NodeId(0, kHasProperty)) continue;
    // Namespace 0 holds the standard nodes (the Server object), never items.
    if (r.nodeId.nodeId.ns == 0) continue;
    if (r.nodeClass != opcua::NodeClass::Object && r.nodeClass != opcua::NodeClass::Variable) continue;
    const std::string& name = r.displayName.text.empty() ? r.browseName.name : r.displayName.text;
    out.push_back({r.nodeId.nodeId, name, r.nodeClass == opcua::NodeClass::Variable});
  }
  return opcua::status::Good;
}

uint32_t BrowseAllItems(opcua::Client& client, std::vector<TExtItemRow>& out) {
  // Depth first, a node before what lies under it; a node reached twice is walked once.
  std::unordered_set<opcua::NodeId, opcua::NodeIdHash> seen;
  std::vector<opcua::NodeId> stack{opcua::NodeId(0, opcua::ids::ObjectsFolder)};
  std::vector<TExtBrowseEntry> level;
  while (!stack.empty()) {
    const opcua::NodeId node = stack.back();
    stack.pop_back();
    const uint32_t rc = BrowseItemLevel(client, node, level);
    if (rc != opcua::status::Good) return rc;
    std::vector<opcua::NodeId> below;
    for (const auto& e : level) {
      if (!seen.insert(e.Node).second) continue;
      if (e.IsItem) out.push_back({opcua::ItemIdOf(e.Node), e.Node, "", "", ""});
      below.push_back(e.Node);
    }
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  return opcua::status::Good;
}

TOPClient::TOPClient(NetTree& extTree)
    : extTree_(extTree), client_(std::make_unique<opcua::Client>(BridgeClientConfig())) {
  client_->onServerShutdown([this](const std::string& reason) { ShutdownNotice(reason); });
  client_->onConnectionLost([this] { Ended(); });
}

// The reader thread has ended when the client's disconnect returns: no callback outlives us.
TOPClient::~TOPClient() { client_->disconnect(); }

void TOPClient::Log(const std::string& line) {
  if (OnLog) OnLog(line);
}

bool TOPClient::Connected() const {
  std::lock_guard l(mu_);
  return connected_;
}

std::string TOPClient::ProgId() const {
  std::lock_guard l(mu_);
  return progId_;
}

std::vector<TExtItemRow> TOPClient::Rows() const {
  std::lock_guard l(mu_);
  return rows_;
}

std::optional<TExtItemRow> TOPClient::Row(size_t row) const {
  std::lock_guard l(mu_);
  if (row >= rows_.size()) return std::nullopt;
  return rows_[row];
}

bool TOPClient::Connect(const std::string& serverName, const std::string& hostName, std::string* error) {
  const std::string name = Trimmed(serverName);
  if (name.empty()) {
    if (error) *error = kProgIdMissing;
    return false;
  }
  if (Connected()) Disconnect();
  {
    std::lock_guard l(mu_);
    progId_ = name;
    rows_.clear();
  }
  const std::string url = platform::ResolveEndpoint(name, hostName, BridgeClientConfig(), error);
  if (url.empty()) return false;
  client_->disconnect();  // a connection the server ended is closed before the next
  const uint32_t rc = client_->connect(url, "OPCKorvel");
  if (rc != opcua::status::Good) {
    if (error) *error = "connect to " + url + " failed: " + StatusText(rc);
    return false;
  }
  {
    std::lock_guard l(mu_);
    connected_ = true;
    shutdownTold_ = false;
    shutdownReason_.clear();
  }
  Log("Connected: " + DateTimeText(std::chrono::system_clock::now()));
  if (OnConnectionChanged) OnConnectionChanged(true);

  std::vector<TExtItemRow> rows;
  const uint32_t browsed = BrowseAllItems(*client_, rows);
  if (browsed != opcua::status::Good) {
    if (error) *error = "browse of " + url + " failed: " + StatusText(browsed);
    Disconnect();  // a connection without its items would only look like one
    return false;
  }
  {
    std::lock_guard l(mu_);
    rows_ = std::move(rows);
  }
  ShowExtChannels(ChannelsTranslate);
  // The tree is built before the group: the first data change of every item (the only one of
  // an item that never changes) must find its channel.
  RebuildExtTree();
  if (CreateGroup0(error) != opcua::status::Good) {
    Disconnect();
    return false;
  }
  NoteTreeChanged();
  return true;
}

uint32_t TOPClient::CreateGroup0(std::string* error) {
  const auto fail = [&](const char* what, uint32_t rc) {
    if (error) *error = std::string(what) + " failed: " + StatusText(rc);
    return rc;
  };
  uint32_t subscription = 0;
  uint32_t rc = client_->createSubscription(
      kGroup0UpdateRateMs, [this](uint32_t handle, const opcua::DataValue& value) { DataChange(handle, value); },
      subscription);
  if (rc != opcua::status::Good) return fail("group creation", rc);
  const std::vector<TExtItemRow> rows = Rows();
  const auto request = [&](size_t first, size_t count, bool withStatus) {
    opcua::CreateMonitoredItemsRequest req;
    opcua::CreateMonitoredItemsResponse resp;
    req.subscriptionId = subscription;
    req.timestampsToReturn = opcua::TimestampsToReturn::Both;
    const auto add = [&req](const opcua::NodeId& node, uint32_t handle, double sampling) {
      opcua::MonitoredItemCreateRequest item;
      item.itemToMonitor.nodeId = node;
      item.itemToMonitor.attributeId = opcua::attribute::Value;
      item.monitoringMode = opcua::MonitoringMode::Reporting;
      item.requestedParameters.clientHandle = handle;
      item.requestedParameters.samplingInterval = sampling;
      item.requestedParameters.queueSize = 1;
      item.requestedParameters.discardOldest = true;
      req.itemsToCreate.push_back(std::move(item));
    };
    if (withStatus) {
      add(opcua::NodeId(0, opcua::ids::Server_ServerStatus_ShutdownReason), kReasonHandle, kStatusSamplingMs);
      add(opcua::NodeId(0, opcua::ids::Server_ServerStatus_State), kStateHandle, kStatusSamplingMs);
    }
    for (size_t r = first; r < first + count; ++r)
      add(rows[r].Node, static_cast<uint32_t>(r), kGroup0UpdateRateMs);
    return client_->call(req, resp);
  };
  // An item the server refuses stays in the list without values, as a DA group keeps it.
  for (size_t first = 0; first < rows.size() || first == 0; first += kItemsPerRequest) {
    const size_t count = std::min(kItemsPerRequest, rows.size() - first);
    rc = request(first, count, first == 0);
    if (rc != opcua::status::Good) return fail("adding the items", rc);
    if (rows.empty()) break;
  }
  return opcua::status::Good;
}

void TOPClient::RebuildExtTree() {
  const std::string progId = ProgId();
  const std::vector<TExtItemRow> rows = Rows();
  const bool checked = CheckNewChannels;
  const uint8_t state = checked ? 1 : 0;
  std::vector<std::weak_ptr<TreeNode>> nodes(rows.size());
  std::vector<std::shared_ptr<TChan>> channels;
  extTree_.RunOnOwner([&] {
    extTree_.Clear();
    auto net = std::make_shared<TNet>();
    net->StoreCheckState(state);
    TreeNode* root = extTree_.AddChild(nullptr);
    DressNode(root, net, progId, kImageNet, CheckKind::kThreeState);
    auto port = std::make_shared<TCOM>();
    port->StoreCheckState(state);
    TreeNode* portNode = extTree_.AddChild(root);
    DressNode(portNode, port, kExtInterfaceTitle, kImagePort, CheckKind::kThreeState);
    // Only instrument nodes are looked for: an item named like the root or "Интерфейс" must
    // not hang its channel at the wrong level.
    std::unordered_map<std::string, TreeNode*> devices;
    for (size_t r = 0; r < rows.size(); ++r) {
      const ExtItemIdParts parts = SplitExtItemId(rows[r].ItemId);
      TreeNode*& devNode = devices[parts.device];
      if (!devNode) {
        auto dev = std::make_shared<TDev>(port->PortLockName());
        dev->StoreCheckState(state);
        devNode = extTree_.AddChild(portNode);
        DressNode(devNode, dev, parts.device, kImageDevice, CheckKind::kThreeState);
      }
      const auto dev = devNode->DataAs<TDev>();
      auto chan = std::make_shared<TChan>(dev->PortLockName());
      chan->BindToInstrument(dev.get());
      chan->SetPeriod(1);
      chan->SetItemId(progId + "." + kExtInterfaceTitle + "." + rows[r].ItemId);
      chan->SetCheckState(state);
      TreeNode* chanNode = extTree_.AddChild(devNode);
      DressNode(chanNode, chan, parts.channel, kImageChannel, CheckKind::kTwoState);
      nodes[r] = chanNode->shared_from_this();
      channels.push_back(std::move(chan));
    }
  });
  std::vector<std::shared_ptr<TChan>> previous;
  {
    std::lock_guard l(mu_);
    rowNodes_ = std::move(nodes);
    previous = std::exchange(channels_, std::move(channels));
  }
  // The item server may still hold the previous channels until its tables are rebuilt: they
  // read as deleted, not as values that no longer follow anything.
  for (const auto& chan : previous) chan->MarkDeleted();
}

void TOPClient::DataChange(uint32_t handle, const opcua::DataValue& value) {
  if (handle == kReasonHandle || handle == kStateHandle) return ServerStatusChange(handle, value);
  const int quality = opcua::StatusToQuality(value.status.code);
  opcua::Variant text;
  const std::string valueText =
      opcua::ConvertVariant(value.value, opcua::BuiltinType::String, text) ? *text.get<opcua::String>()
      : value.value.isEmpty()                                              ? std::string()
                                                                           : opcua::toText(value.value);
  const opcua::DateTime stamp = value.sourceTimestamp.ticks   ? value.sourceTimestamp
                                : value.serverTimestamp.ticks ? value.serverTimestamp
                                                              : opcua::DateTime::now();
  std::shared_ptr<TreeNode> node;
  {
    std::lock_guard l(mu_);
    if (handle >= rows_.size()) return;
    TExtItemRow& row = rows_[handle];
    row.ValueText = valueText;
    row.QualityText = QualityText(quality);
    row.TimeText = TimeOfDayText(WallTimeOf(stamp));
    if (handle < rowNodes_.size()) node = rowNodes_[handle].lock();
  }
  if (OnRowChanged) OnRowChanged(handle);
  if (!node || !node->Attached()) return;
  const auto chan = node->DataAs<TChan>();
  if (!chan) return;
  if (node->CheckState() != 1) {
    node->SetValueText("");
    chan->SetQuality(kQualityOutOfService);
    return;
  }
  node->SetValueText(valueText);
  opcua::Variant number;
  if (opcua::ConvertVariant(value.value, opcua::BuiltinType::Double, number)) {
    chan->SetValue(*number.get<double>());
    chan->SetQuality(static_cast<int16_t>(quality));
  } else if (value.value.isEmpty() && quality != kQualityGood) {
    // A bad status without a value still tells that the value no longer holds.
    chan->SetQuality(static_cast<int16_t>(quality));
  }
  // Otherwise the value cannot be taken: value and quality stay as they were.
}

void TOPClient::ServerStatusChange(uint32_t handle, const opcua::DataValue& value) {
  if (handle == kReasonHandle) {
    const auto* reason = value.value.get<opcua::LocalizedText>();
    std::lock_guard l(mu_);
    shutdownReason_ = reason ? reason->text : "";
    return;
  }
  const int32_t* state = value.value.get<int32_t>();
  if (!state || *state != static_cast<int32_t>(opcua::ServerState::Shutdown)) return;
  std::string reason;
  {
    std::lock_guard l(mu_);
    reason = shutdownReason_;
  }
  // A server that gives no reason is still heard.
  ShutdownNotice(reason.empty() ? "Shutdown" : reason);
}

void TOPClient::ShutdownNotice(const std::string& reason) {
  {
    std::lock_guard l(mu_);
    if (shutdownTold_ || !connected_ || ending_) return;
    shutdownTold_ = true;
  }
  Log("Server shutdown req: " + reason);
}

void TOPClient::Disconnect() {
  client_->disconnect();
  Ended();
  ShowExtChannels(false);
}

void TOPClient::Ended() {
  std::vector<std::shared_ptr<TChan>> channels;
  {
    std::lock_guard l(mu_);
    if (!connected_ || ending_) return;
    ending_ = true;
    channels = channels_;
  }
  // Whoever sees the connection gone must also see its consequences: the qualities fall and the
  // line is logged before Connected() turns false.
  for (const auto& chan : channels) chan->SetQuality(kQualityNotConnected);
  Log("Disconnected: " + DateTimeText(std::chrono::system_clock::now()));
  {
    std::lock_guard l(mu_);
    connected_ = false;
    ending_ = false;
  }
  if (OnConnectionChanged) OnConnectionChanged(false);
}

void TOPClient::ChannelsTranslateChanged(bool on) {
  ChannelsTranslate = on;
  // Ticked while not connected: nothing to show yet.
  if (!on || Connected()) ShowExtChannels(on);
}

void TOPClient::ShowExtChannels(bool shown) {
  if (OnShowExtChannels) OnShowExtChannels(shown && Connected());
}

}  // namespace korvel
