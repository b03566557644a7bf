// The editor's switches over its six states, the notifications that set them, and the texts
// it shows for them.
#include "editor/editor_state.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace korvel {
namespace {

using Set = std::set<int>;

// Indices of the switches that are on for the state.
Set OnSet(const EditorState& s) {
  Set on;
  const SwitchSet sw = Switches(s);
  for (int i = 0; i < kSwitchCount; ++i)
    if (sw[i]) on.insert(i);
  return on;
}

// Every switch index not in keep, e.g. AllBut({0, 20}) turns off all but those two.
Set AllBut(const Set& keep) {
  Set off;
  for (int i = 0; i < kSwitchCount; ++i)
    if (!keep.count(i)) off.insert(i);
  return off;
}

// The switches each state value forbids, written out independently of the code's rows.
const std::vector<Set> kSelectionOff = {
    {7, 8, 9, 10, 11, 15, 16, 17, 18, 19},      // network
    {9, 10, 11, 17, 18, 19},                    // port
    {6, 7, 11, 14, 15, 19},                     // instrument
    {6, 7, 8, 9, 14, 15, 16, 17},               // channel
    {6, 7, 8, 9, 10, 11, 14, 15, 16, 17, 18, 19},  // nothing
};
// Indexed by the edit flag: without editing only 0 and 20 can be on, and with it nothing is
// forbidden.
const std::vector<Set> kEditOff = {AllBut({0, 20}), {}};
// A running single exchange forbids everything but 20.
const std::vector<Set> kSingleOff = {{}, AllBut({20})};
// Switch 20 is forbidden while no cyclic exchange runs, and the listed ones while one does.
const std::vector<Set> kCyclicOff = {{20}, {1, 2, 3, 4, 5, 6, 7, 9, 11, 14, 15, 17, 19}};
// Indexed by the project value: 1 forbids 3, and 2, which the notification test shows to be kNone,
// leaves only 1 and 2.
const std::vector<Set> kProjectOff = {{}, {3}, AllBut({1, 2})};

// Walks all 5·2·2·2·3·2 = 240 states. The access flag forbids nothing in these tables, so each
// state's expected set ignores it.
TEST(EditorSwitches, EverySwitchIsOnExactlyWhenNoStateValueForbidsIt) {
  for (int sel = 0; sel <= 4; ++sel)
    for (int edit = 0; edit <= 1; ++edit)
      for (int single = 0; single <= 1; ++single)
        for (int cyclic = 0; cyclic <= 1; ++cyclic)
          for (int project = 0; project <= 2; ++project)
            for (int access = 0; access <= 1; ++access) {
              EditorState s{sel, edit == 1, single == 1, cyclic == 1, static_cast<ProjectStateKind>(project), access == 1};
              Set expected;
              for (int i = 0; i < kSwitchCount; ++i) {
                // A switch is off when any one state value forbids it, the union of the five rows.
                const bool off = kSelectionOff[sel].count(i) || kEditOff[edit].count(i) ||
                                 kSingleOff[single].count(i) || kCyclicOff[cyclic].count(i) ||
                                 kProjectOff[project].count(i);
                if (!off) expected.insert(i);
              }
              EXPECT_EQ(OnSet(s), expected) << "selection " << sel << " edit " << edit << " single " << single
                                            << " cyclic " << cyclic << " project " << project << " access " << access;
            }
}

TEST(EditorSwitches, SituationsOperatorsMeet) {
  const auto modified = ProjectStateKind::kModified;
  struct Case {
    const char* what;
    EditorState state;
    Set on;
  };
  // The two page-worker cases agree with the tables only if kSwStop is switch 20. With cyclic off,
  // switch 20 is forbidden and the single exchange forbids the rest, leaving nothing on; with
  // cyclic on, 20 stays on.
  const Case cases[] = {
      {"nothing selected: no add or delete, the rest follows the other states",
       {kSelectNothing, true, false, false, modified, true},
       {kSwTree, kSwNew, kSwOpen, kSwSave, kSwClose, kSwRun, kSwSearch, kSwClear, kSwInfo}},
      {"collection runs with an instrument selected: add instrument and channel, stop",
       {kSelectDevice, true, false, true, modified, true},
       {kSwTree, kSwDevAdd, kSwChanAdd, kSwSearch, kSwClear, kSwInfo, kSwPopupFirst + 2, kSwPopupFirst + 4, kSwStop}},
      {"a page worker runs: everything off, stop too while not collecting",
       {kSelectChannel, true, true, false, modified, true},
       {}},
      {"a page worker runs during collection: only stop",
       {kSelectChannel, true, true, true, modified, true},
       {kSwStop}},
      {"saved project: save off",
       {kSelectPort, true, false, false, ProjectStateKind::kSaved, true},
       AllBut({kSwSave, kSwDevDel, kSwChanAdd, kSwChanDel, kSwStop, 17, 18, 19})},
      {"no project: only new and open, whatever is selected",
       {kSelectNet, true, false, false, ProjectStateKind::kNone, true},
       {kSwNew, kSwOpen}},
      {"editing not allowed: only the tree",
       {kSelectChannel, false, false, false, modified, true},
       {kSwTree}},
  };
  for (const auto& c : cases) EXPECT_EQ(OnSet(c.state), c.on) << c.what;
}

// Builds a platform message from the editor message's registered id with the given wParam and
// lParam.
platform::Message Msg(EditorMessage m, uintptr_t w, intptr_t l) { return {MessageId(m), w, l}; }

// A default state has nothing selected, editing off and a saved project.
TEST(EditorNotifications, EachMessageSetsItsOwnStateOnly) {
  EditorState s;
  EXPECT_EQ(s.selection, kSelectNothing);
  EXPECT_FALSE(s.editAllowed);
  EXPECT_EQ(s.project, ProjectStateKind::kSaved);

  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kEditState, 0, 1)));
  // Selection travels in wParam (2 gives kSelectDevice); the flags and the project state travel in
  // lParam, where 2 gives kNone.
  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kSelect, 2, 1)));
  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kCycleExState, 0, 1)));
  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kSingleExState, 0, 1)));
  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kAccessState, 0, 1)));
  ASSERT_TRUE(ApplyNotification(s, Msg(EditorMessage::kProjectState, 0, 2)));
  EXPECT_EQ(s.selection, kSelectDevice);
  EXPECT_TRUE(s.editAllowed && s.cyclicExchange && s.singleExchange && s.fullAccess);
  EXPECT_EQ(s.project, ProjectStateKind::kNone);

  const EditorState before = s;
  // A registered message that is not the editor's returns false and leaves the state as it was.
  EXPECT_FALSE(ApplyNotification(s, {platform::RegisterMessage("SX_SearchAvailableCOMPorts"), 3, 3}));
  EXPECT_EQ(s.selection, before.selection);
  EXPECT_EQ(s.project, before.project);
}

