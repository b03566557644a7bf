// The editor's state and the command switches it allows, apart from any window: the six
// state values the notifications carry, the mask table over them, and the texts the editor
// shows for them (status panes, popup captions).
#pragma once

#include <bitset>
#include <cstdint>

#include "network/notify_u.h"
#include "platform/messages.h"

namespace korvel {

// The 22 command switches; each enables the controls bound to it.
enum EditorSwitch : int {
  kSwTree = 0,
  kSwNew = 1,
  kSwOpen = 2,
  kSwSave = 3,
  kSwClose = 4,
  kSwRun = 5,
  kSwComAdd = 6,
  kSwComDel = 7,
  kSwDevAdd = 8,
  kSwDevDel = 9,
  kSwChanAdd = 10,
  kSwChanDel = 11,
  kSwSearch = 12,
  kSwClear = 13,
  kSwPopupFirst = 14,  // PM1M0 … PM1M5 are 14 … 19
  kSwStop = 20,
  kSwInfo = 21,
};
constexpr int kSwitchCount = 22;
constexpr int kPopupItems = 6;

// Selection kinds: the level of the selected node, or nothing.
constexpr int kSelectNet = 0, kSelectPort = 1, kSelectDevice = 2, kSelectChannel = 3, kSelectNothing = 4;

struct EditorState {
  int selection = kSelectNothing;
  bool editAllowed = false;
  bool singleExchange = false;
  bool cyclicExchange = false;
  ProjectStateKind project = ProjectStateKind::kSaved;  // as the editor is made
  bool fullAccess = false;
};

// Stores the value the notification carries in the state it belongs to; false (state
// untouched) for any other message. A value out of its range counts as the one that allows
// least: selection nothing, project None.
bool ApplyNotification(EditorState& state, const platform::Message& m);

using SwitchSet = std::bitset<kSwitchCount>;
// A switch is on when the masks of all six state values allow it.
SwitchSet Switches(const EditorState& state);

// A status pane: an image of the main window's status images (-1 none) and a text.
struct PaneView {
  int image;
  const char* text;
};
PaneView ProjectPane(ProjectStateKind project);  // gsProjectStatus
PaneView ExchangePane(const EditorState& state);  // gsExchangeStatus

// Caption of the popup item `item` (0 … 5); from the first selection of a node on the
// captions read like the toolbar hints.
const char* PopupCaption(int item, bool afterFirstSelection);

}  // namespace korvel
