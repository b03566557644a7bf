// The seven editor notifications, sent synchronously through the platform message layer to
// the application's target, and the editor state flags they carry, kept here so that the
// shell can ask them from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/messages.h"

namespace korvel {

enum class ProjectStateKind : int { kModified = 0, kSaved = 1, kNone = 2 };

enum class EditorMessage {
  kEditState,
  kSingleExState,
  kCycleExState,
  kSelect,
  kTreeChange,
  kProjectState,
  kAccessState,
};

// The registered name of each message ("SX_NetConfig...").
const char* MessageName(EditorMessage m);
platform::MessageId MessageId(EditorMessage m);

class EditorNotifier {
 public:
  // The target that receives the notifications; 0 (the default) sends none, flags still
  // follow.
  void SetApplicationTarget(platform::TargetId target) { target_ = target; }
  platform::TargetId ApplicationTarget() const { return target_; }

  // Records the flag the message carries, then sends it and waits until it was handled.
  void Send(EditorMessage m, uintptr_t wparam, intptr_t lparam);

  void EditState(bool allowed) { Send(EditorMessage::kEditState, 0, allowed ? 1 : 0); }
  void SingleExState(bool running) { Send(EditorMessage::kSingleExState, 0, running ? 1 : 0); }
  void CycleExState(bool running) { Send(EditorMessage::kCycleExState, 0, running ? 1 : 0); }
  void Select(int level, int count) { Send(EditorMessage::kSelect, static_cast<uintptr_t>(level), count); }
  void TreeChange() { Send(EditorMessage::kTreeChange, 0, 0); }
  void ProjectState(ProjectStateKind s) { Send(EditorMessage::kProjectState, 0, static_cast<intptr_t>(s)); }
  void AccessState(bool full) { Send(EditorMessage::kAccessState, 0, full ? 1 : 0); }

  // Last values carried; a tree change makes the project Modified.
  bool SingleExchange() const { return singleEx_; }
  bool CyclicExchange() const { return cycleEx_; }
  ProjectStateKind Project() const { return static_cast<ProjectStateKind>(project_.load()); }
  bool EditAllowed() const { return edit_; }
  bool FullAccess() const { return access_; }
  int SelectionKind() const { return selection_; }

  void Reset();

 private:
  std::atomic<platform::TargetId> target_{0};
  std::atomic<bool> singleEx_{false};
  std::atomic<bool> cycleEx_{false};
  std::atomic<int> project_{static_cast<int>(ProjectStateKind::kSaved)};
  std::atomic<bool> edit_{false};
  std::atomic<bool> access_{false};
  std::atomic<int> selection_{4};
};

// The one notifier of the process.
EditorNotifier& Notifier();

}  // namespace korvel
