/*
 * Maps each editor message to its registered name and keeps the notifier's flags, which Send
 * updates before it sends, so any thread reading a flag sees the value the target is being told.
 */
#include "notify_u.h"

namespace korvel {

const char* MessageName(EditorMessage m) {
  switch (m) {
    case EditorMessage::kEditState: return "SX_NetConfigEditState";
    case EditorMessage::kSingleExState: return "SX_NetConfigSingleExState";
    case EditorMessage::kCycleExState: return "SX_NetConfigCycleExState";
    case EditorMessage::kSelect: return "SX_NetConfigSelect";
    case EditorMessage::kTreeChange: return "SX_NetConfigTreeChange";
    case EditorMessage::kProjectState: return "SX_NetConfigProjectState";
    case EditorMessage::kAccessState: return "SX_NetConfigAccessState";
  }
  return "";
}

platform::MessageId MessageId(EditorMessage m) { return platform::RegisterMessage(MessageName(m)); }

void EditorNotifier::Send(EditorMessage m, uintptr_t wparam, intptr_t lparam) {
  switch (m) {
    // The flag is recorded even when no target is set; a tree change marks the project Modified
    // whatever its parameters.
    case EditorMessage::kEditState: edit_ = lparam != 0; break;
    case EditorMessage::kSingleExState: singleEx_ = lparam != 0; break;
    case EditorMessage::kCycleExState: cycleEx_ = lparam != 0; break;
    case EditorMessage::kSelect: selection_ = static_cast<int>(wparam); break;
    case EditorMessage::kTreeChange: project_ = static_cast<int>(ProjectStateKind::kModified); break;
    case EditorMessage::kProjectState: project_ = static_cast<int>(lparam); break;
    case EditorMessage::kAccessState: access_ = lparam != 0; break;
  }
  // target_ is read once, so the test and the send use the same target even if it is changed
  // meanwhile.
  const platform::TargetId target = target_;
  if (target != 0) platform::SendMessage(target, MessageId(m), wparam, lparam);
}

void EditorNotifier::Reset() {
  target_ = 0;
  singleEx_ = false;
  cycleEx_ = false;
  project_ = static_cast<int>(ProjectStateKind::kSaved);
  edit_ = false;
  access_ = false;
  selection_ = 4;
}

EditorNotifier& Notifier() {
  // Built on the first call and shared by every thread.
  static EditorNotifier notifier;
  return notifier;
}

}  // namespace korvel
