// The DA notions the inspector and the dialogs show: qualities, variant types, server
// categories.
#include <gtest/gtest.h>

#include "browsefilter_u.h"
#include "env_guard.h"
#include "opcua/item_server.h"
#include "opcua/status_codes.h"
#include "platform/server_registry.h"
#include "quality_u.h"
#include "serverclass_u.h"
#include "temp_dir.h"
#include "vartype_u.h"

using namespace opcprobe;
namespace st = opcua::status;

namespace {

TEST(Quality, onlyExactly192IsGoodAndStatusCodesMapToDaWords) {
  // StatusToQuality gives 192 for good, multiples of 4 from 0 for the bad kinds and from 64 for
  // the uncertain ones. With InfoType DataValue (0x0400) the limit value in bits 8 and 9 is added:
  // Good with 0x0100 gives 192 + 1 = 193, and BadSensorFailure with 0x0300 gives 16 + 3 = 19.
  // QualityText says good only for exactly 192.
  const struct {
    uint32_t status;
    int quality;
    const char* text;
  } cases[] = {
      {st::Good, 192, "good"},
      {st::GoodLocalOverride, 216, "bad"},
      {st::GoodClamped, 192, "good"},  // a good sub-code DA has no word for
      {st::Bad, 0, "bad"},
      {st::BadNodeIdUnknown, 0, "bad"},
      {st::BadConfigurationError, 4, "bad"},
      {st::BadNotConnected, 8, "bad"},
      {st::BadDeviceFailure, 12, "bad"},
      {st::BadSensorFailure, 16, "bad"},
      {st::BadNoCommunication, 24, "bad"},
      {st::BadOutOfService, 28, "bad"},
      {st::BadWaitingForInitialData, 32, "bad"},
      {st::Uncertain, 64, "bad"},
      {st::UncertainLastUsableValue, 68, "bad"},
      {st::UncertainSensorNotAccurate, 80, "bad"},
      {st::UncertainEngineeringUnitsExceeded, 84, "bad"},
      {st::UncertainSubNormal, 88, "bad"},
      {st::UncertainInitialValue, 64, "bad"},
      {st::Good | 0x0400 | 0x0100, 193, "bad"},  // good at its low limit
      {st::BadSensorFailure | 0x0400 | 0x0300, 19, "bad"},
      {st::Good | 0x0100, 192, "good"},  // limit bits without InfoType DataValue mean nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusToQuality(c.status), c.quality) << std::hex << c.status;
    EXPECT_STREQ(QualityText(StatusToQuality(c.status)), c.text) << std::hex << c.status;
  }
}

// The server side turns the program's quality words into StatusCodes; the probe must read the
// same words back.
TEST(Quality, wordsOfTheServerComeBackUnchanged) {
  // Includes the limit words 193 (192 + 1) and 11 (8 + 3), so the limit bits must also survive the
  // round trip.
  for (int q : {192, 193, 28, 16, 12, 8, 11, 0})
    EXPECT_EQ(StatusToQuality(opcua::QualityToStatus(q)), q) << q;
}

TEST(Quality, statusNameForTheToolTip) {
  EXPECT_EQ(StatusName(st::Good), "Good");
  // The InfoType and limit bits are ignored when the code is named, and a code without a name
  // prints as eight hex digits.
  EXPECT_EQ(StatusName(st::BadDeviceFailure | 0x0400), "BadDeviceFailure");
  EXPECT_EQ(StatusName(0x80FE0000), "0x80FE0000");
}

TEST(ValueText, textsWithoutQuotesNumbersInFull) {
  // Strings are shown without quotes, doubles in their shortest exact form, localized text by its
  // text alone, an empty variant as nothing and arrays in brackets with ", " between elements.
  EXPECT_EQ(ValueText(opcua::Variant::of<opcua::String>("Set command...")), "Set command...");
  EXPECT_EQ(ValueText(opcua::Variant::of<double>(12.5)), "12.5");
  EXPECT_EQ(ValueText(opcua::Variant::of<double>(0.1)), "0.1");
  EXPECT_EQ(ValueText(opcua::Variant::of<int32_t>(-7)), "-7");
  EXPECT_EQ(ValueText(opcua::Variant::of<bool>(true)), "true");
  EXPECT_EQ(ValueText(opcua::Variant::of<opcua::LocalizedText>({"en", "running"})), "running");
  EXPECT_EQ(ValueText(opcua::Variant()), "");
  EXPECT_EQ(ValueText(opcua::Variant::arrayOf<int32_t>({1, 2})), "[1, 2]");
}

TEST(VarType, theListIsIndexedByTypeNumber) {
  // The table has one name per type number from 0 to 31; numbers without a type, such as 15, read
  // "undef".
  ASSERT_EQ(kVarTypeNames.size(), 32u);
  const struct {
    uint16_t vt;
    const char* name;
  } cases[] = {
      {kVtEmpty, "EMPTY"}, {1, "NULL"},       {kVtI2, "I2"},     {kVtI4, "I4"},     {kVtR4, "R4"},
      {kVtR8, "R8"},       {kVtDate, "DATE"}, {kVtBstr, "BSTR"}, {kVtBool, "BOOL"}, {kVtVariant, "VARIANT"},
      {15, "undef"},       {kVtI1, "I1"},     {kVtUi1, "UI1"},   {kVtUi2, "UI2"},   {kVtUi4, "UI4"},
      {kVtI8, "I8"},       {kVtUi8, "UI8"},   {31, "LPWSTR"}};
  for (const auto& c : cases) EXPECT_STREQ(kVarTypeNames[c.vt], c.name) << c.vt;
}

TEST(VarType, dataTypesMapToVariantTypes) {
  using opcua::NodeId;
  // A namespace-0 data type and a value rank give a variant type. Rank -1 or -3 gives the scalar
  // type, while rank 0 or 1 adds kVtArray. Ids 15 and 22 already map to a byte array, and rank 1
  // does not change that. A non-zero namespace or an unlisted id such as 3006 gives EMPTY, even as
  // an array.
  const struct {
    NodeId dataType;
    int32_t valueRank;
    uint16_t vt;
  } cases[] = {
      {NodeId(0, 1u), -1, kVtBool},
      {NodeId(0, 2u), -1, kVtI1},
      {NodeId(0, 3u), -1, kVtUi1},
      {NodeId(0, 4u), -1, kVtI2},
      {NodeId(0, 5u), -1, kVtUi2},
      {NodeId(0, 6u), -1, kVtI4},
      {NodeId(0, 7u), -1, kVtUi4},
      {NodeId(0, 8u), -1, kVtI8},
      {NodeId(0, 9u), -1, kVtUi8},
      {NodeId(0, 10u), -1, kVtR4},
      {NodeId(0, 11u), -1, kVtR8},
      {NodeId(0, 12u), -1, kVtBstr},
      {NodeId(0, 13u), -1, kVtDate},
      {NodeId(0, 14u), -1, kVtBstr},
      {NodeId(0, 15u), -1, kVtArray | kVtUi1},
      {NodeId(0, 17u), -1, kVtBstr},
      {NodeId(0, 19u), -1, kVtUi4},
      {NodeId(0, 21u), -1, kVtBstr},
      {NodeId(0, 22u), -1, kVtArray | kVtUi1},
      {NodeId(0, 24u), -1, kVtVariant},
      {NodeId(0, 26u), -1, kVtVariant},
      {NodeId(0, 29u), -1, kVtI4},
      {NodeId(0, 290u), -1, kVtR8},
      {NodeId(0, 294u), -1, kVtDate},
      {NodeId(0, 295u), -1, kVtBstr},
      {NodeId(0, 11u), -3, kVtR8},
      {NodeId(0, 11u), 1, kVtArray | kVtR8},
      {NodeId(0, 11u), 0, kVtArray | kVtR8},
      {NodeId(0, 15u), 1, kVtArray | kVtUi1},
      {NodeId(2, 11u), -1, kVtEmpty},
      {NodeId(0, 3006u), -1, kVtEmpty},
      {NodeId(0, 3006u), 1, kVtEmpty},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VarTypeOfDataType(c.dataType, c.valueRank), c.vt)
        << c.dataType.toString() << " " << c.valueRank;
  // EMPTY in the first place matches any type. Otherwise the types must be equal, and the array
  // flag alone makes them differ.
  EXPECT_TRUE(VarTypeMatches(kVtEmpty, kVtR8));
  EXPECT_TRUE(VarTypeMatches(kVtR8, kVtR8));
  EXPECT_FALSE(VarTypeMatches(kVtR8, kVtArray | kVtR8));
  EXPECT_FALSE(VarTypeMatches(kVtR8, kVtR4));
}

TEST(VarType, typedTextBecomesAValueOfTheTypeOrIsRefused) {
  using opcua::BuiltinType;
  using opcua::Variant;
  // Numbers are read strictly: no decimal comma, no nan, no empty text, no fraction for an
  // integer, and nothing outside the type's range (1e39 for Float, 128 for SByte, -1 for UInt32).
  // Blanks around a number are allowed, but a String keeps them. A Boolean takes False and -1, and
  // with the Null type the text is stored as a String.
  const struct {
    const char* text;
    BuiltinType type;
    bool ok;
    Variant value;
  } cases[] = {
      {"1.25", BuiltinType::Double, true, Variant::of<double>(1.25)},
      {"+1e2", BuiltinType::Double, true, Variant::of<double>(100)},
      {"1,25", BuiltinType::Double, false, {}},
      {"nan", BuiltinType::Double, false, {}},
      {"", BuiltinType::Double, false, {}},
      {"1e39", BuiltinType::Float, false, {}},
      {"2.5", BuiltinType::Float, true, Variant::of<float>(2.5f)},
      {"-128", BuiltinType::SByte, true, Variant::of<int8_t>(-128)},
      {"128", BuiltinType::SByte, false, {}},
      {"255", BuiltinType::Byte, true, Variant::of<uint8_t>(255)},
      {"-1", BuiltinType::UInt32, false, {}},
      {" 42 ", BuiltinType::Int32, true, Variant::of<int32_t>(42)},
      {"4.0", BuiltinType::Int32, false, {}},
      {"9223372036854775807", BuiltinType::Int64, true, Variant::of<int64_t>(INT64_MAX)},
      {"18446744073709551615", BuiltinType::UInt64, true, Variant::of<uint64_t>(UINT64_MAX)},
      {"False", BuiltinType::Boolean, true, Variant::of<bool>(false)},
      {"-1", BuiltinType::Boolean, true, Variant::of<bool>(true)},
      {"yes", BuiltinType::Boolean, false, {}},
      {" as typed ", BuiltinType::String, true, Variant::of<opcua::String>(" as typed ")},
      {"on", BuiltinType::Null, true, Variant::of<opcua::String>("on")},
      {"hallo", BuiltinType::LocalizedText, true, Variant::of<opcua::LocalizedText>({"", "hallo"})},
  };
  for (const auto& c : cases) {
    Variant out;
    EXPECT_EQ(TextToVariant(c.text, c.type, out), c.ok) << c.text;
    // The value is compared only for texts that must parse.
    if (c.ok) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
}

TEST(ServerClass, registryCategoriesAndDiscoveredServersGiveTheCategoryNodes) {
  // Each known registry category name sets its bit, and unknown names add nothing.
  EXPECT_EQ(CategoriesOfNames({"OPC Data Access Servers Version 1.0", "OPC Data Access Servers Version 2.0"}),
            kCategoryDA10 | kCategoryDA20);
  EXPECT_EQ(CategoriesOfNames({"OPC Alarms and Events Servers Version 1.0", "something else"}),
            kCategoryAE10);
  EXPECT_EQ(CategoriesOfNames({}), 0u);

  // The server's description comes from the application name, its name from the first discovery
  // URL and its classId from the URI.
  opcua::ApplicationDescription app;
  app.applicationUri = "urn:host:Peer";
  app.applicationName = {"en", "Peer server"};
  app.discoveryUrls = {"opc.tcp://host:4841", "opc.tcp://other:4841"};
  const struct {
    opcua::ApplicationType type;
    uint32_t categories;
  } types[] = {{opcua::ApplicationType::Server, kCategoryDA20},
               {opcua::ApplicationType::ClientAndServer, kCategoryDA20},
               {opcua::ApplicationType::Client, 0},
               {opcua::ApplicationType::DiscoveryServer, 0}};
  for (const auto& t : types) {
    app.applicationType = t.type;
    const FoundServer s = ServerOfApplication(app);
    EXPECT_EQ(s.categories, t.categories);
    EXPECT_EQ(s.description, "Peer server");
    EXPECT_EQ(s.name, "opc.tcp://host:4841");
    EXPECT_EQ(s.classId, "urn:host:Peer");
  }
  app.applicationType = opcua::ApplicationType::Server;
  app.discoveryUrls.clear();  // nothing to connect to
  // Without a discovery URL there is no way to connect, so the server gets no category.
  EXPECT_EQ(ServerOfApplication(app).categories, 0u);

  const std::vector<FoundServer> servers = {{"ae", "a", "", kCategoryAE10},
                                            {"both", "b", "", kCategoryDA10 | kCategoryDA20},
                                            {"none", "c", "", 0},
                                            {"two", "d", "", kCategoryDA20}};
  // One node is made for each category that has servers, in the order AE 1.0, DA 1.0, DA 2.0, and
  // each node lists indices into `servers`. A server in two categories appears under both nodes,
  // and one without categories appears under none.
  const std::vector<CategoryNode> tree = CategoryTree(servers);
  ASSERT_EQ(tree.size(), 3u);
  EXPECT_EQ(tree[0].text, "AE Servers 1.0");
  EXPECT_EQ(tree[0].servers, (std::vector<size_t>{0}));
  EXPECT_EQ(tree[1].text, "DA Servers 1.0");
  EXPECT_EQ(tree[1].servers, (std::vector<size_t>{1}));
  EXPECT_EQ(tree[2].text, "DA Servers 2.0");
  EXPECT_EQ(tree[2].servers, (std::vector<size_t>{1, 3}));
  EXPECT_TRUE(CategoryTree({}).empty());
}

TEST(BrowseFilter, daPatternsOnNamesWithoutRegardToCase) {
  // The whole name must match, and case is ignored, Cyrillic included. An empty filter matches
  // everything. * matches any run of characters, ? one character and # one digit. [..] takes a set
  // or a range, ! negates it, "[[]" matches a literal bracket, and an unclosed "[" matches
  // nothing. The last case puts many stars against a long name that cannot match.
  const struct {
    const char* name;
    const char* filter;
    bool match;
  } cases[] = {
      {"Setpoint", "", true},
      {"Setpoint", "*", true},
      {"Setpoint", "s*", true},
      {"Setpoint", "*POINT", true},
      {"Setpoint", "*point*", true},
      {"Setpoint", "Set", false},
      {"Text", "?ext", true},
      {"Text", "??ext", false},
      {"Канал1", "канал#", true},
      {"КаналA", "канал#", false},
      {"Температура", "т*а", true},
      {"Прибор[2]", "Прибор[[]#]", true},
      {"Count", "[cf]*", true},
      {"Count", "[!cf]*", false},
      {"Value", "[a-z]alue", true},
      {"3alue", "[a-z]alue", false},
      {"Value", "[", false},
      {"", "*", true},
      {"", "?", false},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*a*a*a*c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MatchesFilter(c.name, c.filter), c.match) << c.name << " " << c.filter;
}

TEST(BrowseFilter, typeRightsAndNameMustAllPass) {
  TLeafInfo leaf{{"Setpoint", opcua::NodeId(1, "Probe.Setpoint")}, kVtR8, kRightsReadable | kRightsWritable};
  TLeafInfo readOnly{{"Value", opcua::NodeId(1, "Probe.Value")}, kVtR8, kRightsReadable};
  // A type or rights value of 0 means no check, and the rights asked for must all be held, so a
  // read-only leaf fails when writing is asked for.
  EXPECT_TRUE(LeafPasses(leaf, "", 0, 0));
  EXPECT_TRUE(LeafPasses(leaf, "set*", kVtR8, kRightsReadable | kRightsWritable));
  EXPECT_FALSE(LeafPasses(leaf, "set*", kVtR4, 0));
  EXPECT_FALSE(LeafPasses(leaf, "val*", kVtR8, 0));
  EXPECT_TRUE(LeafPasses(readOnly, "", 0, kRightsReadable));
  EXPECT_FALSE(LeafPasses(readOnly, "", 0, kRightsWritable));
  EXPECT_FALSE(LeafPasses(readOnly, "", 0, kRightsReadable | kRightsWritable));
}

// The registry's entries come first, classed by their categories; a computer whose discovery
// cannot be reached gives nothing and the reason.
TEST(ServerClass, searchOnThisComputerListsTheRegistryFirst) {
  TempDir dir;
  // The registry lives under XDG_DATA_HOME, pointed here at the test's own folder.
  EnvGuard data("XDG_DATA_HOME", (dir / "data").string());
  ASSERT_TRUE(platform::RegisterServer(
      {"B.Server.1", "opc.tcp://localhost:4999", "", "v", {platform::kCategoryAE1}}));
  ASSERT_TRUE(platform::RegisterServer({"A.Server.2",
                                        "opc.tcp://localhost:4998",
                                        "The A server",
                                        "v",
                                        {platform::kCategoryDA1, platform::kCategoryDA2}}));
  opcua::ClientConfig quick;
  quick.connectTimeoutMs = quick.requestTimeoutMs = 2000;
  std::vector<FoundServer> found;
  std::string error;
  // An empty computer name searches this computer; servers found by discovery may follow the
  // registry entries, hence at least two.
  EXPECT_TRUE(SearchServers("", quick, found, &error));
  ASSERT_GE(found.size(), 2u);
  // A comes first although it was registered second, and its URL becomes the classId.
  EXPECT_EQ(found[0].name, "A.Server.2");
  EXPECT_EQ(found[0].description, "The A server");
  EXPECT_EQ(found[0].classId, "opc.tcp://localhost:4998");
  EXPECT_EQ(found[0].categories, kCategoryDA10 | kCategoryDA20);
  EXPECT_EQ(found[1].name, "B.Server.1");
  // Without a description of its own, the entry shows its name.
  EXPECT_EQ(found[1].description, "B.Server.1");
  EXPECT_EQ(found[1].categories, kCategoryAE10);

  error.clear();
  // The unresolvable host makes the search fail, and `found`, which still held the earlier
  // results, is emptied.
  EXPECT_FALSE(SearchServers("host.invalid", quick, found, &error));
  EXPECT_TRUE(found.empty());
  EXPECT_NE(error.find("host.invalid"), std::string::npos) << error;
}

}  // namespace
