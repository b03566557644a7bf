/*
 * Keeps the database-settings dialog's logic apart from its widgets. DBSetFromOptions copies the
 * stored options into a DBSetState and clamps the numeric fields to their ranges. SetAccessOn and
 * EnterPassword change that state as the user acts, and TakeOver writes it back.
 * UpdateAccessControls both reports which controls are enabled and adjusts the state by clearing
 * autoRun, so it belongs after each change.
 */
#include "dbset_state_u.h"

#include <algorithm>

namespace korvel {

DBSetState DBSetFromOptions(const ProgramOptions& o) {
  DBSetState s;
  s.autoLoad = o.Load;
  s.opcCheckRun = o.LoadOPC;
  s.emul = o.EmulEnable;
  s.autoRun = o.AutoRun;
  s.saveOnExit = o.Save;
  s.pictShow = o.PictShow;
  s.workingLevel = o.AccessLevel;
  s.goToTray = o.GoToTray;
  // Radio buttons set in this order: checking "Число" takes the mark from "Строка"; a file
  // with neither leaves both unchecked.
  s.opcString = o.OPCstring && !o.OPCfloat;
  s.opcFloat = o.OPCfloat;
  s.deactivating = o.chDisabling;
  // Stored values out of range are pulled to the nearest limit rather than rejected.
  s.disInt = std::clamp(o.chDisablingInt, kDisIntMin, kDisIntMax);
  s.sync = o.chSync;
  s.syncPeriod = std::clamp(o.chSyncPeriod, kSyncPeriodMin, kSyncPeriodMax);
  s.repCount = std::clamp(o.chRepCount, kRepCountMin, kRepCountMax);
  // Access control starts unchecked each time, whatever AccessOn the options hold.
  s.accessOn = false;
  return s;
}

DBSetEnabling UpdateAccessControls(DBSetState& s) {
  DBSetEnabling e;
  if (s.accessOn) {
    // With access off, accessText and accessOnEnabled keep DBSetEnabling's initial values.
    e.accessText = s.workingLevel == 1 ? "Полный" : "Пользователь";
    // At the user level the box cannot be unchecked.
    e.accessOnEnabled = s.workingLevel == 1;
  }
  e.accessFieldsEnabled = s.accessOn;
  e.autoRunEnabled = s.autoLoad;
  // Clearing autoLoad also clears autoRun in the state that TakeOver later stores.
  if (!s.autoLoad) s.autoRun = false;
  e.disIntEnabled = s.deactivating;
  e.syncPeriodEnabled = s.sync;
  return e;
}

void SetAccessOn(DBSetState& s, bool checked) {
  // Checking the box raises the level to 1; unchecking it leaves the level unchanged.
  if (checked) s.workingLevel = 1;
  s.accessOn = checked;
}

void EnterPassword(DBSetState& s, const std::string& password) {
  // A password matching neither constant leaves the level unchanged.
  if (password == kFullAccessPassword) {
    s.workingLevel = 1;
  } else if (password == kUserAccessPassword) {
    s.workingLevel = 0;
  }
}

void TakeOver(const DBSetState& s, ProgramOptions& o) {
  o.Load = s.autoLoad;
  o.AutoRun = s.autoRun;
  o.Save = s.saveOnExit;
  o.PictShow = s.pictShow;
  o.AccessOn = s.accessOn;
  o.LoadOPC = s.opcCheckRun;
  o.GoToTray = s.goToTray;
  o.EmulEnable = s.emul;
  o.OPCstring = s.opcString;
  o.OPCfloat = s.opcFloat;
  o.chDisabling = s.deactivating;
  o.chDisablingInt = s.disInt;
  o.chSync = s.sync;
  o.chSyncPeriod = s.syncPeriod;
  o.chRepCount = s.repCount;
  // With access off, level 1 is stored whatever workingLevel holds.
  o.AccessLevel = s.accessOn ? s.workingLevel : 1;
}

}  // namespace korvel
