/*
 * Checks how a NetTree is written to and read back from the "[Net Configuration]" section of a
 * project file, and how ProjectCommands drives new, save, open and close through a ProjectUi. Each
 * node becomes a "<level>Item<index>" record of bar-separated fields plus an "Expanded" key, with
 * indexes counted over the nodes in depth-first order. Result code 0 is success, -1 marks
 * incomplete input or a refused or failed save, and -2 marks a damaged field or an unreadable
 * file. ReadBytes and WriteBytes handle the raw bytes, so the tests see exactly what was written.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "editor/itemslib_u.h"
#include "editor/prjfunc_u.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "temp_dir.h"

namespace korvel {
namespace {

// Binary mode keeps CR LF pairs and non-ASCII name bytes unchanged for the byte-exact comparisons.
std::string ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is closed at the end of the statement, so the file is complete before the
// code under test opens it.
void WriteBytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// One network, one port, one instrument, two channels.
void BuildSmallTree(NetTree& tree) {
  TreeNode* net = AddNetNode(tree);
  auto n = net->DataAs<TNet>();
  n->SetName("Сеть");
  n->SetIpAddress("10.0.0.1");
  TreeNode* port = AddPortNode(tree, net);
  TreeNode* dev = AddDeviceNode(tree, port);
  AddChannelNode(tree, dev);
  TreeNode* second = AddChannelNode(tree, dev);
  // The first channel keeps the default period of 5, so the two channel records differ only in
  // that field (5 against 60).
  second->DataAs<TChan>()->SetPeriod(60);
  // Only items 0 and 2, the network and the instrument, are written with Expanded=1.
  net->SetExpanded(true);
  dev->SetExpanded(true);
}

TEST(ProjectFile, SmallTreeIsWrittenAsTenKeysInOrderInCp1251) {
  TempDir dir;
  NetTree tree;
  BuildSmallTree(tree);
  ASSERT_EQ(SaveNetConfiguration(tree, dir / "a.net").code, 0);
  // Five nodes give ten keys. A port record holds the name, baud rate, two search bounds and the
  // check state. An instrument record repeats the port name and baud rate before its own name,
  // type 3, address 1, setpoint flag and check state. A channel record adds its name, number,
  // check state, period and save flag. Names are written as CP1251 bytes.
  const std::string expected =
      "[Net Configuration]\r\n"
      "0Item0=|\xD1\xE5\xF2\xFC|10.0.0.1|255.255.255.255|0|\r\n"
      "0Item0Expanded=1\r\n"
      "1Item1=|COM1|9600|0|10|0|\r\n"
      "1Item1Expanded=0\r\n"
      "2Item2=|COM1|9600|\xCF\xF0\xE8\xE1\xEE\xF0|3|1|0|0|\r\n"
      "2Item2Expanded=1\r\n"
      "3Item3=|COM1|9600|\xCF\xF0\xE8\xE1\xEE\xF0|3|1|\xCA\xE0\xED\xE0\xEB|0|0|5|0|\r\n"
      "3Item3Expanded=0\r\n"
      "3Item4=|COM1|9600|\xCF\xF0\xE8\xE1\xEE\xF0|3|1|\xCA\xE0\xED\xE0\xEB|0|0|60|0|\r\n"
      "3Item4Expanded=0\r\n";
  EXPECT_EQ(ReadBytes(dir / "a.net"), expected);
}

TEST(ProjectFile, SavingReplacesTheSectionAndKeepsOtherSections) {
  TempDir dir;
  // 3Item9 lies beyond anything the new tree writes, so it disappears only if the whole section is
  // replaced rather than rewritten key by key; the [Other] section must survive.
  WriteBytes(dir / "a.net",
             "[Other]\r\nkeep=1\r\n[Net Configuration]\r\n0Item0=|old|1|2|0|\r\n3Item9=|stale|\r\n");
  NetTree tree;
  AddNetNode(tree);
  ASSERT_EQ(SaveNetConfiguration(tree, dir / "a.net").code, 0);
  const std::string bytes = ReadBytes(dir / "a.net");
  EXPECT_NE(bytes.find("keep=1"), std::string::npos);
  EXPECT_EQ(bytes.find("stale"), std::string::npos);
  EXPECT_EQ(bytes.find("old"), std::string::npos);
}

TEST(ProjectFile, RoundTripRestoresStructureFieldsChecksAndExpansion) {
  TempDir dir;
  NetTree tree;
  BuildSmallTree(tree);
  // NodesOfLevel(3)[1] below is the second channel, the one with period 60.
  auto devNode = tree.NodesOfLevel(2)[0];
  auto dev = devNode->DataAs<TDev>();
  dev->SetName("Печь");
  dev->SetAddress(5);
  dev->SetCheckState(2);
  auto chanNode = tree.NodesOfLevel(3)[1];
  auto chan = chanNode->DataAs<TChan>();
  chan->SetName("T1");
  chan->SetCheckState(1);
  chan->SetSaveToDb(true);
  // After loading, the ItemId reads "COM1.Печь[5].T1", built from the port name, instrument name,
  // address and channel name, so the binding must pick up the name and address set above.
  chan->BindToInstrument(dev.get());
  ASSERT_EQ(SaveNetConfiguration(tree, dir / "a.net").code, 0);

  NetTree loaded;
  ASSERT_EQ(LoadNetConfiguration(loaded, dir / "a.net").code, 0);
  ASSERT_EQ(loaded.Count(), 5u);
  const auto chans = loaded.NodesOfLevel(3);
  const auto c = chans[1]->DataAs<TChan>()->Snapshot();
  EXPECT_EQ(c.ItemId, "COM1.Печь[5].T1");
  EXPECT_EQ(c.Period, 60);
  EXPECT_TRUE(c.SaveToDb);
  EXPECT_EQ(chans[1]->CheckState(), 1);
  EXPECT_EQ(chans[1]->Caption(), "T1");
  const auto devs = loaded.NodesOfLevel(2);
  EXPECT_EQ(devs[0]->Caption(), "Печь");
  EXPECT_EQ(devs[0]->CheckState(), 2);
  EXPECT_TRUE(devs[0]->Expanded());
  EXPECT_TRUE(loaded.NodesOfLevel(0)[0]->Expanded());
  // The port was never expanded, so its flag comes back false while the network and instrument
  // flags come back true.
  EXPECT_FALSE(loaded.NodesOfLevel(1)[0]->Expanded());
  // Instruments and channels share the port's handle and lock after loading.
  const auto port = loaded.NodesOfLevel(1)[0]->DataAs<TCOM>();
  EXPECT_EQ(chans[0]->DataAs<TChan>()->Link(), port->Link());
  EXPECT_EQ(chans[0]->DataAs<TChan>()->PortLockName(), port->PortLockName());
}

// Reading rules of single records.
struct RecordCase {
  // name labels failures through SCOPED_TRACE, level picks the object type in Make, record is one
  // key's value text, and result is what LoadFromRecord must return.
  const char* name;
  int level;
  std::string record;
  int result;
  std::string check;  // what the object then shows
};

// Joins the fields a record sets, separated by commas, so one comparison checks them all. The
// network, port and instrument casts are tried first; anything else is read as a channel through
// its Snapshot.
std::string Show(const TNetObject& o) {
  if (auto* n = dynamic_cast<const TNet*>(&o)) {
    return n->Name() + "," + n->IpAddress() + "," + n->SubnetMask() + "," + std::to_string(n->CheckState());
  }
  if (auto* p = dynamic_cast<const TCOM*>(&o)) {
    return p->PortName() + "," + std::to_string(p->BaudRate()) + "," + std::to_string(p->SearchFirst()) + "," +
           std::to_string(p->SearchLast()) + "," + std::to_string(p->CheckState());
  }
  if (auto* d = dynamic_cast<const TDev*>(&o)) {
    return d->PortName() + "," + std::to_string(d->BaudRate()) + "," + d->Name() + "," +
           std::to_string(d->DeviceType()) + "," + std::to_string(d->Address()) + "," +
           std::to_string(d->ReadSetPoints()) + "," + std::to_string(d->CheckState());
  }
  const auto c = dynamic_cast<const TChan&>(o).Snapshot();
  return c.PortName + "," + std::to_string(c.BaudRate) + "," + c.DeviceName + "," + std::to_string(c.DeviceType) +
         "," + std::to_string(c.Address) + "," + c.Name + "," + std::to_string(c.Number) + "," +
         std::to_string(c.CheckState) + "," + std::to_string(c.Period) + "," + std::to_string(c.SaveToDb);
}

// Every level above 2 falls to the default branch and yields a channel.
std::unique_ptr<TNetObject> Make(int level) {
  switch (level) {
    case 0: return std::make_unique<TNet>();
    case 1: return std::make_unique<TCOM>();
    case 2: return std::make_unique<TDev>("lock");
    default: return std::make_unique<TChan>("lock");
  }
}

TEST(Records, ReadingRules) {
  // Holds 250 characters. With its two bars the name takes 252 of the 255 characters read, so the
  // address after it is cut off and the record ends incomplete, leaving the default 172.0.0.0.
  const std::string long255 = std::string(250, 'x');
  // A port read as 70000, 300, -1 and 257 shows 4464, 44, 255 and 1: the baud rate wraps to 16
  // bits and the other three fields to 8. A non-number or a missing bar gives -1, and a channel
  // check state or period that is not an integer gives -2; either way the later fields keep their
  // defaults. A bad channel number gives only -1. A channel port of just "COM" keeps every
  // default, while an over-long or short port name elsewhere keeps only the old name. Any non-zero
  // flag reads as 1.
  const RecordCase cases[] = {
      {"port name too long keeps COM1, takes the rest", 1, "|COM123456|19200|2|20|1|", 0, "COM1,19200,2,20,1"},
      {"port numbers stored into their width", 1, "|COM2|70000|300|-1|257|", 0, "COM2,4464,44,255,1"},
      {"port non-number ends incomplete", 1, "|COM2|fast|2|20|1|", -1, "COM2,9600,0,10,0"},
      {"port missing bar ends incomplete", 1, "|COM2|19200", -1, "COM2,9600,0,10,0"},
      {"text before the first bar is skipped", 1, "junk|COM5|1200|1|2|0|", 0, "COM5,1200,1,2,0"},
      {"channel port COM rejects the whole record", 3, "|COM|9600|Dev|3|1|Name|0|1|5|0|", -1,
       "COM1,9600,Прибор,0,1,Канал,0,0,5,0"},
      {"channel complete", 3, "|COM7|4800|Dev|17|9|T|3|1|60|7|", 0, "COM7,4800,Dev,17,9,T,3,1,60,1"},
      {"channel check state not an integer", 3, "|COM7|4800|Dev|17|9|T|3|on|60|0|", -2,
       "COM7,4800,Dev,17,9,T,3,0,5,0"},
      {"channel period not an integer", 3, "|COM7|4800|Dev|17|9|T|3|1|5s|0|", -2, "COM7,4800,Dev,17,9,T,3,1,5,0"},
      {"channel number not a number", 3, "|COM7|4800|Dev|17|9|T|x|1|5|0|", -1, "COM7,4800,Dev,17,9,T,0,0,5,0"},
      {"instrument setpoint flag any non-zero", 2, "|COM2|9600|Печь|46|7|5|1|", 0, "COM2,9600,Печь,46,7,1,1"},
      {"instrument short port name kept old", 2, "|CO|9600|P|46|7|0|1|", 0, "COM1,9600,P,46,7,0,1"},
      {"network check not an integer", 0, "|N|1.2.3.4|255.0.0.0|x|", -2, "N,1.2.3.4,255.0.0.0,0"},
      {"network record cut at 255 characters", 0, "|" + long255 + "|1.2.3.4|255.0.0.0|1|", -1,
       long255 + ",172.0.0.0,255.255.255.255,0"},
      {"port record beyond 255 loses later fields", 1, "|COM4|" + std::string(250, '0') + "1|1|2|3|", -1,
       "COM4,9600,0,10,0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto object = Make(c.level);
    std::string error;
    EXPECT_EQ(object->LoadFromRecord(c.record, &error), c.result);
    EXPECT_EQ(Show(*object), c.check);
    // A damaged field's error must quote the offending text, so it contains an apostrophe.
    if (c.result == -2) {
      EXPECT_NE(error.find('\''), std::string::npos) << error;
    }
  }
}

TEST(ProjectFile, LoadingRulesAcrossRecords) {
  struct Case {
    const char* name;
    std::string section;
    int result;
    std::string shape;  // levels of the nodes in order
  };
  // Shape lists node levels depth-first, so "010" means two networks with a port under the first.
  // A missing index (Item2 here) or a channel directly under a network stops reading with code 0
  // and keeps the nodes read so far. Without 0Item0 the code is -1 and one fresh network remains.
  // In the last case the check state "yes" on 3Item3 gives -2 with four nodes.
  const Case cases[] = {
      {"keys in other letter case are found", "0item0=|N|1|2|0|\r\n1ITEM1=|COM2|9600|0|10|0|\r\n", 0, "01"},
      {"a second network record makes a second root",
       "0Item0=|A|1|2|0|\r\n1Item1=|COM2|9600|0|10|0|\r\n0Item2=|B|1|2|0|\r\n0Item2Expanded=1\r\n", 0, "010"},
      {"a gap ends the structure pass", "0Item0=|A|1|2|0|\r\n1Item1=|COM2|9600|0|10|0|\r\n1Item3=|COM3|9600|0|10|0|\r\n",
       0, "01"},
      {"a channel without instrument ends it", "0Item0=|A|1|2|0|\r\n3Item1=|COM2|9600|D|0|1|C|0|0|5|0|\r\n", 0, "0"},
      {"no 0Item0 gives one fresh network", "1Item1=|COM2|9600|0|10|0|\r\n", -1, "0"},
      {"damaged record keeps the nodes read so far",
       "0Item0=|A|1|2|0|\r\n1Item1=|COM2|9600|0|10|0|\r\n2Item2=|COM2|9600|D|3|1|0|0|\r\n"
       "3Item3=|COM2|9600|D|3|1|C|0|yes|5|0|\r\n3Item4=|COM2|9600|D|3|1|C|0|0|5|0|\r\n",
       -2, "0123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir / "p.net", "[Net Configuration]\r\n" + c.section);
    NetTree tree;
    const ProjectFileResult r = LoadNetConfiguration(tree, dir / "p.net");
    EXPECT_EQ(r.code, c.result) << r.error;
    std::string shape;
    for (const auto& n : tree.DepthFirst()) shape += std::to_string(n->Level());
    EXPECT_EQ(shape, c.shape);
  }
}

// The flag keyed Item1 ends up on the first root, which shows as expanded although 0Item0Expanded
// is 0; the second root stays collapsed.
TEST(ProjectFile, SecondRootsExpandedFlagGoesToTheFirstRoot) {
  TempDir dir;
  WriteBytes(dir / "p.net",
             "[Net Configuration]\r\n0Item0=|A|1|2|0|\r\n0Item0Expanded=0\r\n0Item1=|B|1|2|0|\r\n0Item1Expanded=1\r\n");
  NetTree tree;
  ASSERT_EQ(LoadNetConfiguration(tree, dir / "p.net").code, 0);
  const auto roots = tree.Children(nullptr);
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_TRUE(roots[0]->Expanded());
  EXPECT_FALSE(roots[1]->Expanded());
}

TEST(ProjectFile, DamagedRecordErrorNamesTheOffendingText) {
  TempDir dir;
  // The check-state field holds non-text bytes followed by "garbage". The error must name both
  // that text and the key, and only the network node is kept.
  WriteBytes(dir / "p.net", "[Net Configuration]\r\n0Item0=|A|1|2|\x01\xFF\x80garbage|\r\n");
  NetTree tree;
  const ProjectFileResult r = LoadNetConfiguration(tree, dir / "p.net");
  EXPECT_EQ(r.code, -2);
  EXPECT_NE(r.error.find("garbage"), std::string::npos) << r.error;
  EXPECT_NE(r.error.find("0Item0"), std::string::npos) << r.error;
  EXPECT_EQ(tree.Count(), 1u);
}

TEST(ProjectFile, UnreadableFileIsAnErrorAndLeavesTheTree) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.net");  // exists, cannot be read as a file
  NetTree tree;
  TreeNode* net = AddNetNode(tree);
  AddPortNode(tree, net);
  // A path that exists but is a directory gives -2 with the path in the error, and the tree keeps
  // its two existing nodes.
  const ProjectFileResult r = LoadNetConfiguration(tree, dir / "folder.net");
  EXPECT_EQ(r.code, -2);
  EXPECT_NE(r.error.find("folder.net"), std::string::npos);
  EXPECT_EQ(tree.Count(), 2u);
}

TEST(ProjectFile, BinaryGarbageNeitherCrashesNorLoadsNodes) {
  TempDir dir;
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  WriteBytes(dir / "p.net", garbage);
  NetTree tree;
  // A file with no usable section ends like one without 0Item0: the code is -1 and one fresh
  // network remains.
  const ProjectFileResult r = LoadNetConfiguration(tree, dir / "p.net");
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(tree.Count(), 1u);
}

TEST(ProjectFile, MoreThan65536NodesIsRefusedOnSaveAndReportedOnLoad) {
  TempDir dir;
  NetTree tree;
  // The network, port and instrument are three nodes, so kMaxProjectNodes - 2 channels put the
  // total one past the limit.
  TreeNode* dev = AddDeviceNode(tree, AddPortNode(tree, AddNetNode(tree)));
  for (size_t i = 0; i < kMaxProjectNodes - 2; ++i) AddChannelNode(tree, dev);
  ASSERT_EQ(tree.Count(), kMaxProjectNodes + 1);
  WriteBytes(dir / "p.net", "[Net Configuration]\r\n0Item0=|old|1|2|0|\r\n");
  const ProjectFileResult saved = SaveNetConfiguration(tree, dir / "p.net");
  // The save is refused before anything is written: code -1, the limit in the error, and the old
  // record still in the file.
  EXPECT_EQ(saved.code, -1);
  EXPECT_NE(saved.error.find("65536"), std::string::npos);
  EXPECT_NE(ReadBytes(dir / "p.net").find("old"), std::string::npos);  // untouched

  std::string section = "[Net Configuration]\r\n0Item0=|A|1|2|0|\r\n1Item1=|COM2|9600|0|10|0|\r\n"
                        "2Item2=|COM2|9600|D|3|1|0|0|\r\n";
  // The records run from 0Item0 to 3Item<kMaxProjectNodes>, one more than the limit. Loading keeps
  // exactly kMaxProjectNodes nodes and reports the first record past the limit with -2.
  for (size_t n = 3; n <= kMaxProjectNodes; ++n) section += "3Item" + std::to_string(n) + "=|COM2|9600|D|3|1|C|0|0|5|0|\r\n";
  WriteBytes(dir / "big.net", section);
  NetTree big;
  const ProjectFileResult loaded = LoadNetConfiguration(big, dir / "big.net");
  EXPECT_EQ(loaded.code, -2);
  EXPECT_NE(loaded.error.find("3Item65536"), std::string::npos) << loaded.error;
  EXPECT_EQ(big.Count(), kMaxProjectNodes);
}

TEST(ProjectFile, SaveReplacesTheFileWholeInsteadOfRewritingIt) {
  TempDir dir;
  WriteBytes(dir / "p.net", "[Net Configuration]\r\n0Item0=|old|1|2|0|\r\n");
  // A different inode afterwards shows that a new file took the old one's name rather than the old
  // file being rewritten in place.
  struct stat before {};
  ASSERT_EQ(stat((dir / "p.net").c_str(), &before), 0);
  NetTree tree;
  AddNetNode(tree);
  ASSERT_EQ(SaveNetConfiguration(tree, dir / "p.net").code, 0);
  struct stat after {};
  ASSERT_EQ(stat((dir / "p.net").c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file renamed over the old one
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no leftovers
}

TEST(ProjectFile, FailedSaveLeavesTheOldFileIntact) {
  TempDir dir;
  const auto folder = dir / "ro";
  std::filesystem::create_directory(folder);
  WriteBytes(folder / "p.net", "[Net Configuration]\r\n0Item0=|old|1|2|0|\r\n");
  // A folder where the save's temporary file must go makes the write fail, even for root.
  std::filesystem::create_directory(folder / ("p.net.tmp" + std::to_string(::getpid())));
  NetTree tree;
  AddNetNode(tree);
  const ProjectFileResult r = SaveNetConfiguration(tree, folder / "p.net");
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.error.find("Unable to write to"), std::string::npos);
  EXPECT_EQ(ReadBytes(folder / "p.net"), "[Net Configuration]\r\n0Item0=|old|1|2|0|\r\n");
}

TEST(ProjectFile, SavingAProjectReachedThroughALinkKeepsTheLinkAndTheFilesMode) {
  TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  WriteBytes(dir / "shared" / "plant.net", "[Other]\r\nA=b\r\n");
  ASSERT_EQ(::chmod((dir / "shared" / "plant.net").c_str(), 0664), 0);
  std::filesystem::create_symlink(dir / "shared" / "plant.net", dir / "plant.net");
  NetTree tree;
  AddNetNode(tree);
  // A rename onto the link's path would replace the link itself, so the save must reach the
  // target. Afterwards the link remains, the target holds both its [Other] section and the new
  // records, and its mode is still 0664.
  ASSERT_EQ(SaveNetConfiguration(tree, dir / "plant.net").code, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "plant.net"));
  const std::string saved = ReadBytes(dir / "shared" / "plant.net");
  EXPECT_NE(saved.find("[Other]\r\nA=b\r\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("0Item0="), std::string::npos) << saved;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "shared" / "plant.net").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Every question gets the preset answer. The save dialog returns savePath, where nullopt cancels,
// and counts its calls. The open dialog always cancels. The latest caption, status, error and tree
// visibility are kept for the checks.
struct ScriptedUi : ProjectUi {
  Answer answer = Answer::kNo;
  std::optional<std::filesystem::path> savePath;
  int saveDialogs = 0;
  std::string caption, status, error;
  bool treeShown = false;
  Answer AskYesNoCancel(const std::string&) override { return answer; }
  std::optional<std::filesystem::path> AskSavePath(const std::string&) override {
    ++saveDialogs;
    return savePath;
  }
  std::optional<std::filesystem::path> AskOpenPath(const std::string&) override { return std::nullopt; }
  void SetCaption(const std::string& c) override { caption = c; }
  void ShowStatus(const std::string& s) override { status = s; }
  void ShowTree(bool v) override { treeShown = v; }
  void ShowError(const std::string& e) override { error = e; }
};

TEST(ProjectCommands, NewSaveOpenCloseMoveStateCaptionAndStatus) {
  TempDir dir;
  NetTree tree;
  ScriptedUi ui;
  // The third argument is the directory that holds noname.prj, and the fourth is the caption's
  // prefix.
  ProjectCommands cmd(tree, ui, dir.path(), "OPCKorvel");
  cmd.NewProject();
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kModified);
  EXPECT_EQ(cmd.CurrentProjectFile(), dir / "noname.prj");
  EXPECT_EQ(ui.caption, "OPCKorvel - noname.prj");
  EXPECT_EQ(ui.status, "Открыт проект - noname.prj");

  // Saving to the default file, in any letter case, asks for a name; cancel changes nothing.
  EXPECT_FALSE(cmd.SaveProject(dir / "NONAME.PRJ"));
  EXPECT_EQ(ui.saveDialogs, 1);
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kModified);
  ui.savePath = dir / "plant.net";
  EXPECT_TRUE(cmd.Save());
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kSaved);
  EXPECT_EQ(ui.status, "Текущий проект сохранен - plant.net");
  EXPECT_EQ(ui.caption, "OPCKorvel - plant.net");

  // Adding a node sets kModified without any call on cmd, so the commands follow tree changes on
  // their own.
  AddPortNode(tree, tree.Children(nullptr)[0].get());
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kModified);
  ui.answer = ProjectUi::Answer::kCancel;
  // Cancel at the save question stops the close. Yes saves to plant.net and then closes, as the
  // two nodes reopened below show.
  EXPECT_FALSE(cmd.Close());
  ui.answer = ProjectUi::Answer::kYes;
  EXPECT_TRUE(cmd.Close());
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kNone);
  EXPECT_EQ(ui.status, "Проект plant.net закрыт");
  EXPECT_EQ(ui.caption, "OPCKorvel");
  EXPECT_FALSE(ui.treeShown);
  EXPECT_TRUE(cmd.CurrentProjectFile().empty());

  EXPECT_TRUE(cmd.OpenProject(dir / "plant.net"));
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kSaved);
  EXPECT_EQ(tree.Count(), 2u);  // the port saved by Yes
  EXPECT_EQ(ui.status, "Открыт проект - plant.net");
}

TEST(ProjectCommands, TheFreshNetworkOfAStartWithoutProjectIsNotOfferedForSaving) {
  TempDir dir;
  NetTree tree;
  ScriptedUi ui;
  ProjectCommands cmd(tree, ui, dir.path(), "OPCKorvel");
  // Clearing leaves a fresh network in the kModified state with no project file behind it.
  ClearNetTree(tree);
  ASSERT_EQ(cmd.ProjectState(), ProjectStateKind::kModified);
  ui.answer = ProjectUi::Answer::kYes;
  ui.savePath = dir / "x.net";
  // Even with Yes and a save path ready, ConfirmDiscard returns true without opening the save
  // dialog or reporting an error.
  EXPECT_TRUE(cmd.ConfirmDiscard());
  EXPECT_EQ(ui.saveDialogs, 0);
  EXPECT_EQ(ui.error, "") << "nothing was saved to an empty path";
}

TEST(ProjectCommands, DamagedFileIsReportedAndOpenDoesNotComplete) {
  TempDir dir;
  WriteBytes(dir / "bad.net", "[Net Configuration]\r\n0Item0=|A|1|2|zero|\r\n");
  NetTree tree;
  ScriptedUi ui;
  ProjectCommands cmd(tree, ui, dir.path(), "OPCKorvel");
  cmd.NewProject();
  // A file that loads with -2 makes OpenProject fail, shows the error with the bad text, and keeps
  // noname.prj as the current file.
  EXPECT_FALSE(cmd.OpenProject(dir / "bad.net"));
  EXPECT_NE(ui.error.find("zero"), std::string::npos);
  EXPECT_EQ(cmd.CurrentProjectFile(), dir / "noname.prj");
  // A missing file opens as one fresh network, Saved.
  EXPECT_TRUE(cmd.OpenProject(dir / "absent.net"));
  EXPECT_EQ(tree.Count(), 1u);
  EXPECT_EQ(cmd.ProjectState(), ProjectStateKind::kSaved);
}

}  // namespace
}  // namespace korvel
