/*
 * Builds the status panel's information texts and fills the DA-style info records from what the
 * OPC UA server reports about sessions, subscriptions and monitored items. The ...InfoOf functions
 * turn server details into plain records, and InfoText picks the record's kind from the variant
 * and joins its lines with kInfoLineBreak. Times come in as OPC UA DateTime values, become
 * optional WallTime values, and are written in local time or as "-" when missing. VariantTypeOf
 * and VariantTypeName share one set of variant type codes.
 */
#include "opc/OpcInfoUnit.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "opcua/item_server.h"

namespace korvel {

namespace {

const char* YesNo(bool b) { return b ? "Yes" : "No"; }

std::string Hex8(uint32_t v) {
  char buf[16];
  // Always eight lowercase hex digits, zero-padded: 255 gives "000000ff".
  std::snprintf(buf, sizeof buf, "%.8x", v);
  return buf;
}

std::tm LocalParts(WallTime t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's tm instead of a shared static buffer, so threads calling this
  // at the same time do not clash.
  localtime_r(&secs, &tm);
  return tm;
}

std::string TimeText(const std::optional<WallTime>& t, std::string (*format)(WallTime)) {
  return t ? format(*t) : "-";
}

std::optional<WallTime> WallTimeOf(const opcua::DateTime& t) {
  // A DateTime of zero ticks counts as "never", so the box shows "-" instead of a time.
  if (t.ticks == 0) return std::nullopt;
  return WallTime(std::chrono::milliseconds(t.toUnixMillis()));
}

std::string Join(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) {
    // The separator goes only between lines, so a single line gets none and the text never ends
    // with one.
    if (!text.empty()) text += kInfoLineBreak;
    text += line;
  }
  return text;
}

std::string ClientText(const TClientInfo& c) {
  // An empty name is replaced so the line never ends right after the label.
  return Join({"Имя: " + (c.name.empty() ? std::string("(без имени)") : c.name),
               "Последнее обновление: " + TimeText(c.lastUpdate, TimeOfDayText),
               "Состояние: " + std::to_string(c.state)});
}

std::string GroupText(const TGroupInfo& g) {
  return Join({"Имя: " + g.name, std::string("Открытая группа: ") + YesNo(g.isPublic),
               std::string("Активна: ") + YesNo(g.active), "Частота обновления: " + std::to_string(g.updateRateMs),
               "Указатель клиента: $" + Hex8(g.clientHandle), std::string("Доступна: ") + YesNo(g.enabled),
               // "злементов" (sic): the line as the program has always written it.
               "Число злементов: " + std::to_string(g.itemCount), "Соединения", std::string(" - DA2: ") + YesNo(g.da2),
               std::string(" - DA1 (Data): ") + YesNo(g.da1Data),
               std::string(" - DA1 (Datatime): ") + YesNo(g.da1DataTime),
               std::string(" - DA1 (WriteComplete): ") + YesNo(g.da1WriteComplete)});
}

std::string ItemText(const TGroupItemInfo& i) {
  return Join({"Имя канала: " + i.itemId, "Номер канала: " + Hex8(i.serverHandle),
               "Указатель клиента: " + Hex8(i.clientHandle), std::string("Активна: ") + YesNo(i.active),
               "Запрашиваемый тип: " + VariantTypeName(i.requestedType),
               "Тип данных: " + VariantTypeName(i.canonicalType),
               "Последнее обновление: " + TimeText(i.lastUpdate, DateTimeText),
               "Права доступа: " + AccessRightsText(i.rights)});
}

}  // namespace

std::string VariantTypeName(uint16_t vt) {
  // Each name's index in this table is its variant type code, 0 to 12.
  static const char* const kNames[] = {"Empty",    "Null",  "Smallint", "Integer", "Single",  "Double",
                                       "Currency", "Date",  "OleStr",   "Dispatch", "Error",  "Boolean",
                                       "Variant"};
  if (vt < std::size(kNames)) return kNames[vt];
  // 17 is the only code above the table that has a name; VariantTypeOf can also return 16 and 18
  // to 21, and these fall through to the hex text below.
  if (vt == 17) return "Byte";
  char buf[48];
  // Unnamed codes are printed in hex, so 18, which VariantTypeOf gives for UInt16, shows as
  // "Неизвестный тип (12)".
  std::snprintf(buf, sizeof buf, "%x", vt);
  return std::string("Неизвестный тип (") + buf + ")";
}

