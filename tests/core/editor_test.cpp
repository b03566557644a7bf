/*
 * Exercises the network tree editor on a tree of one network, one port, two instruments and two
 * channels each, rebuilt in SetUp for every test. Each test calls a tree function, then checks
 * both the nodes and the TNet, TCOM, TDev and TChan objects they carry, so node and object state
 * must move together. TearDown waits up to 30 s for every TThreadOPCSingle worker, so none still
 * runs when the next test builds its tree.
 */
#include <gtest/gtest.h>

#include "editor/editcmd_u.h"
#include "editor/itemslib_u.h"
#include "fake_link.h"
#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/notify_u.h"
#include "network/thsingleOPC_u.h"

namespace korvel {
namespace {

class EditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    net_ = AddNetNode(tree_);
    port_ = AddPortNode(tree_, net_);
    a_ = AddDeviceNode(tree_, port_);
    b_ = AddDeviceNode(tree_, port_);
    for (TreeNode* d : {a_, b_}) {
      AddChannelNode(tree_, d);
      AddChannelNode(tree_, d);
    }
  }
  void TearDown() override { TThreadOPCSingle::WaitAll(std::chrono::seconds(30)); }
  // The object behind child i of a device node, i counted from 0.
  TreeNode* ChanNode(TreeNode* dev, size_t i) { return tree_.Child(dev, i).get(); }

  NetTree tree_;
  TreeNode *net_, *port_, *a_, *b_;
};

// Check states: 0 unchecked, 1 checked, 2 mixed. A change cascades down to channels and back up
// through instrument, port and network.
TEST_F(EditorTest, CheckingCascadesDownAndRecomputesAncestors) {
  ApplyNodeCheck(tree_, a_, 1);
  EXPECT_EQ(ChanNode(a_, 1)->DataAs<TChan>()->CheckState(), 1);
  EXPECT_EQ(port_->CheckState(), 2);  // one instrument of two
  EXPECT_EQ(port_->DataAs<TCOM>()->CheckState(), 2);
  EXPECT_EQ(net_->CheckState(), 2);
  ApplyNodeCheck(tree_, ChanNode(b_, 0), 1);
  EXPECT_EQ(b_->CheckState(), 2);
  ApplyNodeCheck(tree_, ChanNode(b_, 1), 2);  // grayed counts as checked
  EXPECT_EQ(b_->CheckState(), 1);             // the last unchecked channel checks its instrument
  EXPECT_EQ(port_->CheckState(), 1);
  EXPECT_EQ(net_->DataAs<TNet>()->CheckState(), 1);

  ChanNode(a_, 0)->SetValueText("4.2");
  ChanNode(a_, 0)->DataAs<TChan>()->SetValue(4.2);
  Notifier().ProjectState(ProjectStateKind::kSaved);
  // Unchecking clears each channel's value text, sets quality 28 and turns a saved project back
  // into modified.
  ApplyNodeCheck(tree_, a_, 0);
  EXPECT_EQ(ChanNode(a_, 0)->ValueText(), "");
  EXPECT_EQ(ChanNode(a_, 0)->DataAs<TChan>()->Quality(), 28);
  EXPECT_EQ(port_->CheckState(), 2);
  EXPECT_EQ(Notifier().Project(), ProjectStateKind::kModified);
}

