/*
 * Bridges an item server's items to OPC UA nodes. Each item ID becomes a string node in namespace
 * 1, and FillBrowseTree turns its dotted prefixes into folders under the objects node. Reads and
 * writes go through ReadItem and WriteItem: the item's quality is mapped to and from status codes,
 * and values are converted to, or checked against, the type ItemDataType reports. Session,
 * subscription and monitored-item events are passed on as client, group and item notifications.
 * clientNames_ and itemCounts_ record which sessions are known and how many items each
 * subscription holds, so closing and deletion report only what was announced.
 */
#include "opcua/item_server.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

#include "opcua/status_codes.h"

namespace opcua {

// Maps a quality byte to a status code: the top six bits choose the code and the low two bits
// become limit bits 8–9. Example: 0xC1 gives q 0xC0, code 0 and limitBits 0x100, so the result is
// 0x500.
uint32_t QualityToStatus(int quality) {
    // Limit bits are only valid with the InfoType "DataValue" (0x400) set beside them.
    const uint32_t limitBits = static_cast<uint32_t>(quality & 0x03) << 8;
    const uint32_t limit = limitBits ? limitBits | 0x400u : 0u;
    const int q = quality & 0xFC;
    uint32_t code;
    switch (q) {
        case 0xC0: code = 0; break;
        case 0x1C: code = status::BadOutOfService; break;
        case 0x10: code = status::BadSensorFailure; break;
        case 0x0C: code = status::BadDeviceFailure; break;
        case 0x08: code = status::BadNotConnected; break;
        default:
            // Bit patterns without a case fall back on their top two bits: 0xC0 gives Good, 0x40
            // gives Uncertain, and anything else gives Bad. For example, 0x54 gives 0x40000000.
            code = (q & 0xC0) == 0xC0 ? 0u : (q & 0xC0) == 0x40 ? 0x40000000u : 0x80000000u;
    }
    return code | limit;
}

// Inverse of QualityToStatus. Only the top 16 bits pick the quality, so the sub-code bits below
// them do not matter. Unlisted codes fall back on the severity bits 31 and 30.
int StatusToQuality(uint32_t code) {
    int quality;
    switch (code & 0xFFFF0000u) {
        case status::Good: quality = 0xC0; break;
        case status::GoodLocalOverride: quality = 0xD8; break;
        case status::UncertainLastUsableValue:
        case status::UncertainNoCommunicationLastUsableValue: quality = 0x44; break;
        case status::UncertainSensorNotAccurate: quality = 0x50; break;
        case status::UncertainEngineeringUnitsExceeded: quality = 0x54; break;
        case status::UncertainSubNormal: quality = 0x58; break;
        case status::BadConfigurationError: quality = 0x04; break;
        case status::BadNotConnected: quality = 0x08; break;
        case status::BadDeviceFailure: quality = 0x0C; break;
        case status::BadSensorFailure: quality = 0x10; break;
        case status::BadNoCommunication: quality = 0x18; break;
        case status::BadOutOfService: quality = 0x1C; break;
        case status::BadWaitingForInitialData: quality = 0x20; break;
        default: quality = (code & 0x80000000u) ? 0x00 : (code & 0x40000000u) ? 0x40 : 0xC0;
    }
    // Limit bits come back only when bits 10–11 equal the 0x400 that QualityToStatus sets. For
    // example, 0x500 yields 0xC0 | 1 = 0xC1.
    if ((code & 0x0C00u) == 0x0400u) quality |= static_cast<int>((code >> 8) & 0x03u);
    return quality;
}

// An empty variant has no built-in type, so it reports BaseData. Any other variant uses its type
// enum value as the numeric id in namespace 0.
NodeId DataTypeOf(const Variant& value) {
    if (value.isEmpty()) return NodeId(0, kDataTypeBaseData);
    return NodeId(0, static_cast<uint32_t>(value.type()));  // built-in ids equal their type ids
}

namespace {

// Prints up to 15 significant digits in the shortest form, so 2.5 gives "2.5" and 1e20 gives
// "1e+20".
std::string NumberText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The scalar as a double, when it is a number or a Boolean.
bool AsNumber(const Variant& v, double& out) {
    // Booleans and arithmetic types convert directly. A String counts only when its whole text
    // parses as a double, so "12" gives 12 but "12 V" fails.
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                out = x ? -1 : 0;  // DA truth is -1
                return true;
            } else if constexpr (std::is_arithmetic_v<T>) {
                out = static_cast<double>(x);
                return true;
            } else if constexpr (std::is_same_v<T, String>) {
                const char* b = x.data();
                const char* e = b + x.size();
                auto r = std::from_chars(b, e, out);
                return r.ec == std::errc() && r.ptr == e;
            } else {
                return false;
            }
        },
        v.scalar);
}

}  // namespace

