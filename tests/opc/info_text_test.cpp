// The information boxes' texts and what each line is read from.
#include <gtest/gtest.h>

#include <cstdlib>

#include "opc/OpcInfoUnit.h"
#include "opcua/item_server.h"

namespace korvel {
namespace {

using namespace std::chrono;

// 13.12.2026 01:05:09 UTC, read in UTC.
WallTime At() { return WallTime(seconds(1797123909)); }

// Pins the process time zone to UTC for each test so that local-time formatting gives the same
// text on any machine, and restores the caller's zone afterwards.
class InfoBox : public ::testing::Test {
 protected:
  void SetUp() override {
    // The getenv pointer may not survive the setenv below, so the value is copied into a string at
    // once.
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept apart from a TZ set to some text, so TearDown can put back exactly the
    // state it found.
    oldTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ; without it, local-time conversions could keep using the
    // zone they had already loaded.
    tzset();
  }
  void TearDown() override {
    // Restores the saved value, or removes TZ when it was unset before, then rereads it as SetUp
    // did.
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> oldTz_;
};

TEST_F(InfoBox, TitlesCarryTheLocalDateAndTimeOrTheClientsName) {
  // The hour is not zero-padded (1:05:09), while minutes, seconds, day and month are.
  EXPECT_EQ(DateTimeText(At()), "13.12.2026 1:05:09");
  // Twelve hours later gives 13:05:09, so the time of day uses a 24-hour clock.
  EXPECT_EQ(TimeOfDayText(At() + hours(12)), "13:05:09");
  EXPECT_EQ(NewClientTitle(At()), "Подключился новый клиент 13.12.2026 1:05:09");
  EXPECT_EQ(NamedClientTitle("SCADA"), "Клиент SCADA");
}

TEST_F(InfoBox, EachKindGivesItsLinesSeparatedByLineFeedAndCarriageReturn) {
  // The fields are name, last update and state, in the order that ClientInfoOf's checks below read
  // them back.
  TClientInfo client{"SCADA", At(), 0};
  TGroupInfo group;
  group.name = "7";
  group.updateRateMs = 500;
  group.clientHandle = 0x2a;
  group.itemCount = 3;
  // In the expected text, the server handle 0x1f prints as eight zero-padded hex digits, the
  // client handle prints bare, requested type 0 prints as Empty and canonical type 8 as OleStr.
  TGroupItemInfo item{"COM1.Прибор[1].Канал", 0x1f, 0xabcdef01, false, 0, 8, At(), opcua::kAccessRead};
  // Each expected text joins its lines with "\n\r", a line feed and then a carriage return. A
  // default TClientInfo shows placeholders for a missing name and time. The group's client handle
  // takes a "$" prefix that the item's handle does not.
  struct Case {
    InfoObject object;
    std::string text;
  } cases[] = {
      {client, "Имя: SCADA\n\rПоследнее обновление: 1:05:09\n\rСостояние: 0"},
      {TClientInfo{}, "Имя: (без имени)\n\rПоследнее обновление: -\n\rСостояние: 0"},
      {group,
       "Имя: 7\n\rОткрытая группа: No\n\rАктивна: Yes\n\rЧастота обновления: 500\n\rУказатель клиента: $0000002a"
       "\n\rДоступна: Yes\n\rЧисло злементов: 3\n\rСоединения\n\r - DA2: Yes\n\r - DA1 (Data): No"
       "\n\r - DA1 (Datatime): No\n\r - DA1 (WriteComplete): No"},
      {item,
       "Имя канала: COM1.Прибор[1].Канал\n\rНомер канала: 0000001f\n\rУказатель клиента: abcdef01\n\rАктивна: No"
       "\n\rЗапрашиваемый тип: Empty\n\rТип данных: OleStr\n\rПоследнее обновление: 13.12.2026 1:05:09"
       "\n\rПрава доступа: \"только чтение\""},
  };
  // Each object kind gets its own set of lines, and the whole text must match byte for byte.
  for (const auto& c : cases) EXPECT_EQ(InfoText(c.object), c.text);
  // An InfoObject holding no object gives no text at all, which is distinct from an empty string.
  EXPECT_EQ(InfoText(InfoObject{}), std::nullopt);
}

// Codes 0 to 12 and 17 have names. Any other code, including 13, 16 and the combined 0x2011, is
// shown in lowercase hex without leading zeros, so 13 gives "d" and 16 gives "10".
TEST(InfoNames, VariantTypesByCodeAndUnknownCodesInHex) {
  const std::pair<uint16_t, const char*> cases[] = {
      {0, "Empty"},   {1, "Null"},     {2, "Smallint"}, {3, "Integer"},  {4, "Single"},
      {5, "Double"},  {6, "Currency"}, {7, "Date"},     {8, "OleStr"},   {9, "Dispatch"},
      {10, "Error"},  {11, "Boolean"}, {12, "Variant"}, {17, "Byte"},    {13, "Неизвестный тип (d)"},
      {16, "Неизвестный тип (10)"},    {0x2011, "Неизвестный тип (2011)"},
  };
  // The code is streamed into the failure message, so a failing case names its own number.
  for (const auto& [vt, name] : cases) EXPECT_EQ(VariantTypeName(vt), name) << vt;
}

TEST(InfoNames, AccessRightsQuotedAndJoinedByCommas) {
  EXPECT_EQ(AccessRightsText(opcua::kAccessRead), "\"только чтение\"");
  // With both bits set, read comes before write, and the parts are joined by a bare comma with no
  // space.
  EXPECT_EQ(AccessRightsText(opcua::kAccessRead | opcua::kAccessWrite), "\"только чтение\",\"чтение и запись\"");
  EXPECT_EQ(AccessRightsText(opcua::kAccessWrite), "\"чтение и запись\"");
  // No rights give an empty string, not a placeholder.
  EXPECT_EQ(AccessRightsText(0), "");
}

TEST(InfoMapping, OpcUaDataTypesAsVariantTypes) {
  using opcua::NodeId;
  // Only numeric namespace-0 ids of built-in types map to their own variant code; NodeId(0, 3)
  // maps to 17. Namespace 1, a string id, or a numeric 267 whose low byte equals the Double id all
  // fall back to 12.
  const std::pair<NodeId, uint16_t> cases[] = {
      {NodeId(0, opcua::kDataTypeString), 8},  {NodeId(0, opcua::kDataTypeDouble), 5},
      {NodeId(0, opcua::kDataTypeInt32), 3},   {NodeId(0, opcua::kDataTypeBoolean), 11},
      {NodeId(0, opcua::kDataTypeBaseData), 12}, {NodeId(0, 3), 17},  // Byte
      {NodeId(0, 256 + 11), 12},  // not a built-in type, whatever its low byte
      {NodeId(1, 11), 12},        {NodeId(0, "Double"), 12},
  };
  for (const auto& [id, vt] : cases) EXPECT_EQ(VariantTypeOf(id), vt) << id.toString();
}

TEST(InfoMapping, ServerDetailsAsTheDaObjects) {
  // GroupInfoOf takes the subscription id as both name and client handle, and rounds the 249.6 ms
  // interval to a whole 250.
  opcua::SubscriptionDetails sub{249.6, false, 4};
  const TGroupInfo g = GroupInfoOf(12, sub);
  EXPECT_EQ(g.name, "12");
  EXPECT_FALSE(g.active);
  EXPECT_FALSE(g.enabled);
  EXPECT_EQ(g.updateRateMs, 250);
  EXPECT_EQ(g.clientHandle, 12u);
  EXPECT_EQ(g.itemCount, 4u);

  // The item id is the text part of the NodeId, and the canonical type comes from the String data
  // type, through the same mapping as VariantTypeOf. The empty last member leaves lastUpdate
  // unset.
  opcua::MonitoredItemDetails m{opcua::NodeId(1, "COM1.A[1].Device exchange"), 7, opcua::MonitoringMode::Sampling,
                                opcua::NodeId(0, opcua::kDataTypeString), opcua::kAccessRead | opcua::kAccessWrite,
                                {}};
  const TGroupItemInfo i = ItemInfoOf(33, m);
  EXPECT_EQ(i.itemId, "COM1.A[1].Device exchange");
  EXPECT_EQ(i.serverHandle, 33u);
  EXPECT_EQ(i.clientHandle, 7u);
  EXPECT_FALSE(i.active);  // sampling without reporting sends nothing
  EXPECT_EQ(i.canonicalType, 8);
  EXPECT_EQ(i.lastUpdate, std::nullopt);
  EXPECT_EQ(i.rights, opcua::kAccessRead | opcua::kAccessWrite);

  // The millisecond count is At()'s seconds times 1000, so both name the same instant; the Running
  // state is reported as 0.
  const TClientInfo c = ClientInfoOf({"probe", opcua::DateTime::fromUnixMillis(1797123909000), opcua::ServerState::Running});
  EXPECT_EQ(c.name, "probe");
  EXPECT_EQ(c.lastUpdate, At());
  EXPECT_EQ(c.state, 0);
}

}  // namespace
}  // namespace korvel
