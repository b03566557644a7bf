/*
 * Turns editor notifications into an EditorState and derives from it the set of enabled command
 * switches, along with the status-pane texts and popup captions. ApplyNotification updates one
 * field per message. Switches then ANDs one mask row each for the selection, edit,
 * single-exchange, cyclic-exchange and project values, reading every row through a column table
 * that maps characters to switch numbers.
 */
#include "editor_state.h"

#include <array>
#include <string_view>

namespace korvel {

namespace {

// The mask table, one row per state value, its columns in this switch order.
constexpr std::array<int, kSwitchCount> kColumns = {0, 1, 2, 3, 4, 5, 20, 6, 7, 8, 9, 10, 11, 12, 13, 21, 14, 15, 16, 17, 18, 19};

constexpr std::array<std::string_view, 5> kSelectionMasks = {
    "1111111100000111100000",  // network
    "1111111111000111111000",  // port
    "1111111001110111001110",  // instrument
    "1111111000011111000011",  // channel
    "1111111000000111000000",  // nothing
};
// With editing off, only characters 0 and 6 are 1, so only kSwTree and kSwStop can stay on.
constexpr std::array<std::string_view, 2> kEditMasks = {
    "1000001000000000000000",
    "1111111111111111111111",
};
// During a single exchange only character 6 survives, which is kSwStop.
constexpr std::array<std::string_view, 2> kSingleMasks = {
    "1111111111111111111111",
    "0000001000000000000000",
};
constexpr std::array<std::string_view, 2> kCyclicMasks = {
    "1111110111111111111111",
    "1000001001010111001010",
};
// Rows are indexed by the ProjectStateKind value, so the enum must stay in the order Modified,
// Saved, None. With no project open, only New and Open are allowed.
constexpr std::array<std::string_view, 3> kProjectMasks = {
    "1111111111111111111111",  // Modified
    "1110111111111111111111",  // Saved
    "0110000000000000000000",  // None
};

// Character c of a row sets switch kColumns[c]: character 6 sets kSwStop (20), character 7 sets
// kSwComAdd (6) and character 15 sets kSwInfo (21). Every row has 22 characters to match the
// table.
SwitchSet Mask(std::string_view row) {
  SwitchSet set;
  for (size_t c = 0; c < kColumns.size(); ++c) set[kColumns[c]] = row[c] == '1';
  return set;
}

}  // namespace

bool ApplyNotification(EditorState& state, const platform::Message& m) {
  const auto is = [&](EditorMessage e) { return m.id == MessageId(e); };
  if (is(EditorMessage::kSelect)) {
    state.selection = m.wparam <= kSelectNothing ? static_cast<int>(m.wparam) : kSelectNothing;
  } else if (is(EditorMessage::kEditState)) {
    state.editAllowed = m.lparam != 0;
  } else if (is(EditorMessage::kSingleExState)) {
    state.singleExchange = m.lparam != 0;
  } else if (is(EditorMessage::kCycleExState)) {
    state.cyclicExchange = m.lparam != 0;
  } else if (is(EditorMessage::kTreeChange)) {
    // Any tree change marks the project as modified.
    state.project = ProjectStateKind::kModified;
  } else if (is(EditorMessage::kProjectState)) {
    // A value outside 0…2 becomes kNone.
    state.project = m.lparam >= 0 && m.lparam <= 2 ? static_cast<ProjectStateKind>(m.lparam) : ProjectStateKind::kNone;
  } else if (is(EditorMessage::kAccessState)) {
    state.fullAccess = m.lparam != 0;
  } else {
    return false;
  }
  return true;
}

SwitchSet Switches(const EditorState& s) {
  // A selection out of range falls back to the "nothing" row; the bool fields index their tables
  // as 0 or 1.
  return Mask(kSelectionMasks[s.selection >= 0 && s.selection <= kSelectNothing ? s.selection : kSelectNothing]) &
         Mask(kEditMasks[s.editAllowed]) & Mask(kSingleMasks[s.singleExchange]) & Mask(kCyclicMasks[s.cyclicExchange]) &
         Mask(kProjectMasks[static_cast<int>(s.project)]);
}

PaneView ProjectPane(ProjectStateKind project) {
  switch (project) {
    case ProjectStateKind::kModified: return {0, "Текущий проект изменен"};
    case ProjectStateKind::kSaved: return {1, "Текущий проект сохранен"};
    case ProjectStateKind::kNone: break;
  }
  return {-1, "Нет открытого проекта"};
}

PaneView ExchangePane(const EditorState& state) {
  if (state.singleExchange || state.cyclicExchange) return {2, "есть обмен"};
  return {3, "нет обмена"};
}

const char* PopupCaption(int item, bool afterFirstSelection) {
  static constexpr std::array<const char*, kPopupItems> kFirst = {
      "Добавить COM-порт(ы)", "Удалить COM-порт(ы)", "Добавить прибор(ы)",
      "Удалить прибор(ы)",    "Добавить канал(ы)",   "Удалить канал(ы)",
  };
  static constexpr std::array<const char*, kPopupItems> kLater = {
      "Добавить COM-порт", "Удалить COM-порт", "Добавить прибор", "Удалить прибор", "Добавить канал", "Удалить канал",
  };
  // Items outside 0…5 give an empty caption. The two tables differ only in the bracketed ending.
  if (item < 0 || item >= kPopupItems) return "";
  return afterFirstSelection ? kLater[item] : kFirst[item];
}

}  // namespace korvel
