/*
 * Delivers messages between threads through targets: each MessageTarget records the thread that
 * built it and a handler, and work queued on it runs only when that owner thread calls
 * ProcessMessages or ServeUntil. A process-wide registry maps target ids to weak references to
 * each target's shared State, so a lookup by id does not keep a target alive, and it also hands
 * out message ids for names. PostMessage queues and returns at once. SendMessage and InvokeOnOwner
 * queue a PendingSend and block until the owner has run it or the target is destroyed; on the
 * owner thread they call directly instead.
 */
#include "platform/messages.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Shared by the waiting sender and the draining owner; its fields change only under the target's
// mutex. done with ran false means the target closed before the send ran.
struct PendingSend {
  Message message;
  const std::function<void()>* call = nullptr;  // a call to run instead of the handler
  intptr_t result = 0;
  bool done = false;
  bool ran = false;
};

struct MessageTarget::State {
  TargetId id = 0;
  std::thread::id owner;
  Handler handler;
  std::function<void()> arrived;  // called under `mutex`, so never after the target closed
  std::mutex mutex;
  std::condition_variable changed;  // new message, a send finished, or a wake-up
  std::deque<Message> posted;
  std::deque<std::shared_ptr<PendingSend>> sends;
  bool closed = false;
  // Set by Wake so that a ServeUntil wait returns early to check its condition; cleared after each
  // wait.
  bool woken = false;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, MessageId> names;
  MessageId nextId = 0xC000;
  std::map<TargetId, std::weak_ptr<MessageTarget::State>> targets;
  TargetId nextTarget = 1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until exit; targets may outlive statics
  return *registry;
}

// kAllTargets matches every live target; expired entries are skipped. The strong references keep
// each State alive through delivery even if its MessageTarget is destroyed meanwhile, which is why
// callers still check closed.
std::vector<std::shared_ptr<MessageTarget::State>> Resolve(TargetId target) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  std::vector<std::shared_ptr<MessageTarget::State>> found;
  for (auto& [id, weak] : r.targets) {
    if (target != kAllTargets && id != target) continue;
    if (auto state = weak.lock()) found.push_back(std::move(state));
  }
  return found;
}

// Runs everything queued for the target; the handler runs without the target's mutex held.
int Drain(MessageTarget::State& s) {
  int handled = 0;
  for (;;) {
    // Takes one item per pass and locks again for the next, so items queued by a handler are
    // handled in this same call. Sends go before posts.
    std::unique_lock lock(s.mutex);
    if (!s.sends.empty()) {
      auto send = s.sends.front();
      s.sends.pop_front();
      lock.unlock();
      intptr_t result = 0;
      if (send->call) {
        (*send->call)();
      } else {
        result = s.handler(send->message);
      }
      lock.lock();
      send->result = result;
      send->ran = true;
      // result and ran are set before done under the lock, so a sender woken by done reads the
      // final values.
      send->done = true;
      s.changed.notify_all();
    } else if (!s.posted.empty()) {
      const Message m = s.posted.front();
      s.posted.pop_front();
      lock.unlock();
      s.handler(m);
    } else {
      return handled;
    }
    ++handled;
  }
}

}  // namespace

MessageId RegisterMessage(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // The same name always gets the same id, and names are compared case-sensitively.
  const auto [it, added] = r.names.try_emplace(std::string(name), r.nextId);
  if (added) ++r.nextId;
  return it->second;
}

MessageTarget::MessageTarget(Handler handler) : MessageTarget(std::move(handler), nullptr) {}

MessageTarget::MessageTarget(Handler handler, std::function<void()> arrived)
    : state_(std::make_shared<State>()) {
  state_->owner = std::this_thread::get_id();
  state_->handler = std::move(handler);
  state_->arrived = std::move(arrived);
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  // Target ids count up from 1 and are not reused while the counter runs.
  state_->id = r.nextTarget++;
  r.targets.emplace(state_->id, state_);
}

MessageTarget::~MessageTarget() {
  {
    Registry& r = TheRegistry();
    std::lock_guard lock(r.mutex);
    // Removed from the registry first, so no new lookup finds it. Senders already waiting are then
    // released with done set but ran false.
    r.targets.erase(state_->id);
  }
  std::lock_guard lock(state_->mutex);
  state_->closed = true;
  for (auto& send : state_->sends) send->done = true;
  state_->sends.clear();
  state_->changed.notify_all();
}

TargetId MessageTarget::Id() const { return state_->id; }

int MessageTarget::ProcessMessages() { return Drain(*state_); }

bool MessageTarget::ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Drain(*state_);
    // done is checked after each drain. When the deadline passes, the result is done() as it
    // stands then.
    if (done()) return true;
    std::unique_lock lock(state_->mutex);
    const bool more = state_->changed.wait_until(lock, deadline, [this] {
      return !state_->sends.empty() || !state_->posted.empty() || state_->woken;
    });
    state_->woken = false;
    if (!more) return done();
  }
}

void MessageTarget::Wake() {
  std::lock_guard lock(state_->mutex);
  state_->woken = true;
  state_->changed.notify_all();
}

size_t MessageTarget::WaitingSends() const {
  std::lock_guard lock(state_->mutex);
  return state_->sends.size();
}

namespace {

// Caller holds s.mutex.
void Arrived(MessageTarget::State& s) {
  s.changed.notify_all();
  if (s.arrived) s.arrived();
}

// Queues the send for the owner and waits until it was handled or the target went.
void SendAndWait(MessageTarget::State& s, const std::shared_ptr<PendingSend>& send) {
  std::unique_lock lock(s.mutex);
  // A closed target takes nothing: the send stays not done, with result 0 and ran false.
  if (s.closed) return;
  s.sends.push_back(send);
  Arrived(s);
  s.changed.wait(lock, [&] { return send->done; });
}

}  // namespace

bool PostMessage(TargetId target, MessageId id, uintptr_t wparam, intptr_t lparam) {
  const auto states = Resolve(target);
  for (const auto& s : states) {
    std::lock_guard lock(s->mutex);
    if (s->closed) continue;
    s->posted.push_back(Message{id, wparam, lparam});
    Arrived(*s);
  }
  // True when any target was found, even if every one of them had closed.
  return !states.empty();
}

intptr_t SendMessage(TargetId target, MessageId id, uintptr_t wparam, intptr_t lparam) {
  intptr_t last = 0;
  for (const auto& s : Resolve(target)) {
    const Message m{id, wparam, lparam};
    if (s->owner == std::this_thread::get_id()) {
      // On the owner thread the handler runs at once, ahead of anything already queued.
      last = s->handler(m);
      continue;
    }
    auto send = std::make_shared<PendingSend>();
    send->message = m;
    SendAndWait(*s, send);
    last = send->result;
  }
  // A broadcast always returns 0; a single target returns its handler's result, or 0 if it closed.
  return target == kAllTargets ? 0 : last;
}

bool InvokeOnOwner(TargetId target, const std::function<void()>& call) {
  // A call runs on one owner only, so a broadcast is refused.
  if (target == kAllTargets) return false;
  const auto states = Resolve(target);
  if (states.empty()) return false;
  MessageTarget::State& s = *states.front();
  if (s.owner == std::this_thread::get_id()) {
    call();
    return true;
  }
  auto send = std::make_shared<PendingSend>();
  send->call = &call;
  SendAndWait(s, send);
  return send->ran;
}

}  // namespace platform
