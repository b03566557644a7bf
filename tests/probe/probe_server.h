// Our OPC UA server in-process with a small item server for opcprobe's tests:
//   Probe.Value    Double, read-only, set by the test with its status (SetValue)
//   Probe.Setpoint Double, Probe.Count Int32, Probe.Flag Boolean, Probe.Text String: writable
// in the branch "Probe", and "Probe.Sub.Deep" (Double) one branch further down.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "opcua/server.h"
#include "opcua/status_codes.h"

namespace probe_test {

// Serves six fixed items by string NodeId in namespace 1. A handle is the item's position in the
// sorted map. The test thread changes values while the server samples them, so every access to
// values_ takes m_.
class ProbeItems : public opcua::AppNamespace {
 public:
  ProbeItems() {
    // Each Entry is value, access, data type. The data type number is the id of a namespace-0
    // NodeId, reported by DataType and the browse tree.
    values_["Probe.Value"] = {opcua::Variant::of<double>(1.0), kRead, 11};
    values_["Probe.Setpoint"] = {opcua::Variant::of<double>(0.5), kReadWrite, 11};
    values_["Probe.Count"] = {opcua::Variant::of<int32_t>(0), kReadWrite, 6};
    values_["Probe.Flag"] = {opcua::Variant::of<bool>(false), kReadWrite, 1};
    values_["Probe.Text"] = {opcua::Variant::of<opcua::String>("text"), kReadWrite, 12};
    values_["Probe.Sub.Deep"] = {opcua::Variant::of<double>(2.0), kRead, 11};
  }

  // From the test's thread; the server samples it at the next tick.
  void SetValue(const std::string& id, opcua::Variant v, uint32_t status = opcua::status::Good) {
    std::lock_guard<std::mutex> lock(m_);
    values_[id].value = std::move(v);
    values_[id].status = status;
  }
  opcua::Variant Value(const std::string& id) {
    std::lock_guard<std::mutex> lock(m_);
    return values_[id].value;
  }

  // Only namespace-1 string ids are known. In sorted key order, Probe.Count gets handle 0 and
  // Probe.Value gets handle 5.
  uint32_t ResolveNodeId(const opcua::NodeId& id, opcua::ItemHandle& h, uint8_t& access) override {
    std::lock_guard<std::mutex> lock(m_);
    if (id.ns != 1 || id.type != opcua::NodeId::Type::String) return opcua::status::BadNodeIdUnknown;
    auto it = values_.find(id.text);
    if (it == values_.end()) return opcua::status::BadNodeIdUnknown;
    h = static_cast<opcua::ItemHandle>(std::distance(values_.begin(), it));
    access = it->second.access;
    return opcua::status::Good;
  }
  // When the status is bad, the value is left out, so the client receives only the status. The
  // source timestamp is the time of the read.
  opcua::DataValue Read(opcua::ItemHandle h) override {
    std::lock_guard<std::mutex> lock(m_);
    const Entry& e = std::next(values_.begin(), static_cast<long>(h))->second;
    opcua::DataValue dv;
    dv.status.code = e.status;
    if (!dv.status.isBad()) dv.value = e.value;
    dv.sourceTimestamp = opcua::DateTime::now();
    return dv;
  }
  opcua::NodeId DataType(opcua::ItemHandle h) override {
    std::lock_guard<std::mutex> lock(m_);
    return opcua::NodeId(0, std::next(values_.begin(), static_cast<long>(h))->second.dataType);
  }
  // A type mismatch leaves the stored value unchanged. A matching type replaces it and returns
  // Good.
  uint32_t Write(opcua::ItemHandle h, const opcua::Variant& v) override {
    std::lock_guard<std::mutex> lock(m_);
    Entry& e = std::next(values_.begin(), static_cast<long>(h))->second;
    if (v.type() != e.value.type()) return opcua::status::BadTypeMismatch;  // as a strict server does
    e.value = v;
    return opcua::status::Good;
  }
  // The Probe folder hangs under NodeId(0, 85), and Sub hangs under Probe. Each leaf is named by
  // the text after its id's last dot. Ids starting with "Probe.Sub." go under Sub.
  void FillBrowseTree(opcua::BrowseTreeBuilder& tree) override {
    const opcua::NodeId probe(1, "Probe"), sub(1, "Probe.Sub");
    tree.addFolder(probe, "Probe", opcua::NodeId(0, 85));
    tree.addFolder(sub, "Sub", probe);
    std::lock_guard<std::mutex> lock(m_);
    for (const auto& [id, e] : values_) {
      const bool deep = id.rfind("Probe.Sub.", 0) == 0;
      tree.addItem(opcua::NodeId(1, id), id.substr(id.rfind('.') + 1), deep ? sub : probe,
                   opcua::NodeId(0, e.dataType), e.access);
    }
  }

 private:
  static constexpr uint8_t kRead = opcua::kAccessRead, kReadWrite = opcua::kAccessRead | opcua::kAccessWrite;
  struct Entry {
    opcua::Variant value;
    uint8_t access = kRead;
    uint32_t dataType = 11;
    uint32_t status = opcua::status::Good;
  };
  std::mutex m_;
  std::map<std::string, Entry> values_;  // never grows after start: handles are positions
};

// The server on a free loopback port.
struct ProbeServer {
  ProbeItems items;
  std::unique_ptr<opcua::Server> server;
  std::string url;

  // Port 0 lets the server pick a free port. The URL is built from the port actually bound. If
  // start fails, false is returned and url stays empty.
  bool Start() {
    opcua::ServerConfig c;
    c.bindAddress = "127.0.0.1";
    c.port = 0;
    c.hostName = "127.0.0.1";
    c.applicationName = "ProbeTestServer";
    c.manufacturerName = "probe tests";
    server = std::make_unique<opcua::Server>(c);
    // items is declared before server, so it is destroyed after server and outlives every call the
    // server makes into it.
    server->setAppNamespace(&items);
    if (server->start() != opcua::status::Good) return false;
    url = "opc.tcp://127.0.0.1:" + std::to_string(server->port());
    return true;
  }
};

}  // namespace probe_test