// The test holds shared pointers to the objects, so they outlive their nodes. CommandAnswer is
// checked only after WaitAll, because the worker sets it.
TEST_F(EditorTest, DeletingAnInstrumentMarksItsObjectsAndKeepsThemAlive) {
  auto dev = a_->DataAs<TDev>();
  auto chan = ChanNode(a_, 0)->DataAs<TChan>();
  TreeChanged = false;
  DeleteDeviceNode(tree_, a_);
  EXPECT_EQ(tree_.ChildCount(port_), 1u);
  EXPECT_TRUE(TreeChanged);
  EXPECT_TRUE(dev->Deleted());
  EXPECT_EQ(chan->StateText(), "Deleted");
  EXPECT_EQ(chan->Quality(), 28);
  ASSERT_TRUE(TThreadOPCSingle::WaitAll(std::chrono::seconds(30)));
  EXPECT_EQ(dev->CommandAnswer(), "Deleted");

  DeleteChannelNode(tree_, b_);  // wrong level: nothing
  EXPECT_EQ(tree_.ChildCount(b_), 2u);
  std::weak_ptr<TCOM> port = port_->DataAs<TCOM>();
  auto survivor = ChanNode(b_, 1)->DataAs<TChan>();
  // Deleting the port releases its object, marks the remaining channels deleted and leaves only
  // the network node.
  DeletePortNode(tree_, port_);
  EXPECT_TRUE(port.expired());
  EXPECT_EQ(survivor->StateText(), "Deleted");
  EXPECT_EQ(tree_.Count(), 1u);
}

TEST_F(EditorTest, RenamingThePortReachesEveryIdentifierBelowIt) {
  port_->DataAs<TCOM>()->SetPortName("COM3");
  a_->DataAs<TDev>()->SetName("Печь");
  // Rebinding from the network rebuilds every identifier below it as port.device[n].channel.
  RebindBelow(tree_, net_);
  EXPECT_EQ(a_->DataAs<TDev>()->ExchangeItemId(), "COM3.Печь[1].Device exchange");
  EXPECT_EQ(ChanNode(a_, 1)->DataAs<TChan>()->ItemId(), "COM3.Печь[1].Канал");
  EXPECT_EQ(ChanNode(b_, 0)->DataAs<TChan>()->ItemId(), "COM3.Прибор[1].Канал");
}

// Type 17 names channels 0..23 "Channel n+1" and the rest as discrete 1..16 (24→1, 39→16). Type 30
// switches at 12. Others stay "Channel n+1". In a map each bracket gives its first number and "x"
// gives -1.
TEST(ChannelNaming, MeterChannelsAndMaps) {
  EXPECT_EQ(ChannelName(17, 23), "Channel 24");
  EXPECT_EQ(ChannelName(17, 24), "Дискретный 1");
  EXPECT_EQ(ChannelName(17, 39), "Дискретный 16");
  EXPECT_EQ(ChannelName(30, 11), "Channel 12");
  EXPECT_EQ(ChannelName(30, 12), "Diskret 1");
  EXPECT_EQ(ChannelName(3, 0), "Channel 1");
  EXPECT_EQ(ChannelMapNumbers("[0,8][1,9][x][7]"), (std::vector<int>{0, 1, -1, 7}));
  EXPECT_EQ(ChannelMapNumbers(kTavik40Map).size(), 40u);
  EXPECT_TRUE(ChannelMapNumbers("").empty());
}

TEST_F(EditorTest, ReadConfigurationBuildsTheMetersChannels) {
  auto dev = a_->DataAs<TDev>();
  dev->SetDeviceType(17);
  std::string asked;
  // The callback receives the question and answers it; true lets the configuration be built.
  ReadConfiguration(tree_, a_, [&](const std::string& q) {
    asked = q;
    return true;
  });
  EXPECT_EQ(asked, "Добавляется Tavik-40 ?");
  EXPECT_EQ(a_->Caption(), "Tavik-40");
  ASSERT_EQ(tree_.ChildCount(a_), 40u);
  auto last = ChanNode(a_, 39)->DataAs<TChan>();
  EXPECT_EQ(last->Number(), 39);
  EXPECT_EQ(last->Name(), "Дискретный 16");
  EXPECT_EQ(last->CheckState(), 0);
  EXPECT_EQ(last->ItemId(), "COM1.Tavik-40[1].Дискретный 16");

  dev->SetDeviceType(30);
  // Reading again with type 30 replaces the 40 channels with 18. The last, index 17, is "Diskret
  // 6", since 17 − 11 = 6.
  ReadConfiguration(tree_, a_, [](const std::string&) { return true; });
  ASSERT_EQ(tree_.ChildCount(a_), 18u);
  EXPECT_EQ(ChanNode(a_, 17)->Caption(), "Diskret 6");
}

}  // namespace
}  // namespace korvel