// Converts a scalar to the requested built-in type, and arrays always fail. A value of the same
// type is copied. String accepts Booleans as "True"/"False" and numbers through NumberText.
// Boolean, Double, Float and Int32 are reached through a finite double, and every other target
// fails.
bool ConvertVariant(const Variant& value, BuiltinType type, Variant& out) {
    if (value.isArray) return false;
    if (value.type() == type) {
        out = value;
        return true;
    }
    if (type == BuiltinType::String) {
        // Booleans are tested before AsNumber, which would give -1 and turn true into "-1".
        if (const bool* b = value.get<bool>()) {
            out = Variant::of<String>(*b ? "True" : "False");
            return true;
        }
        double d;
        if (!AsNumber(value, d)) return false;
        out = Variant::of<String>(NumberText(d));
        return true;
    }
    double d;
    // NaN and infinities are refused for every numeric target, Double included.
    if (!AsNumber(value, d) || !std::isfinite(d)) return false;
    switch (type) {
        // Any nonzero number, including the -1 AsNumber gives for true, becomes true.
        case BuiltinType::Boolean: out = Variant::of<bool>(d != 0); return true;
        case BuiltinType::Double: out = Variant::of<double>(d); return true;
        case BuiltinType::Float: out = Variant::of<float>(static_cast<float>(d)); return true;
        case BuiltinType::Int32:
            // Int32 takes only whole values in range: 3.0 becomes 3, while 3.5 and 3e9 fail.
            if (d != std::trunc(d) || d < INT32_MIN || d > INT32_MAX) return false;
            out = Variant::of<int32_t>(static_cast<int32_t>(d));
            return true;
        default: return false;
    }
}

// Only namespace-1 string NodeIds name items. Their text goes to ResolveItemId, which also
// supplies the access level.
uint32_t TOpcItemServer::ResolveNodeId(const NodeId& id, ItemHandle& handle,
                                       uint8_t& accessLevel) {
    if (id.ns != 1 || id.type != NodeId::Type::String) return status::BadNodeIdUnknown;
    if (!ResolveItemId(id.text, handle, accessLevel)) return status::BadNodeIdUnknown;
    return status::Good;
}

NodeId TOpcItemServer::DataType(ItemHandle handle) { return NodeId(0, ItemDataType(handle)); }

// The status comes from the quality even when the value is withheld. A withheld value turns a Good
// or Uncertain status into BadTypeMismatch, while a Bad status is kept.
DataValue TOpcItemServer::Read(ItemHandle handle) {
    ItemValue v = ReadItem(handle);
    DataValue dv;
    dv.status.code = QualityToStatus(v.quality);
    // The mode may switch between the two calls; a value that no longer fits the type the
    // client was told is withheld rather than sent under the wrong type.
    const uint32_t declared = ItemDataType(handle);
    if (v.value.isEmpty() || declared == kDataTypeBaseData || DataTypeOf(v.value) == NodeId(0, declared))
        dv.value = std::move(v.value);
    else if (!dv.status.isBad())
        dv.status.code = status::BadTypeMismatch;
    // A zero tick count means the item gave no time, so the server's current time is sent instead.
    dv.sourceTimestamp = v.time.ticks ? v.time : DateTime::now();
    return dv;
}

// Unless the item is declared BaseData, the value is first converted to the declared type, which
// relies on data type ids equalling BuiltinType values. A value that cannot be converted never
// reaches WriteItem.
uint32_t TOpcItemServer::Write(ItemHandle handle, const Variant& value) {
    const uint32_t declared = ItemDataType(handle);
    Variant converted = value;
    if (declared != kDataTypeBaseData &&
        !ConvertVariant(value, static_cast<BuiltinType>(declared), converted))
        return status::BadTypeMismatch;
    return WriteItem(handle, converted);
}

