// What an application gives the server for its own namespace (namespace 1): items resolved on
// demand, read and written through handles, a browsable tree filled once, and life events.
//
// Threading: every callback runs on the server's I/O thread, one at a time and never while
// another callback of this interface runs, so an implementation needs no lock among its own
// callbacks. A callback must not block for long: it holds up every client of the server.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "opcua/generated_types.h"

namespace opcua {

using ItemHandle = uint64_t;

// AccessLevel bits.
inline constexpr uint8_t kAccessRead = 0x01;
inline constexpr uint8_t kAccessWrite = 0x02;

// Builds the browsable tree inside FillBrowseTree. Parents are folders already added, or the
// Objects folder (NodeId(0, 85)). Within a branch the names are kept sorted and compared without
// regard to letter case (Latin and Cyrillic). Results are status codes: BadNodeIdExists,
// BadBrowseNameDuplicated (the name is in the branch already), BadParentNodeIdInvalid.
class BrowseTreeBuilder {
public:
    virtual ~BrowseTreeBuilder() = default;
    virtual uint32_t addFolder(const NodeId& id, const std::string& name, const NodeId& parent) = 0;
    // A variable whose value the server reads and writes through the application.
    virtual uint32_t addItem(const NodeId& id, const std::string& name, const NodeId& parent,
                             const NodeId& dataType, uint8_t accessLevel) = 0;
};

struct SessionInfo {
    uint32_t sessionId = 0;
    std::string sessionName;
    std::string userName;  // empty when anonymous
};

// What the server can tell of one client's session, subscription or monitored item.
struct SessionDetails {
    std::string name;
    DateTime lastDataSent;  // the last Publish that carried values; unset: none yet
    ServerState state = ServerState::Running;  // what the session reads as ServerStatus.State
};
struct SubscriptionDetails {
    double publishingIntervalMs = 0;  // as revised
    bool publishingEnabled = true;
    size_t itemCount = 0;
};
struct MonitoredItemDetails {
    NodeId node;
    uint32_t clientHandle = 0;
    MonitoringMode mode = MonitoringMode::Reporting;
    NodeId dataType;          // of the item's value
    uint8_t accessLevel = 0;  // kAccess... bits
    DateTime lastSent;        // the last Publish that carried its value; unset: none yet
};

// The server seen from its application, from any thread: the questions are answered on the
// I/O thread while the asker waits. Ask only while the server object lives (from the thread
// that ends it). Empty answers: no such object, or the server is not running.
class AppHost {
public:
    virtual std::optional<SessionDetails> sessionDetails(uint32_t sessionId) = 0;
    virtual std::optional<SubscriptionDetails> subscriptionDetails(uint32_t sessionId, uint32_t subscriptionId) = 0;
    virtual std::optional<MonitoredItemDetails> monitoredItemDetails(uint32_t sessionId, uint32_t subscriptionId,
                                                                     uint32_t monitoredItemId) = 0;
    // Announces Shutdown with `reason` (ServerStatus and every subscription), closes every
    // session and connection, and goes on serving clients that come afterwards. False when the
    // server is not running.
    virtual bool disconnectClients(const std::string& reason) = 0;

protected:
    virtual ~AppHost() = default;
};

class AppNamespace {
public:
    virtual ~AppNamespace() = default;

    // Set by the server that serves this namespace, cleared when it ends; null without one.
    void setHost(AppHost* host) { host_.store(host); }
    AppHost* host() const { return host_.load(); }

    // A NodeId of namespace 1 that a client names (Read, Write, monitored item, RegisterNodes):
    // Good with the handle and access level, or a Bad status (BadNodeIdUnknown).
    virtual uint32_t ResolveNodeId(const NodeId& id, ItemHandle& handle, uint8_t& accessLevel) = 0;
    // The value, its status and source time stamp. Sampling of monitored items calls it too.
    // A value is null or of the item's DataType; a Bad status comes with a null value.
    virtual DataValue Read(ItemHandle handle) = 0;
    // The DataType every value Read gives in the current state satisfies: clients import it as
    // the tag's type, so it must not depend on which value or which service came first.
    virtual NodeId DataType(ItemHandle handle) = 0;
    // Called only for items resolved with write access that the session may write (see
    // UserAccessLevel); the result goes back to the client.
    virtual uint32_t Write(ItemHandle handle, const Variant& value) = 0;
    // What `session` may do with a resolved item, within its `accessLevel`: the item's
    // UserAccessLevel. A write the session may not make is refused with BadUserAccessDenied
    // without calling Write, and WriteRefused hears of it. By default every session may do what
    // the item allows.
    virtual uint8_t UserAccessLevel(const SessionInfo& /*session*/, ItemHandle, uint8_t accessLevel) {
        return accessLevel;
    }
    virtual void WriteRefused(const SessionInfo& /*session*/, ItemHandle, const NodeId& /*node*/) {}
    // Called once, at the first Browse of any client.
    virtual void FillBrowseTree(BrowseTreeBuilder& tree) = 0;

    virtual void SessionActivated(const SessionInfo&) {}
    virtual void SessionClosed(const SessionInfo&) {}  // closed, timed out or dropped
    virtual void SubscriptionCreated(const SessionInfo&, uint32_t /*subscriptionId*/,
                                     double /*publishingInterval*/) {}
    virtual void SubscriptionDeleted(const SessionInfo&, uint32_t /*subscriptionId*/) {}
    virtual void MonitoredItemAdded(const SessionInfo&, uint32_t /*subscriptionId*/,
                                    uint32_t /*monitoredItemId*/, const NodeId&) {}
    virtual void MonitoredItemRemoved(const SessionInfo&, uint32_t /*subscriptionId*/,
                                      uint32_t /*monitoredItemId*/, const NodeId&) {}
    // The items that one CreateMonitoredItems or DeleteMonitoredItems request added or removed
    // (monitored item ID, node), together; by default the per-item calls above, in order.
    using MonitoredItemList = std::vector<std::pair<uint32_t, NodeId>>;
    virtual void MonitoredItemsAdded(const SessionInfo& s, uint32_t subscriptionId, const MonitoredItemList& items) {
        for (const auto& [id, node] : items) MonitoredItemAdded(s, subscriptionId, id, node);
    }
    virtual void MonitoredItemsRemoved(const SessionInfo& s, uint32_t subscriptionId, const MonitoredItemList& items) {
        for (const auto& [id, node] : items) MonitoredItemRemoved(s, subscriptionId, id, node);
    }

private:
    std::atomic<AppHost*> host_{nullptr};
};

}  // namespace opcua
