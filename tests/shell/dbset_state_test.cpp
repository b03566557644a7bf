// The settings dialog's interlocks, passwords and take-over, without widgets.
#include "dbset_state_u.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// DBSetFromOptions ignores the stored access switch, so pressing OK without changes
// (UpdateAccessControls, then TakeOver) writes access off and level 1, the full level.
TEST(SettingsDialogState, OkWithoutTouchingTurnsAccessControlOffAndGivesFullAccess) {
  ProgramOptions o;
  o.AccessOn = true;
  o.AccessLevel = 0;
  DBSetState s = DBSetFromOptions(o);
  EXPECT_FALSE(s.accessOn) << "the box starts unchecked on every opening";
  UpdateAccessControls(s);
  TakeOver(s, o);
  EXPECT_FALSE(o.AccessOn);
  EXPECT_EQ(o.AccessLevel, 1);
}

// With access on, only an exact, case-sensitive password changes the level, and each of the two
// passwords moves to its own level; wrong case, empty input or a trailing space leaves the level
// alone. The shown text follows the level, the access box is enabled only at full level, and the
// fields are enabled whenever access is on.
TEST(SettingsDialogState, PasswordsSwitchTheWorkingLevelExactly) {
  struct Case {
    const char* typed;
    int before;
    int after;
    const char* shown;
    bool boxEnabled;
  };
  const Case cases[] = {
      {"kelp", 1, 0, "Пользователь", false}, {"prawk", 0, 1, "Полный", true},
      {"Kelp", 1, 1, "Полный", true},        {"PRAWK", 0, 0, "Пользователь", false},
      {"", 0, 0, "Пользователь", false},     {"prawk ", 0, 0, "Пользователь", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    DBSetState s;
    // SetAccessOn(true) resets the level to full, so the starting level is set after it.
    SetAccessOn(s, true);
    s.workingLevel = c.before;
    EnterPassword(s, c.typed);
    const DBSetEnabling e = UpdateAccessControls(s);
    EXPECT_EQ(s.workingLevel, c.after);
    EXPECT_EQ(e.accessText, c.shown);
    EXPECT_EQ(e.accessOnEnabled, c.boxEnabled);
    EXPECT_TRUE(e.accessFieldsEnabled);
  }
}

// Unchecking keeps the working level, disables the fields and blanks the level text, yet TakeOver
// still stores full level while access is off.
TEST(SettingsDialogState, AccessBoxSetsFullOnCheckingKeepsTheLevelOnUnchecking) {
  DBSetState s;
  s.workingLevel = 0;
  SetAccessOn(s, true);
  EXPECT_EQ(s.workingLevel, 1);
  EnterPassword(s, "kelp");
  SetAccessOn(s, false);
  EXPECT_EQ(s.workingLevel, 0);
  const DBSetEnabling e = UpdateAccessControls(s);
  EXPECT_TRUE(e.accessOnEnabled);
  EXPECT_FALSE(e.accessFieldsEnabled);
  EXPECT_EQ(e.accessText, "");
  ProgramOptions o;
  TakeOver(s, o);
  EXPECT_EQ(o.AccessLevel, 1) << "without access control the level is full";

  // Kept at the user level while checked: OK brings the user level into force.
  SetAccessOn(s, true);
  EnterPassword(s, "kelp");
  TakeOver(s, o);
  EXPECT_TRUE(o.AccessOn);
  EXPECT_EQ(o.AccessLevel, 0);
}

// UpdateAccessControls also corrects the state: auto-run is enabled only with auto-load and is
// cleared when auto-load is off, the interval follows deactivating, and the sync period follows
// sync.
TEST(SettingsDialogState, DependentControlsFollowTheirBoxes) {
  DBSetState s;
  s.autoLoad = true;
  s.autoRun = true;
  s.deactivating = false;
  s.sync = true;
  DBSetEnabling e = UpdateAccessControls(s);
  EXPECT_TRUE(e.autoRunEnabled);
  EXPECT_TRUE(s.autoRun);
  EXPECT_FALSE(e.disIntEnabled);
  EXPECT_TRUE(e.syncPeriodEnabled);

  s.autoLoad = false;
  s.deactivating = true;
  s.sync = false;
  e = UpdateAccessControls(s);
  EXPECT_FALSE(e.autoRunEnabled);
  EXPECT_FALSE(s.autoRun) << "unchecking auto-load unchecks auto-run";
  EXPECT_TRUE(e.disIntEnabled);
  EXPECT_FALSE(e.syncPeriodEnabled);
  ProgramOptions o;
  o.AutoRun = true;
  TakeOver(s, o);
  EXPECT_FALSE(o.AutoRun);
}

// The two value-type flags act as radio buttons: when the file sets both, the float one keeps the
// mark, when it sets neither, neither is marked, and TakeOver writes back what is shown.
TEST(SettingsDialogState, ValueTypeRadiosAsTheFileSetsThem) {
  struct Case {
    bool fileString, fileFloat;
    bool shownString, shownFloat;
  };
  const Case cases[] = {
      {true, false, true, false},
      {false, true, false, true},
      {true, true, false, true},  // "Число" set last takes the mark
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fileString << c.fileFloat);
    ProgramOptions o;
    o.OPCstring = c.fileString;
    o.OPCfloat = c.fileFloat;
    const DBSetState s = DBSetFromOptions(o);
    EXPECT_EQ(s.opcString, c.shownString);
    EXPECT_EQ(s.opcFloat, c.shownFloat);
    ProgramOptions back;
    TakeOver(s, back);
    EXPECT_EQ(back.OPCstring, c.shownString);
    EXPECT_EQ(back.OPCfloat, c.shownFloat);
  }
}

// Each dialog option is set one way in o and the other way in back, so equality after TakeOver
// shows every one was copied; the host name is already equal in both and only shows that fields
// outside the dialog are left alone.
TEST(SettingsDialogState, EveryOptionRoundTripsThroughTheDialog) {
  ProgramOptions o;
  o.Load = true;
  o.AutoRun = true;
  o.Save = true;
  o.PictShow = true;
  o.LoadOPC = true;
  o.GoToTray = true;
  o.EmulEnable = true;
  o.chDisabling = false;
  o.chDisablingInt = 43200;
  o.chSync = false;
  o.chSyncPeriod = 1;
  o.chRepCount = 10;
  o.OPClientHostName = "host";  // not the dialog's: left alone
  ProgramOptions back = o;
  back.Load = back.AutoRun = back.Save = back.PictShow = back.LoadOPC = false;
  back.GoToTray = back.EmulEnable = false;
  back.chDisabling = back.chSync = true;
  back.chDisablingInt = 300;
  back.chSyncPeriod = 24;
  back.chRepCount = 2;
  DBSetState s = DBSetFromOptions(o);
  UpdateAccessControls(s);
  TakeOver(s, back);
  EXPECT_EQ(back, o);
}

}  // namespace
}  // namespace korvel