std::string AccessRightsText(uint8_t rights) {
  std::string text;
  // Each name is quoted, with a comma before every name after the first; with both bits set the
  // text is "только чтение" and "чтение и запись", each in quotes and joined by a comma.
  auto add = [&](const char* name) {
    if (!text.empty()) text += ",";
    text += std::string("\"") + name + "\"";
  };
  if (rights & opcua::kAccessRead) add("только чтение");
  if (rights & opcua::kAccessWrite) add("чтение и запись");
  return text;
}

std::string DateTimeText(WallTime t) {
  const std::tm tm = LocalParts(t);
  char buf[64];
  // Day, month and year are zero-padded, the hour is not: 9 Mar 2026 01:05:09 gives "09.03.2026
  // 1:05:09"; tm_mon counts from 0 and tm_year from 1900.
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string TimeOfDayText(WallTime t) {
  const std::tm tm = LocalParts(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string NewClientTitle(WallTime attached) { return "Подключился новый клиент " + DateTimeText(attached); }
std::string NamedClientTitle(const std::string& name) { return "Клиент " + name; }

std::optional<std::string> InfoText(const InfoObject& object) {
  // A monostate, which ShowNodeInfo leaves when the server did not answer, matches none of the
  // three kinds and gives nullopt.
  if (const auto* c = std::get_if<TClientInfo>(&object)) return ClientText(*c);
  if (const auto* g = std::get_if<TGroupInfo>(&object)) return GroupText(*g);
  if (const auto* i = std::get_if<TGroupItemInfo>(&object)) return ItemText(*i);
  return std::nullopt;
}

TClientInfo ClientInfoOf(const opcua::SessionDetails& session) {
  return {session.name, WallTimeOf(session.lastDataSent), static_cast<int32_t>(session.state)};
}

// A subscription has no public flag, no client handle, one switch for its notifications and
// one way back to the client (Publish); the DA 1.0 advise connections do not exist.
TGroupInfo GroupInfoOf(uint32_t subscriptionId, const opcua::SubscriptionDetails& subscription) {
  TGroupInfo g;
  g.name = opcua::TOpcItemServer::GroupName(subscriptionId);
  g.active = g.enabled = subscription.publishingEnabled;
  // The interval is a double in milliseconds; llround rounds half away from zero, so 40.5 gives
  // 41.
  g.updateRateMs = std::llround(subscription.publishingIntervalMs);
  // The ID the client's notifications come with: what a DA client's group handle is for.
  g.clientHandle = subscriptionId;
  g.itemCount = subscription.itemCount;
  return g;
}

// An OPC UA client always gets the item's own type: the requested type reads Empty, as a DA
// client that asks for the canonical type.
TGroupItemInfo ItemInfoOf(uint32_t monitoredItemId, const opcua::MonitoredItemDetails& item) {
  TGroupItemInfo i;
  i.itemId = opcua::ItemIdOf(item.node);
  i.serverHandle = monitoredItemId;
  i.clientHandle = item.clientHandle;
  // Only Reporting counts as active; any other mode shows the item as not active.
  i.active = item.mode == opcua::MonitoringMode::Reporting;
  i.requestedType = 0;
  i.canonicalType = VariantTypeOf(item.dataType);
  i.lastUpdate = WallTimeOf(item.lastSent);
  // Bits other than read and write are dropped, so AccessRightsText sees only these two.
  i.rights = item.accessLevel & (opcua::kAccessRead | opcua::kAccessWrite);
  return i;
}

uint16_t VariantTypeOf(const opcua::NodeId& dataType) {
  constexpr uint16_t kVariant = 12;
  // Only numeric IDs in namespace 0 up to DiagnosticInfo are built-in types; any other data type
  // is reported as Variant.
  if (dataType.ns != 0 || dataType.type != opcua::NodeId::Type::Numeric ||
      dataType.numeric > static_cast<uint32_t>(opcua::BuiltinType::DiagnosticInfo))
    return kVariant;
  using B = opcua::BuiltinType;
  // Built-in types with no case here, Guid or ByteString for example, fall to default and read
  // Variant as well.
  switch (static_cast<B>(dataType.numeric)) {
    case B::Boolean: return 11;
    case B::SByte: return 16;
    case B::Byte: return 17;
    case B::Int16: return 2;
    case B::UInt16: return 18;
    case B::Int32: return 3;
    case B::UInt32: return 19;
    case B::Int64: return 20;
    case B::UInt64: return 21;
    case B::Float: return 4;
    case B::Double: return 5;
    case B::String: return 8;
    case B::DateTime: return 7;
    case B::StatusCode: return 10;
    default: return kVariant;
  }
}

}  // namespace korvel
