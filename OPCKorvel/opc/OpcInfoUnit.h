// The OPC status panel's texts: node titles and the information boxes of a client, a group
// and an item, and how each DA line is read from what the OPC UA server knows. No Qt: the
// panel only shows these texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "opcua/app_namespace.h"

namespace korvel {

using WallTime = std::chrono::system_clock::time_point;

// A client: an OPC UA session.
struct TClientInfo {
  std::string name;                   // empty: the client gave none
  std::optional<WallTime> lastUpdate;  // the last values sent to it
  int32_t state = 0;                  // ServerStatus.State as the client reads it (0 Running)
};

// A group: a subscription. The DA notions OPC UA lacks keep fixed values (see GroupInfoOf).
struct TGroupInfo {
  std::string name;
  bool isPublic = false;
  bool active = true;
  int64_t updateRateMs = 0;
  uint32_t clientHandle = 0;
  bool enabled = true;
  size_t itemCount = 0;
  bool da2 = true;
  bool da1Data = false, da1DataTime = false, da1WriteComplete = false;
};

// An item of a group: a monitored item.
struct TGroupItemInfo {
  std::string itemId;
  uint32_t serverHandle = 0;
  uint32_t clientHandle = 0;
  bool active = true;
  uint16_t requestedType = 0;  // variant type codes
  uint16_t canonicalType = 0;
  std::optional<WallTime> lastUpdate;  // the last value sent
  uint8_t rights = 0;                 // opcua::kAccessRead, kAccessWrite
};

using InfoObject = std::variant<std::monostate, TClientInfo, TGroupInfo, TGroupItemInfo>;

inline constexpr const char* kUnknownInfoObject = "Unknown Info Object";
inline constexpr const char* kInfoLineBreak = "\n\r";

std::string VariantTypeName(uint16_t vt);
std::string AccessRightsText(uint8_t rights);
std::string DateTimeText(WallTime t);   // local, "13.12.2026 1:05:09"
std::string TimeOfDayText(WallTime t);  // local, "1:05:09"

std::string NewClientTitle(WallTime attached);
std::string NamedClientTitle(const std::string& name);

// The information box's text; none for an object of none of the three kinds (the caller
// raises kUnknownInfoObject).
std::optional<std::string> InfoText(const InfoObject& object);

// From what the OPC UA server tells of its objects.
TClientInfo ClientInfoOf(const opcua::SessionDetails& session);
TGroupInfo GroupInfoOf(uint32_t subscriptionId, const opcua::SubscriptionDetails& subscription);
TGroupItemInfo ItemInfoOf(uint32_t monitoredItemId, const opcua::MonitoredItemDetails& item);
// The variant type code that stands for an OPC UA DataType; Variant (12) for the abstract
// and structured ones.
uint16_t VariantTypeOf(const opcua::NodeId& dataType);

}  // namespace korvel
