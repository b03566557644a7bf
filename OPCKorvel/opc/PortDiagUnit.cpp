/*
 * Publishes each serial port's diagnostics as OPC variables under one folder of the
 * port-diagnostic namespace. Publish collects the TCOM ports from the tree's first level and
 * replaces the shared directory's port map under its lock. It then posts node creation to the
 * server for ports not shown before, adding the root folder once. Every variable reads through the
 * directory at read time, so a port missing from the latest Publish reads BadOutOfService; created
 * nodes are never removed.
 */
#include "PortDiagUnit.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "network/com_u.h"
#include "opcua/item_server.h"
#include "opcua/node_ids.h"
#include "opcua/status_codes.h"

namespace korvel {

namespace {

using opcua::DataValue;
using opcua::NodeId;
using opcua::Variant;

constexpr uint32_t kDataTypeUInt32 = 7;

NodeId Id(const std::string& text) { return NodeId(TPortDiagNamespace::kIndex, text); }

DataValue Good(Variant v) {
  DataValue dv;
  dv.value = std::move(v);
  // The timestamp is the moment of the read, not of the measurement.
  dv.sourceTimestamp = opcua::DateTime::now();
  return dv;
}

// Counts above UINT32_MAX read as 4294967295 rather than wrapping.
uint32_t Clamped(uint64_t n) { return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX)); }

struct Field {
  std::string name;
  uint32_t dataType;
  std::function<Variant(const PortDiagSnapshot&)> value;
};

// Builds one UInt32 variable per entry of kPortCounters, then the last result code, its text and
// the last pass time, in that order.
std::vector<Field> Fields() {
  std::vector<Field> fields;
  for (const PortCounter& c : kPortCounters) {
    const auto member = c.field;
    fields.push_back({c.name, kDataTypeUInt32,
                      [member](const PortDiagSnapshot& s) { return Variant::of(Clamped(s.*member)); }});
  }
  fields.push_back({"LastResult", opcua::kDataTypeInt32,
                    [](const PortDiagSnapshot& s) { return Variant::of(s.lastResult); }});
  fields.push_back({"LastResultText", opcua::kDataTypeString,
                    [](const PortDiagSnapshot& s) { return Variant::of(opcua::String(LastResultText(s))); }});
  fields.push_back({"LastPassMs", opcua::kDataTypeDouble,
                    [](const PortDiagSnapshot& s) { return Variant::of(s.lastPassMs); }});
  return fields;
}

}  // namespace

void TPortDiagNamespace::Publish(const NetTree& tree, opcua::Server& server) {
  std::map<std::string, std::shared_ptr<const TPortDiag>> ports;
  for (const auto& node : tree.NodesOfLevel(1)) {
    // With two ports of the same name, the first one in the tree is kept.
    if (auto port = node->DataAs<TCOM>()) ports.try_emplace(port->PortName(), port->Diagnostics());
  }
  std::vector<std::string> fresh;
  bool addRoot = false;
  {
    std::lock_guard l(dir_->mu);
    for (const auto& [name, diag] : ports) {
      // shown only grows, so a port that disappears and comes back is not added to the server
      // twice.
      if (dir_->shown.insert(name).second) fresh.push_back(name);
    }
    dir_->ports = std::move(ports);
    addRoot = !dir_->rootAdded;
    dir_->rootAdded = true;
  }
  // With no new port and the root already added, the server is left as it is; the map update above
  // alone decides what the existing variables read.
  if (fresh.empty() && !addRoot) return;
  server.post([&server, dir = dir_, fresh, addRoot] {
    const NodeId root = Id(kFolder);
    if (addRoot) server.addFolder(root, kFolder, NodeId(0, opcua::ids::ObjectsFolder));
    for (const std::string& port : fresh) {
      server.addFolder(Id(port), port, root);
      for (const Field& f : Fields()) {
        server.addVariable(Id(port + "." + f.name), f.name, Id(port), NodeId(0, f.dataType),
                           [dir, port, value = f.value]() -> DataValue {
                             std::shared_ptr<const TPortDiag> diag;
                             {
                               // Only the pointer copy happens under the lock; the snapshot is
                               // taken after it is released.
                               std::lock_guard l(dir->mu);
                               const auto it = dir->ports.find(port);
                               if (it != dir->ports.end()) diag = it->second;
                             }
                             if (!diag) {
                               DataValue gone;
                               gone.status = opcua::StatusCode{opcua::status::BadOutOfService};
                               return gone;
                             }
                             return Good(value(diag->Snapshot()));
                           });
      }
    }
  });
}

}  // namespace korvel
