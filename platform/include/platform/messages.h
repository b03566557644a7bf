// Registered messages and message targets, in place of Windows window messages.
//
// A message name is registered once per process and keeps its id. A target belongs to the
// thread that created it: posted messages queue until that thread processes them; a send
// blocks the sender until the owner has handled it. Target id 0 addresses every target.
// An owner thread that waits for another thread must keep serving sends (ServeUntil), or a
// thread that sends to it would wait for ever.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace platform {

using MessageId = uint32_t;
using TargetId = uintptr_t;
constexpr TargetId kAllTargets = 0;

struct Message {
  MessageId id = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// The same name gives the same id for the life of the process; ids start at 0xC000.
MessageId RegisterMessage(std::string_view name);

class MessageTarget {
 public:
  using Handler = std::function<intptr_t(const Message&)>;

  explicit MessageTarget(Handler handler);
  // `arrived` is called on the queuing thread each time a message or a call is queued for
  // this target, so that an owner that sleeps in an event loop of its own (Qt's) can be
  // woken to process it. It must not block; it is not called once the target is going.
  MessageTarget(Handler handler, std::function<void()> arrived);
  ~MessageTarget();  // senders still waiting get 0
  MessageTarget(const MessageTarget&) = delete;
  MessageTarget& operator=(const MessageTarget&) = delete;

  TargetId Id() const;

  // Owner thread only. Handles what is queued now; returns how many messages were handled.
  int ProcessMessages();
  // Owner thread only. Handles messages as they come until `done` is true or the time is up;
  // returns `done()`.
  bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  // Wakes a ServeUntil of this target so that it evaluates `done` again.
  void Wake();
  // Any thread. How many sends from other threads wait to be handled.
  size_t WaitingSends() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Queues the message; false when the target does not exist.
bool PostMessage(TargetId target, MessageId id, uintptr_t wparam, intptr_t lparam);
// Handles the message on the target's owner thread and returns its result (0 when the target
// does not exist or went away). Sent to kAllTargets it reaches every target; the result is 0.
intptr_t SendMessage(TargetId target, MessageId id, uintptr_t wparam, intptr_t lparam);
// Runs `call` on the target's owner thread, in turn with the sends, and returns once it ran
// (at once on the owner thread itself). False, with `call` not run, when the target does not
// exist or goes away before its owner reached the call. kAllTargets is no target here.
bool InvokeOnOwner(TargetId target, const std::function<void()>& call);

}  // namespace platform