// Builds the tree from dotted item IDs. For example, "Plant.Line1.Temp" makes folder "Plant" under
// objects, then folder "Plant.Line1" named "Line1" under it, then item "Plant.Line1.Temp" named
// "Temp". The folders set makes each prefix only once across all items.
void TOpcItemServer::FillBrowseTree(BrowseTreeBuilder& tree) {
    std::vector<ItemIdEntry> items;
    EnumerateItemIds(items);
    std::set<std::string> folders;
    const NodeId objects(0, 85);
    // Resetting here keeps an earlier failure from outliving a later complete fill.
    lastFillStatus_ = status::Good;
    for (const ItemIdEntry& item : items) {
        NodeId parent = objects;
        size_t start = 0;
        for (size_t dot; (dot = item.itemId.find('.', start)) != std::string::npos; start = dot + 1) {
            const std::string path = item.itemId.substr(0, dot);
            const NodeId folder(1, path);
            // A prefix already made is not added again, but it still becomes the parent of the
            // next segment.
            if (folders.insert(path).second) {
                const uint32_t rc = tree.addFolder(folder, item.itemId.substr(start, dot - start), parent);
                if (rc != status::Good) {
                    lastFillStatus_ = rc;
                    BrowseFillStopped(item.itemId, rc);
                    return;
                }
            }
            parent = folder;
        }
        // The item's browse name is the text after its last dot, or the whole ID when it has no
        // dot.
        const uint32_t rc = tree.addItem(NodeId(1, item.itemId), item.itemId.substr(start), parent,
                                         NodeId(0, item.dataType), item.rights);
        if (rc != status::Good) {  // the IDs added so far stay
            lastFillStatus_ = rc;
            BrowseFillStopped(item.itemId, rc);
            return;
        }
    }
}

// Sessions with an empty user name lose the write bit unless AnonymousWrites is set. The item
// handle is not consulted.
uint8_t TOpcItemServer::UserAccessLevel(const SessionInfo& s, ItemHandle, uint8_t accessLevel) {
    if (s.userName.empty() && !AnonymousWrites.load()) return accessLevel & static_cast<uint8_t>(~kAccessWrite);
    return accessLevel;
}

// ClientAttached and ClientNamed fire only the first time a session ID is seen. The recorded name
// lets SessionClosed know it must report the detach.
void TOpcItemServer::SessionActivated(const SessionInfo& s) {
    if (clientNames_.count(s.sessionId)) return;  // re-activation of a known client
    clientNames_[s.sessionId] = s.sessionName;
    ClientAttached(s.sessionId);
    if (!s.sessionName.empty()) ClientNamed(s.sessionId, s.sessionName);
}

void TOpcItemServer::SessionClosed(const SessionInfo& s) {
    // Only sessions recorded by SessionActivated report ClientDetached, and each does so once.
    if (clientNames_.erase(s.sessionId)) ClientDetached(s.sessionId);
}

void TOpcItemServer::SubscriptionCreated(const SessionInfo& s, uint32_t id, double interval) {
    GroupCreated(s.sessionId, id, GroupName(id), interval);
}

// Items still counted for the subscription are reported as one ItemsDeleted with no item ID,
// before the group is reported deleted. Erasing the entry lets a reused id start at zero.
void TOpcItemServer::SubscriptionDeleted(const SessionInfo& s, uint32_t id) {
    const auto items = itemCounts_.find({s.sessionId, id});
    if (items != itemCounts_.end()) {
        const size_t count = items->second;
        itemCounts_.erase(items);
        if (count > 0) ItemsDeleted(s.sessionId, id, count, "");
    }
    GroupDeleted(s.sessionId, id, GroupName(id));
}

// Non-string NodeIds are reported in their text form.
std::string ItemIdOf(const NodeId& id) { return id.type == NodeId::Type::String ? id.text : id.toString(); }

// Each item is announced, then the batch. The batch carries an item ID only when it holds exactly
// one item.
void TOpcItemServer::MonitoredItemsAdded(const SessionInfo& s, uint32_t sub, const MonitoredItemList& items) {
    if (items.empty()) return;
    for (const auto& [item, node] : items) ItemCreated(s.sessionId, sub, item, ItemIdOf(node));
    itemCounts_[{s.sessionId, sub}] += items.size();
    ItemsCreated(s.sessionId, sub, items.size(), items.size() == 1 ? ItemIdOf(items[0].second) : "");
}

void TOpcItemServer::MonitoredItemsRemoved(const SessionInfo& s, uint32_t sub, const MonitoredItemList& items) {
    if (items.empty()) return;
    for (const auto& [item, node] : items) ItemDeleted(s.sessionId, sub, item, ItemIdOf(node));
    // operator[] creates a zero entry for an unknown pair. The subtraction is clamped, so removing
    // 3 items from a count of 2 leaves 0 instead of wrapping.
    size_t& count = itemCounts_[{s.sessionId, sub}];
    count -= std::min(count, items.size());
    ItemsDeleted(s.sessionId, sub, items.size(), items.size() == 1 ? ItemIdOf(items[0].second) : "");
}

}  // namespace opcua
