// The item-server framework: an application names its items by text IDs, resolves them to
// handles, reads and writes them with DA-style quality words, and hears of clients, groups
// and items. The framework maps all of it onto the server's namespace 1 (NodeId ns=1;s=<ID>).
//
// Threading: every method runs on the server's I/O thread (see AppNamespace), one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "opcua/app_namespace.h"
#include "opcua/types.h"

namespace opcua {

// Built-in DataType NodeIds of namespace 0.
inline constexpr uint32_t kDataTypeBoolean = 1, kDataTypeInt32 = 6, kDataTypeDouble = 11,
                          kDataTypeString = 12, kDataTypeBaseData = 24;

// A DA quality word as a StatusCode: 0xC0 Good, 0x1C BadOutOfService, 0x10 BadSensorFailure,
// 0x0C BadDeviceFailure, 0x08 BadNotConnected; other words by their major bits. The limit
// bits (low two) are kept.
uint32_t QualityToStatus(int quality);

// The DA quality word of a StatusCode, by the COM interop mapping (QualityToStatus in reverse):
// Good 0xC0, GoodLocalOverride 0xD8; Uncertain 0x40 and its sub-codes LastUsableValue 0x44,
// SensorNotAccurate 0x50, EngineeringUnitsExceeded 0x54, SubNormal 0x58; Bad 0x00 and
// ConfigurationError 0x04, NotConnected 0x08, DeviceFailure 0x0C, SensorFailure 0x10,
// NoCommunication 0x18, OutOfService 0x1C, WaitingForInitialData 0x20. Other sub-codes give
// their severity's plain word. Limit bits (valid with InfoType DataValue) become the low two.
int StatusToQuality(uint32_t status);

// The item ID a node stands for: the text of a string NodeId, else the NodeId's text form.
std::string ItemIdOf(const NodeId& id);

// DataType NodeId of a value's built-in type (BaseDataType for a null value).
NodeId DataTypeOf(const Variant& value);

// A value of `value` in the built-in type `type`; false when it cannot be converted.
bool ConvertVariant(const Variant& value, BuiltinType type, Variant& out);

struct ItemValue {
    Variant value;     // null: no value
    int quality = 0;   // DA quality word
    DateTime time;     // when the value was measured; unset: the time of the read
};

struct ItemIdEntry {
    std::string itemId;  // branches separated by "."
    uint8_t rights = kAccessRead;
    uint32_t dataType = kDataTypeString;
};

class TOpcItemServer : public AppNamespace {
public:
    // An ID to a handle and its rights; false: unknown (BadNodeIdUnknown).
    virtual bool ResolveItemId(const std::string& itemId, ItemHandle& handle, uint8_t& rights) = 0;
    // The IDs of the browsable address space, in the order they are added.
    virtual void EnumerateItemIds(std::vector<ItemIdEntry>& items) = 0;
    // The value in the item's declared type (ItemDataType), or null.
    virtual ItemValue ReadItem(ItemHandle handle) = 0;
    // The item's DataType (kDataType...) in the current mode; it is also its canonical type,
    // the one writes are converted to.
    virtual uint32_t ItemDataType(ItemHandle handle) = 0;
    // `value` is already in the item's canonical type. The write's status (Good, or why the
    // item refused it).
    virtual uint32_t WriteItem(ItemHandle handle, const Variant& value) = 0;
    // Filling the browse tree stopped at `itemId` with `status`; the items before it stay.
    virtual void BrowseFillStopped(const std::string& /*itemId*/, uint32_t /*status*/) {}

    // Life events, in the order they happened. A client is a session, a group a subscription,
    // an item a monitored item.
    virtual void ClientAttached(uint32_t /*client*/) {}
    virtual void ClientDetached(uint32_t /*client*/) {}
    virtual void ClientNamed(uint32_t /*client*/, const std::string& /*name*/) {}
    virtual void GroupCreated(uint32_t /*client*/, uint32_t /*group*/, const std::string& /*name*/,
                              double /*updateRateMs*/) {}
    virtual void GroupDeleted(uint32_t /*client*/, uint32_t /*group*/, const std::string& /*name*/) {}
    virtual void ItemCreated(uint32_t /*client*/, uint32_t /*group*/, uint32_t /*item*/,
                             const std::string& /*itemId*/) {}
    virtual void ItemDeleted(uint32_t /*client*/, uint32_t /*group*/, uint32_t /*item*/,
                             const std::string& /*itemId*/) {}
    // After the item events of one request, and for the items that go with their group (before
    // GroupDeleted; no ItemDeleted for those): how many. `soleItemId` is the item's ID when a
    // request made or removed just one, else empty.
    virtual void ItemsCreated(uint32_t /*client*/, uint32_t /*group*/, size_t /*count*/,
                              const std::string& /*soleItemId*/) {}
    virtual void ItemsDeleted(uint32_t /*client*/, uint32_t /*group*/, size_t /*count*/,
                              const std::string& /*soleItemId*/) {}

    // Whether a session without a user (anonymous) may write items, that is send commands. The
    // application allows it while it knows no users or its settings ask so. Any thread.
    std::atomic<bool> AnonymousWrites{true};

    // A group's name: a subscription has none of its own, so its ID stands for it.
    static std::string GroupName(uint32_t subscriptionId) { return std::to_string(subscriptionId); }

    // The status of the last browse-tree filling (Good, or the error that stopped it).
    uint32_t LastFillStatus() const { return lastFillStatus_; }

    // AppNamespace.
    uint32_t ResolveNodeId(const NodeId& id, ItemHandle& handle, uint8_t& accessLevel) override;
    DataValue Read(ItemHandle handle) override;
    NodeId DataType(ItemHandle handle) override;
    uint32_t Write(ItemHandle handle, const Variant& value) override;
    uint8_t UserAccessLevel(const SessionInfo& s, ItemHandle handle, uint8_t accessLevel) override;
    void FillBrowseTree(BrowseTreeBuilder& tree) override;
    void SessionActivated(const SessionInfo& s) override;
    void SessionClosed(const SessionInfo& s) override;
    void SubscriptionCreated(const SessionInfo& s, uint32_t id, double interval) override;
    void SubscriptionDeleted(const SessionInfo& s, uint32_t id) override;
    void MonitoredItemsAdded(const SessionInfo& s, uint32_t sub, const MonitoredItemList& items) override;
    void MonitoredItemsRemoved(const SessionInfo& s, uint32_t sub, const MonitoredItemList& items) override;

private:
    std::map<uint32_t, std::string> clientNames_;  // sessions already reported
    std::map<std::pair<uint32_t, uint32_t>, size_t> itemCounts_;  // (session, subscription) -> items
    uint32_t lastFillStatus_ = 0;
};

}  // namespace opcua
