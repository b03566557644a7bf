// The application's message target on the GUI thread, served by Qt's event loop: a message
// posted or sent from any thread wakes the loop, which handles it on the GUI thread; a sender
// waits until then. Made on the GUI thread and owned there.
#pragma once

#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/messages.h"

class QtMessagePump : public QObject {
  Q_OBJECT

 public:
  explicit QtMessagePump(platform::MessageTarget::Handler handler, QObject* parent = nullptr);
  ~QtMessagePump() override;  // senders still waiting get 0

  platform::TargetId Id() const { return target_->Id(); }

  // GUI thread. Keeps handling messages while the GUI thread waits for another thread
  // (stopping a polling thread, a page worker's end) until `done` is true; that thread may
  // send meanwhile and must not wait for ever.
  void ServeUntil(const std::function<bool()>& done);
  // Any thread: lets a ServeUntil in progress look at `done` again.
  void Wake() { target_->Wake(); }

 private:
  void Process();

  std::atomic<bool> scheduled_{false};  // a queued Process() has not run yet
  std::unique_ptr<platform::MessageTarget> target_;
};
