#include "qt_message_pump.h"

#include <QMetaObject>

QtMessagePump::QtMessagePump(platform::MessageTarget::Handler handler, QObject* parent)
    : QObject(parent) {
  // Called on the sender's thread: one queued Process() at a time is enough, it drains all.
  target_ = std::make_unique<platform::MessageTarget>(std::move(handler), [this] {
    if (!scheduled_.exchange(true)) {
      QMetaObject::invokeMethod(this, &QtMessagePump::Process, Qt::QueuedConnection);
    }
  });
}

// The target goes before the QObject: once it is closed no sender calls back into us, and a
// Process() still queued is dropped with the object.
QtMessagePump::~QtMessagePump() { target_.reset(); }

void QtMessagePump::Process() {
  scheduled_ = false;  // before draining: what arrives meanwhile queues another round
  target_->ProcessMessages();
}

void QtMessagePump::ServeUntil(const std::function<bool()>& done) {
  while (!target_->ServeUntil(done, std::chrono::seconds(1))) {
  }
}