TEST(EditorNotifications, TreeChangeMakesTheProjectModifiedWhateverItWas) {
  for (auto from : {ProjectStateKind::kModified, ProjectStateKind::kSaved, ProjectStateKind::kNone}) {
    EditorState s;
    s.project = from;
    ApplyNotification(s, Msg(EditorMessage::kTreeChange, 0, 0));
    EXPECT_EQ(s.project, ProjectStateKind::kModified);
  }
  // Saved has save off; any edit turns it on again.
  EditorState s{kSelectDevice, true, false, false, ProjectStateKind::kSaved, true};
  EXPECT_FALSE(Switches(s)[kSwSave]);
  ApplyNotification(s, Msg(EditorMessage::kTreeChange, 0, 0));
  EXPECT_TRUE(Switches(s)[kSwSave]);
}

// Out-of-range values fall to the least permissive value. Selection 5 or the wrapped -1 gives
// nothing selected, and project 3 or -1 gives kNone. The untouched field keeps its value.
TEST(EditorNotifications, ValuesOutOfRangeAllowLeast) {
  struct Case {
    EditorMessage m;
    uintptr_t w;
    intptr_t l;
    int selection;
    ProjectStateKind project;
  };
  const Case cases[] = {
      {EditorMessage::kSelect, 5, 0, kSelectNothing, ProjectStateKind::kModified},
      {EditorMessage::kSelect, static_cast<uintptr_t>(-1), 0, kSelectNothing, ProjectStateKind::kModified},
      {EditorMessage::kProjectState, 0, 3, kSelectPort, ProjectStateKind::kNone},
      {EditorMessage::kProjectState, 0, -1, kSelectPort, ProjectStateKind::kNone},
  };
  for (const auto& c : cases) {
    EditorState s{kSelectPort, true, false, false, ProjectStateKind::kModified, true};
    ApplyNotification(s, Msg(c.m, c.w, c.l));
    EXPECT_EQ(s.selection, c.selection);
    EXPECT_EQ(s.project, c.project);
  }
  // Any non-zero flag counts as on.
  EditorState s;
  ApplyNotification(s, Msg(EditorMessage::kAccessState, 0, 7));
  EXPECT_TRUE(s.fullAccess);
}

// Project panes use images 0, 1 and -1. The exchange pane shows image 2 while either exchange runs
// and 3 otherwise.
TEST(EditorTexts, StatusPanes) {
  struct Case {
    ProjectStateKind project;
    int image;
    std::string text;
  };
  for (const auto& c : {Case{ProjectStateKind::kModified, 0, "Текущий проект изменен"},
                        Case{ProjectStateKind::kSaved, 1, "Текущий проект сохранен"},
                        Case{ProjectStateKind::kNone, -1, "Нет открытого проекта"}}) {
    EXPECT_EQ(ProjectPane(c.project).image, c.image);
    EXPECT_EQ(ProjectPane(c.project).text, c.text);
  }
  for (int single = 0; single <= 1; ++single)
    for (int cyclic = 0; cyclic <= 1; ++cyclic) {
      EditorState s;
      s.singleExchange = single;
      s.cyclicExchange = cyclic;
      const bool busy = single || cyclic;
      EXPECT_EQ(ExchangePane(s).image, busy ? 2 : 3);
      EXPECT_EQ(std::string(ExchangePane(s).text), busy ? "есть обмен" : "нет обмена");
    }
}

// Captions carry the plural ending until the first selection; indices outside 0..kPopupItems-1
// give an empty caption.
TEST(EditorTexts, PopupCaptionsBeforeAndAfterTheFirstSelection) {
  const char* before[] = {"Добавить COM-порт(ы)", "Удалить COM-порт(ы)", "Добавить прибор(ы)",
                          "Удалить прибор(ы)",    "Добавить канал(ы)",   "Удалить канал(ы)"};
  const char* after[] = {"Добавить COM-порт", "Удалить COM-порт", "Добавить прибор",
                         "Удалить прибор",    "Добавить канал",   "Удалить канал"};
  for (int i = 0; i < kPopupItems; ++i) {
    EXPECT_STREQ(PopupCaption(i, false), before[i]);
    EXPECT_STREQ(PopupCaption(i, true), after[i]);
  }
  EXPECT_STREQ(PopupCaption(6, true), "");
  EXPECT_STREQ(PopupCaption(-1, false), "");
}

}  // namespace
}  // namespace korvel
