/*
 * Checks the item tables that TOPCVarnexServer builds from a NetTree. Rebuilds are driven by the
 * global TreeChanged flag. Item ids resolve to numeric handles and access rights, the enumeration
 * follows a fixed order, and ReadItem picks a value and quality by the server's state and its text
 * or number mode. Writes to command items run on TThreadOPCSingle threads. Each test builds a
 * fresh Fixture, whose constructor sets TreeChanged and rebuilds, and tests that start commands
 * call WaitAll before the Fixture goes away.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>

#include "network/thsingleOPC_u.h"
#include "opc_fixture.h"
#include "opcua/status_codes.h"
#include "platform/named_lock.h"

namespace korvel {
namespace {

// Gives the String payload, or a marker for any other type, so failure messages can print every
// result.
std::string TextOf(const opcua::ItemValue& v) {
  const auto* s = v.value.get<opcua::String>();
  return s ? *s : "<not text>";
}

TEST(ItemTables, RebuildFollowsTreeChangedAndClearsItOnlyWithChannels) {
  TOPCVarnexServer detached;
  // A server with no tree set has nothing to rebuild and reports false.
  EXPECT_FALSE(detached.RebuildItemTables());

  Fixture f;
  EXPECT_EQ(f.server.DeviceCount(), 2u);
  EXPECT_EQ(f.server.ChannelCount(), 3u);
  EXPECT_FALSE(TreeChanged);
  // The Fixture's constructor has already rebuilt and cleared the flag, so this call returns false
  // and leaves the three channels in place.
  EXPECT_FALSE(f.server.RebuildItemTables());  // unchanged: tables stay
  EXPECT_EQ(f.server.ChannelCount(), 3u);

  NetTree empty;
  AddDeviceNode(empty, AddPortNode(empty, AddNetNode(empty)));
  TOPCVarnexServer s;
  s.SetTree(&empty);
  // TreeChanged is global and shared by all servers, so it is set here by hand for the new one.
  TreeChanged = true;
  // A tree with a device but no channel is counted (one device), yet the call returns false and
  // leaves the flag set, so a later rebuild tries again.
  EXPECT_FALSE(s.RebuildItemTables());
  EXPECT_EQ(s.DeviceCount(), 1u);
  EXPECT_TRUE(TreeChanged);  // no channel: the flag stays set
}

// The flag is 260 and devices use their index (0, 1). Channels count from 300 in tree order; Set1
// adds 2000 (x_Set1 is 2300) and Set2 adds 4000 (y_Set2 is 4301). Only the Device exchange items
// can be written.
TEST(ItemTables, ResolveGivesClassicHandlesAndRights) {
  Fixture f;
  struct Case {
    std::string id;
    ItemHandle handle;
    uint8_t rights;
  } cases[] = {
      {"Server`s_Device`s_Tree_Changed", 260, opcua::kAccessRead},
      {"COM1.A[1].x", 300, opcua::kAccessRead},
      {"COM1.A[1].y", 301, opcua::kAccessRead},
      {"COM1.B[1].z", 302, opcua::kAccessRead},
      {"COM1.A[1].x_Set1", 2300, opcua::kAccessRead},
      {"COM1.A[1].y_Set2", 4301, opcua::kAccessRead},
      {"COM1.A[1].Device exchange", 0, opcua::kAccessRead | opcua::kAccessWrite},
      {"COM1.B[1].Device exchange", 1, opcua::kAccessRead | opcua::kAccessWrite},
  };
  for (const Case& c : cases) {
    ItemHandle h = 0;
    uint8_t rights = 0;
    ASSERT_TRUE(f.server.ResolveItemId(c.id, h, rights)) << c.id;
    EXPECT_EQ(h, c.handle) << c.id;
    EXPECT_EQ(rights, c.rights) << c.id;
  }
  ItemHandle h;
  uint8_t rights;
  // These must fail: z has no set-points, matching is case-sensitive, a trailing space is kept,
  // and an empty id names nothing.
  for (const char* bad : {"COM1.B[1].z_Set1", "com1.a[1].x", "COM1.A[1].x ", ""})
    EXPECT_FALSE(f.server.ResolveItemId(bad, h, rights)) << bad;
}

TEST(ItemTables, SameNameResolvesToFirstAndLaterEditsNeedABrowse) {
  Fixture f;
  f.y->SetName("x");
  // With two channels named x, the id resolves to the first one, 300.
  EXPECT_EQ(f.Resolve("COM1.A[1].x"), 300u);
  // A channel added after the rebuild waits for the next one; the flag tells clients.
  TreeNode* nw = AddChannelNode(f.tree, f.tree.NodesOfLevel(2)[1].get());
  nw->DataAs<TChan>()->BindToInstrument(f.b.get());
  nw->DataAs<TChan>()->SetName("w");
  ItemHandle h;
  uint8_t rights;
  // A channel added after the rebuild is not in the tables yet; the flag item 260 reads true to
  // tell clients the tree has changed.
  EXPECT_FALSE(f.server.ResolveItemId("COM1.B[1].w", h, rights));
  EXPECT_TRUE(*f.server.ReadItem(260).value.get<bool>());
  EXPECT_TRUE(TreeChanged);
  std::vector<opcua::ItemIdEntry> items;
  // Enumerating rebuilds the tables because the flag is set. The new channel w takes the next free
  // channel handle, 303, and the flag reads false again.
  f.server.EnumerateItemIds(items);
  EXPECT_EQ(f.Resolve("COM1.B[1].w"), 303u);
  EXPECT_FALSE(*f.server.ReadItem(260).value.get<bool>());
}

TEST(ItemTables, RenamedItemsResolveByTheirNewIdsAtOnce) {
  Fixture f;
  ItemHandle h;
  uint8_t rights;
  EXPECT_EQ(f.Resolve("COM1.B[1].z"), 302u);  // the lookup has indexed the tables now
  // A rename takes effect at once, with no rebuild: the old id fails, and the new id keeps handle
  // 302.
  f.z->SetName("zz");
  EXPECT_FALSE(f.server.ResolveItemId("COM1.B[1].z", h, rights));
  EXPECT_EQ(f.Resolve("COM1.B[1].zz"), 302u);
  f.b->SetName("C");  // the instrument's own ID; its channel follows after the binding walk
  EXPECT_EQ(f.Resolve("COM1.C[1].Device exchange"), 1u);
  f.z->BindToInstrument(f.b.get());
  EXPECT_EQ(f.Resolve("COM1.C[1].zz"), 302u);
  f.z.reset();  // the table's object goes: its ID no longer resolves
  // Once the object is released and its node is deleted, neither the table nor the tree resolves
  // its id.
  f.tree.Delete(f.tree.NodesOfLevel(3)[2].get());
  EXPECT_FALSE(f.server.ResolveItemId("COM1.C[1].zz", h, rights));
}

TEST(ItemTables, EnumerateListsChannelsSetPointsInstrumentsThenTheFlag) {
  Fixture f;
  std::vector<opcua::ItemIdEntry> items;
  f.server.EnumerateItemIds(items);
  std::vector<std::string> ids;
  for (const auto& i : items) ids.push_back(i.itemId);
  // Each channel is followed by its set-points, in tree order, then comes each instrument's Device
  // exchange, and the flag comes last.
  EXPECT_EQ(ids, (std::vector<std::string>{"COM1.A[1].x", "COM1.A[1].x_Set1", "COM1.A[1].x_Set2",
                                           "COM1.A[1].y", "COM1.A[1].y_Set1", "COM1.A[1].y_Set2",
                                           "COM1.B[1].z", "COM1.A[1].Device exchange",
                                           "COM1.B[1].Device exchange", "Server`s_Device`s_Tree_Changed"}));
  // Index 7 is A's Device exchange, the first writable entry.
  EXPECT_EQ(items[7].rights, opcua::kAccessRead | opcua::kAccessWrite);
  EXPECT_EQ(items.back().dataType, opcua::kDataTypeBoolean);
  EXPECT_EQ(items[0].dataType, opcua::kDataTypeString);
}

// Each case runs on a fresh Fixture. Per the Qualities table, 0xC0 is Good, 0x1C out of service
// and 0x08 not connected. Handles 2, 299, 303 and 2303 name no object and read "Deleted". In
// number mode a Bad read carries no value, except the command item, which is always a String.
TEST(ReadRules, TableOverTextAndNumberModes) {
  enum Setup {
    kNormal,
    kStopped,
    kCollectionOff,
    kCollectionOffExternal,
    kBadChecked,
    kBadUnchecked,
    kDeviceDeleted
  };
  struct Case {
    const char* name;
    Setup setup;
    bool text;
    ItemHandle handle;
    Variant value;
    int quality;
  } cases[] = {
      // A text where the item is a String; elsewhere the Bad status alone says it.
      {"stopped channel", kStopped, true, 300, Variant::of<std::string>("Server disable"), 0x1C},
      {"stopped channel, number", kStopped, false, 300, Variant(), 0x1C},
      {"stopped set-point, number", kStopped, false, 2300, Variant(), 0x1C},
      {"stopped command item, number", kStopped, false, 0, Variant::of<std::string>("Server disable"), 0x1C},
      {"stopped flag", kStopped, true, 260, Variant(), 0x1C},
      {"flag", kNormal, true, 260, Variant::of<bool>(false), 0xC0},
      {"command item", kNormal, true, 1, Variant::of<std::string>("Set command..."), 0xC0},
      {"deleted instrument", kDeviceDeleted, true, 0, Variant::of<std::string>("Set command..."), 0x1C},
      {"no instrument 2", kNormal, true, 2, Variant::of<std::string>("Deleted"), 0x1C},
      {"gap 299", kNormal, true, 299, Variant::of<std::string>("Deleted"), 0x1C},
      {"past channels", kNormal, true, 303, Variant::of<std::string>("Deleted"), 0x1C},
      {"past channels, number", kNormal, false, 303, Variant(), 0x1C},
      {"past set-points", kNormal, true, 2303, Variant::of<std::string>("Deleted"), 0x1C},
      {"collection off", kCollectionOff, true, 300, Variant::of<std::string>("Device reading disable"), 0x1C},
      {"collection off, number", kCollectionOff, false, 4300, Variant(), 0x1C},
      {"collection off, external", kCollectionOffExternal, true, 300, Variant::of<std::string>("12.5 "),
       0xC0},
      {"good text", kNormal, true, 300, Variant::of<std::string>("12.5 "), 0xC0},
      {"good number", kNormal, false, 300, Variant::of<double>(12.500001), 0xC0},
      {"set1 text", kNormal, true, 2300, Variant::of<std::string>("1"), 0xC0},
      {"set2 number", kNormal, false, 4300, Variant::of<int32_t>(0), 0xC0},
      {"bad checked text", kBadChecked, true, 300, Variant::of<std::string>("Нет связи"), 0x08},
      {"bad checked set-point", kBadChecked, true, 2300, Variant::of<std::string>("Нет связи"), 0x08},
      {"bad unchecked text", kBadUnchecked, true, 300, Variant::of<std::string>("disable"), 0x08},
      {"bad number", kBadChecked, false, 300, Variant(), 0x08},
  };
  for (const Case& c : cases) {
    Fixture f;
    // Text mode is set per case, because it decides whether a Bad read still carries a text.
    f.server.OPCstring = c.text;
    f.x->SetValue(12.5);
    f.x->SetSet1(1);
    if (c.setup == kStopped) f.server.FServerEnabled = false;
    // With collection off, a channel reads "Device reading disable", unless the channel is
    // external, in which case its value is still read as Good.
    if (c.setup == kCollectionOff || c.setup == kCollectionOffExternal) f.server.FCollectionRunning = false;
    if (c.setup == kCollectionOffExternal) f.x->SetExternal(true);
    if (c.setup == kBadChecked || c.setup == kBadUnchecked) {
      f.x->SetQuality(0x08);
      f.x->SetStateText("Нет связи");
      // Check state 1 shows the channel's state text; check state 0 shows "disable" in its place.
      f.x->SetCheckState(c.setup == kBadChecked ? 1 : 0);
    }
    if (c.setup == kDeviceDeleted) f.a->SetDeleted(true);
    const opcua::ItemValue r = f.server.ReadItem(c.handle);
    EXPECT_EQ(r.quality, c.quality) << c.name;
    if (!r.value.isEmpty()) {
      // Any value that is sent must have exactly the type that ItemDataType declares for that
      // handle.
      EXPECT_EQ(opcua::DataTypeOf(r.value), opcua::NodeId(0, f.server.ItemDataType(c.handle)))
          << c.name << ": a value of another type than the item declares";
    }
    // Doubles are compared with a tolerance, because a Good number read may be offset by 0.000001
    // (12.500001).
    if (const double* d = c.value.get<double>()) {
      ASSERT_NE(r.value.get<double>(), nullptr) << c.name;
      EXPECT_NEAR(*r.value.get<double>(), *d, 1e-9) << c.name;
    } else {
      EXPECT_TRUE(r.value == c.value) << c.name << ": got " << TextOf(r);
    }
  }
}

TEST(ReadRules, GoodChannelAlternatesSoThatNoTwoReadsAreEqual) {
  Fixture f;
  f.x->SetValue(12.5);
  // A Good channel alternates between a form with a trailing space and a plain one, so two reads
  // in a row never give equal values.
  EXPECT_EQ(TextOf(f.server.ReadItem(300)), "12.5 ");
  EXPECT_EQ(TextOf(f.server.ReadItem(300)), "12.5");
  EXPECT_EQ(TextOf(f.server.ReadItem(300)), "12.5 ");
  f.server.OPCstring = false;
  // In number mode the alternation adds 0.000001 in place of the space.
  EXPECT_EQ(*f.server.ReadItem(300).value.get<double>(), 12.5 + 0.000001);
  EXPECT_EQ(*f.server.ReadItem(300).value.get<double>(), 12.5);
  f.x->SetValue(0.1);
  f.server.OPCstring = true;
  // The float 0.1, widened to double, prints with 15 significant digits.
  EXPECT_EQ(TextOf(f.server.ReadItem(300)), "0.100000001490116");
}

// Each value is read once from a fresh Fixture, so the text carries the trailing space. The format
// keeps 15 significant digits and writes a capital E with no plus sign; negative zero prints as
// "0".
TEST(ReadRules, ValuesUseTheGeneralFormat) {
  const struct {
    float value;
    const char* text;
  } cases[] = {{12.5f, "12.5"},
               {-3, "-3"},
               {0x1p-20f, "9.5367431640625E-7"},
               {0x1p60f, "1.15292150460685E18"},
               {-0.0f, "0"}};
  for (const auto& c : cases) {
    Fixture f;
    f.x->SetValue(c.value);
    EXPECT_EQ(TextOf(f.server.ReadItem(300)), std::string(c.text) + " ") << c.text;
  }
}

TEST(ReadRules, ObjectsReleasedByANewProjectReadDeleted) {
  Fixture f;
  f.x->SetValue(12.5);
  f.a.reset();
  f.b.reset();
  f.x.reset();
  f.y.reset();
  f.z.reset();
  ClearNetTree(f.tree);
  // With no rebuild after clearing the tree, each old handle (instruments, channel, set-point)
  // reads "Deleted" with 0x1C.
  for (ItemHandle h : {0, 1, 300, 2300, 302}) {
    const auto r = f.server.ReadItem(h);
    EXPECT_EQ(TextOf(r), "Deleted") << h;
    EXPECT_EQ(r.quality, 0x1C) << h;
  }
}

// Device indexes up to 259 are their own handles, and 260 is the flag. Larger device indexes (260,
// 261, 100000) still get handles that differ from every other handle and decode back. For
// channels, 1999 is the last index in its 2000 block (Set2 gives 4300 + 1999 = 6299), and indexes
// past it must not collide with the next kind. A handle with bit 40 set decodes to kNone.
TEST(Handles, LargeNetworksNeverShareAHandle) {
  std::set<ItemHandle> seen = {kHandleTreeChanged};
  for (size_t j : {0, 259, 260, 261, 100000}) {
    const ItemHandle h = DeviceHandle(j);
    EXPECT_TRUE(seen.insert(h).second) << "device " << j;
    const ItemRef r = DecodeHandle(h);
    EXPECT_EQ(r.kind, ItemKind::kDevice);
    EXPECT_EQ(r.index, j);
  }
  EXPECT_EQ(DeviceHandle(259), 259u);
  for (size_t i : {0, 1999, 2000, 2001, 9999999}) {
    for (ItemKind k : {ItemKind::kChannel, ItemKind::kSet1, ItemKind::kSet2}) {
      const ItemHandle h = ChannelHandle(k, i);
      EXPECT_TRUE(seen.insert(h).second) << "channel " << i;
      const ItemRef r = DecodeHandle(h);
      EXPECT_EQ(r.kind, k);
      EXPECT_EQ(r.index, i);
    }
  }
  EXPECT_EQ(ChannelHandle(ItemKind::kSet2, 1999), 6299u);
  EXPECT_EQ(DecodeHandle(ItemHandle(1) << 40).kind, ItemKind::kNone);
}

size_t ThreadCount() {
  size_t n = 0;
  // Each entry under /proc/self/task is one thread of the process, so this works on Linux only.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// One Write of many values to a command item: one command runs, the rest are refused, and
// the process does not grow a thread per value.
TEST(Writes, ACommandItemTakesOneCommandAtATime) {
  Fixture f;
  f.b->SetPortName("COM250");  // no such device: each command ends at once once it has the line
  // Holding the port's named lock keeps the first command's thread waiting, so that command is
  // still running during all the writes below.
  platform::NamedLock line = platform::NamedLock::Open(f.b->PortLockName());
  ASSERT_TRUE(line.Lock());  // the first command waits on the line
  const size_t before = ThreadCount();
  std::map<uint32_t, int> statuses;
  // Of 2000 different commands sent while one is running, only the first ("1;0") is taken; every
  // other write is refused with BadTooManyOperations.
  for (int i = 0; i < 2000; ++i)
    ++statuses[f.server.Write(1, Variant::of<std::string>("1;" + std::to_string(i)))];
  EXPECT_EQ(TThreadOPCSingle::Running(), 1);
  EXPECT_LE(ThreadCount(), before + 3);  // one command thread (a sanitizer may add its own)
  EXPECT_EQ(statuses[opcua::status::Good], 1);
  EXPECT_EQ(statuses[opcua::status::BadTooManyOperations], 1999);
  EXPECT_EQ(f.b->CommandText(), "1;0");
  // After the lock is released and the command has ended, a new write is taken again. The second
  // WaitAll keeps that thread from outliving the Fixture.
  line.Unlock();
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(60)));
  EXPECT_EQ(f.server.Write(1, Variant::of<std::string>("1;1")), opcua::status::Good);
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(60)));
}

TEST(Writes, CommandItemStartsTheInstrumentCommand) {
  Fixture f;
  // Handle 1 is B's Device exchange; the written text becomes B's command.
  f.server.WriteItem(1, Variant::of<std::string>(":1;7;"));
  EXPECT_EQ(f.b->CommandText(), ":1;7;");
  // Handle 300 is channel x, so A's command text stays empty.
  f.server.WriteItem(300, Variant::of<std::string>("ignored"));  // channels take no writes
  EXPECT_EQ(f.a->CommandText(), "");
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(60)));
  // Once the command thread has finished, B's answer is no longer the "Set command..."
  // placeholder.
  EXPECT_NE(f.b->CommandAnswer(), "Set command...");
}

}  // namespace
}  // namespace korvel

namespace korvel {
namespace {

TEST(Qualities, DaWordsBecomeStatusCodesWithValidLimitBits) {
  struct Case {
    int quality;
    uint32_t status;
  };
  // The low two bits of the DA word are limit bits. Low (0xC1) gives 0x100 and high (0x1E) gives
  // 0x200, each together with 0x400, the DataValue info type. A word with no exact match falls
  // back to its major bits: 0x44 gives Uncertain and 0x00 gives plain Bad.
  const Case cases[] = {
      {0xC0, 0x00000000},          // Good
      {0x1C, 0x808D0000},          // BadOutOfService
      {0x10, 0x808C0000},          // BadSensorFailure
      {0x0C, 0x808B0000},          // BadDeviceFailure
      {0x08, 0x808A0000},          // BadNotConnected
      {0xC1, 0x00000500},          // Good, low limited: limit bits need InfoType DataValue
      {0x1E, 0x808D0000 | 0x600},  // high limited
      {0x44, 0x40000000},          // an Uncertain word by its major bits
      {0x00, 0x80000000},          // plain Bad
  };
  for (const Case& c : cases) {
    EXPECT_EQ(opcua::QualityToStatus(c.quality), c.status) << std::hex << c.quality;
  }
}

}  // namespace
}  // namespace korvel
