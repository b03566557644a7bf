/*
 * Implements the serial port node. Each TCOM draws a random port lock name when it is built and
 * opens a named lock under that name. Every field sits behind mu_ and is read or written one at a
 * time through small accessors. Records hold five fields joined by JoinRecord and are loaded back
 * field by field, returning -1 at the first missing or non-numeric field. While collection runs,
 * SetCheckState starts or stops the polling thread.
 */
#include "com_u.h"

#include <random>

#include "record_u.h"
#include "thcycle_u.h"

namespace korvel {

namespace {
// One static generator serves every port, so the mutex stops two constructions from drawing at
// once. The result is "COM" followed by a number from 0 to 2147483647.
std::string DrawPortLockName() {
  static std::mutex m;
  static std::mt19937 gen(std::random_device{}());
  std::lock_guard l(m);
  return "COM" + std::to_string(std::uniform_int_distribution<uint32_t>(0, 0x7FFFFFFF)(gen));
}
}  // namespace

// The name must be 4 to 6 by CharCount, CharCount must agree with the byte size, and the name must
// not contain "|". For example, "COM1" and "COM255" pass, while "COM" fails.
bool ValidPortName(std::string_view name) {
  const size_t n = CharCount(name);
  return n >= 4 && n <= 6 && name.find('|') == std::string_view::npos && name.size() == n;
}

// Each port gets a link of its own. portLockName_ is declared before portLock_, so the name is
// already drawn when the lock opens it.
TCOM::TCOM()
    : link_(std::make_shared<PortLink>()),
      portLockName_(DrawPortLockName()),
      portLock_(platform::NamedLock::Open(portLockName_)) {}

// Stops any polling thread still present before the members are destroyed, cycleThread_ among
// them.
TCOM::~TCOM() {
  if (cycleThread_) StopPolling(*this);
}

int32_t TCOM::LastResult() const {
  std::lock_guard l(mu_);
  return lastResult_;
}
uint8_t TCOM::CheckState() const {
  std::lock_guard l(mu_);
  return checkState_;
}
std::string TCOM::PortName() const {
  std::lock_guard l(mu_);
  return portName_;
}
uint16_t TCOM::BaudRate() const {
  std::lock_guard l(mu_);
  return baudRate_;
}
uint8_t TCOM::SearchFirst() const {
  std::lock_guard l(mu_);
  return searchFirst_;
}
uint8_t TCOM::SearchLast() const {
  std::lock_guard l(mu_);
  return searchLast_;
}
bool TCOM::Collecting() const {
  std::lock_guard l(mu_);
  return collecting_;
}
TreeNode* TCOM::TreeItem() const {
  std::lock_guard l(mu_);
  return treeItem_;
}

void TCOM::SetLastResult(int32_t code) {
  std::lock_guard l(mu_);
  lastResult_ = code;
}
bool TCOM::SetPortName(std::string_view name) {
  if (!ValidPortName(name)) return false;
  std::lock_guard l(mu_);
  portName_ = std::string(name);
  return true;
}
void TCOM::SetBaudRate(uint16_t rate) {
  std::lock_guard l(mu_);
  baudRate_ = rate;
}
void TCOM::SetSearchFirst(uint8_t a) {
  std::lock_guard l(mu_);
  searchFirst_ = a;
}
void TCOM::SetSearchLast(uint8_t a) {
  std::lock_guard l(mu_);
  searchLast_ = a;
}
void TCOM::SetCollecting(bool on) {
  std::lock_guard l(mu_);
  collecting_ = on;
}
void TCOM::SetTreeItem(TreeNode* node) {
  std::lock_guard l(mu_);
  treeItem_ = node;
}

// mu_ is released before Collecting() takes it again, and StartPolling and StopPolling also run
// outside it. With collection on, state 0 stops polling. State 1 starts polling only when
// cycleThread_ is empty, so calling it twice never starts a second thread.
void TCOM::SetCheckState(uint8_t state) {
  {
    std::lock_guard l(mu_);
    checkState_ = state;
  }
  if (!Collecting()) return;
  if (state == 0) {
    StopPolling(*this);
  } else if (!cycleThread_) {
    StartPolling(*this);
  }
}

std::string TCOM::SaveToRecord() const {
  std::lock_guard l(mu_);
  return JoinRecord({portName_, std::to_string(baudRate_), std::to_string(searchFirst_),
                     std::to_string(searchLast_), std::to_string(checkState_)});
}

// The record is first cut to kShortTextLength characters, then read as port name, rate, first and
// last search address, and check state. Each field is stored as soon as it is read, so a record
// that ends early returns -1 with the earlier fields already changed.
int TCOM::LoadFromRecord(std::string_view record, std::string* /*error*/) {
  const std::string cut = CutChars(record, kShortTextLength);
  RecordReader r(cut);
  const auto name = r.Next();
  if (!name) return -1;
  SetPortName(*name);  // a name of the wrong length keeps the old one; reading goes on
  // Each numeric field is stored into its width without range checks.
  const auto next = [&](auto store) {
    const auto f = r.Next();
    const auto n = f ? ParseInteger(*f) : std::nullopt;
    if (!n) return false;
    // The lock is taken once per field, so a reader between two fields can see a port that is only
    // partly loaded.
    std::lock_guard l(mu_);
    store(*n);
    return true;
  };
  if (!next([&](int32_t v) { baudRate_ = static_cast<uint16_t>(v); })) return -1;
  if (!next([&](int32_t v) { searchFirst_ = static_cast<uint8_t>(v); })) return -1;
  if (!next([&](int32_t v) { searchLast_ = static_cast<uint8_t>(v); })) return -1;
  // checkState_ is written directly rather than through SetCheckState, so loading never starts or
  // stops polling.
  if (!next([&](int32_t v) { checkState_ = static_cast<uint8_t>(v); })) return -1;
  return 0;
}

}  // namespace korvel
