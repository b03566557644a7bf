// The settings dialog's state without widgets: the controls' values, the interlocks, the
// passwords and what OK takes over. The dialog shows this state and forwards its clicks.
#pragma once

#include <string>

#include "settings_u.h"

namespace korvel {

struct DBSetState {
  bool autoLoad = false;     // chbxAutoLoad: Load
  bool autoRun = false;      // chbxAutoRun: AutoRun
  bool saveOnExit = false;   // chbxSaveOnExit: Save
  bool pictShow = false;     // chbxPictShow: PictShow
  bool opcCheckRun = false;  // OPCCheckRun: LoadOPC
  bool emul = false;         // EmulCh: EmulEnable
  bool goToTray = false;     // GoToTray
  bool deactivating = true;  // Deactivating: chDisabling
  int disInt = 300;          // DisIntEdit: chDisablingInt
  bool sync = true;          // Sync: chSync
  int syncPeriod = 24;       // TimeSyncEdit: chSyncPeriod
  int repCount = 2;          // RepCount: chRepCount
  bool opcString = true;     // OPCstringRb
  bool opcFloat = false;     // OPCfloatRb
  bool accessOn = false;     // chbxAccessOn, unchecked on every opening
  int workingLevel = 1;      // 0 user, 1 full
};

// What the dependent controls show and allow.
struct DBSetEnabling {
  bool accessOnEnabled = true;       // chbxAccessOn
  bool accessFieldsEnabled = false;  // edAccess, edPassword, btnPasEnter
  std::string accessText;            // edAccess
  bool autoRunEnabled = false;       // chbxAutoRun
  bool disIntEnabled = false;        // DisIntEdit and its labels
  bool syncPeriodEnabled = false;    // TimeSyncEdit and its labels
};

inline constexpr int kDisIntMin = 1, kDisIntMax = 43200;
inline constexpr int kSyncPeriodMin = 1, kSyncPeriodMax = 24;
inline constexpr int kRepCountMin = 1, kRepCountMax = 10;
inline constexpr const char* kFullAccessPassword = "prawk";
inline constexpr const char* kUserAccessPassword = "kelp";

// The dialog as it is made from the main window's options.
DBSetState DBSetFromOptions(const ProgramOptions& options);

// The dependent controls; an unchecked chbxAutoLoad also unchecks chbxAutoRun.
DBSetEnabling UpdateAccessControls(DBSetState& state);

// Checking the access box sets the working level to full first; unchecking leaves it.
void SetAccessOn(DBSetState& state, bool checked);

// "Изменить": the full-level word gives 1, the user-level word 0, anything else nothing.
void EnterPassword(DBSetState& state, const std::string& password);

// OK: the options take the controls' values; the access level becomes the working level
// while access control is checked, else full.
void TakeOver(const DBSetState& state, ProgramOptions& options);

}  // namespace korvel
