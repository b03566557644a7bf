/*
 * Implements the instrument node. Every field sits behind mu_, and two macros generate the plain
 * getters and setters. Port name, rate, name, type and address go through Change. Only a real
 * change rebuilds exchangeItemId_ and calls NoteTreeChanged, both while mu_ is held. BindToPort
 * copies a port's link, name and rate, and records save and load seven fields in a fixed order.
 */
#include "dev_u.h"

#include "com_u.h"
#include "record_u.h"

namespace korvel {

// portLockName_ is declared before portLock_, so the lock opens the name that was passed in. The
// exchange item ID is built from the default fields at once, so it is never empty. The new node is
// reported as a tree change, and nextClockSync_ starts at now.
TDev::TDev(std::string portLockName)
    : portLockName_(std::move(portLockName)),
      portLock_(platform::NamedLock::Open(portLockName_)),
      nextClockSync_(Now()) {
  std::lock_guard l(mu_);
  RebuildLocked();
  NoteTreeChanged();
}

// Call with mu_ held. For example, port "COM3", name "Meter" and address 5 give
// "COM3.Meter[5].Device exchange". The uint8_t address is promoted to int, so it prints as a
// number, not as a character.
void TDev::RebuildLocked() {
  exchangeItemId_ = portName_ + "." + name_ + "[" + std::to_string(address_) + "].Device exchange";
}

// Each generated getter copies its field under mu_, so the caller holds a value that cannot change
// underneath it.
#define KORVEL_GET(Type, Getter, field) \
  Type TDev::Getter() const {           \
    std::lock_guard l(mu_);             \
    return field;                       \
  }
KORVEL_GET(int32_t, LastResult, lastResult_)
KORVEL_GET(std::string, CommandText, commandText_)
KORVEL_GET(std::string, PortName, portName_)
KORVEL_GET(uint16_t, BaudRate, baudRate_)
KORVEL_GET(std::string, Name, name_)
KORVEL_GET(uint8_t, DeviceType, deviceType_)
KORVEL_GET(uint8_t, Address, address_)
KORVEL_GET(std::string, CommandAnswer, commandAnswer_)
std::pair<std::string, TDateTime> TDev::TimedCommandAnswer() const {
  // Both fields are read under one lock, so the text and the time always come from the same
  // SetCommandAnswer.
  std::lock_guard l(mu_);
  return {commandAnswer_, commandAnswerTime_};
}
KORVEL_GET(PortLinkPtr, Link, link_)
KORVEL_GET(bool, ReadSetPoints, readSetPoints_)
KORVEL_GET(uint8_t, CheckState, checkState_)
KORVEL_GET(std::string, ExchangeItemId, exchangeItemId_)
KORVEL_GET(bool, Deleted, deleted_)
KORVEL_GET(TDateTime, NextClockSync, nextClockSync_)
KORVEL_GET(uint8_t, FailCount, failCount_)
#undef KORVEL_GET

#define KORVEL_SET(Setter, Type, field) \
  void TDev::Setter(Type v) {           \
    std::lock_guard l(mu_);             \
    field = v;                          \
  }
KORVEL_SET(SetLastResult, int32_t, lastResult_)
KORVEL_SET(SetReadSetPoints, bool, readSetPoints_)
KORVEL_SET(SetCheckState, uint8_t, checkState_)
KORVEL_SET(SetDeleted, bool, deleted_)
KORVEL_SET(SetNextClockSync, TDateTime, nextClockSync_)
KORVEL_SET(SetFailCount, uint8_t, failCount_)
#undef KORVEL_SET

void TDev::SetCommandText(std::string_view text) {
  std::lock_guard l(mu_);
  commandText_ = std::string(text);
}
// Now() is read before the lock is taken, and then the text and its time are stored together.
void TDev::SetCommandAnswer(std::string_view text) {
  const TDateTime now = Now();
  std::lock_guard l(mu_);
  commandAnswer_ = std::string(text);
  commandAnswerTime_ = now;
}
void TDev::SetLink(PortLinkPtr link) {
  std::lock_guard l(mu_);
  link_ = std::move(link);
}

namespace {
// Stores `v` into `field` when it differs; the caller rebuilds the identifiers.
template <class T, class V>
bool Change(T& field, const V& v) {
  if (field == v) return false;
  field = v;
  return true;
}
}  // namespace

// AcceptText writes the accepted form into v, and that form, not the raw input, is compared and
// stored. A name equal to the current one returns true with no rebuild and no tree change.
bool TDev::SetName(std::string_view name) {
  std::string v;
  if (!AcceptText(name, kShortTextLength, &v)) return false;
  std::lock_guard l(mu_);
  if (Change(name_, v)) {
    RebuildLocked();
    NoteTreeChanged();
  }
  return true;
}

// A refused name returns false before mu_ is taken. An accepted name equal to the current one
// returns true with no tree change.
bool TDev::SetPortName(std::string_view name) {
  if (!ValidPortName(name)) return false;
  std::lock_guard l(mu_);
  if (Change(portName_, std::string(name))) {
    RebuildLocked();
    NoteTreeChanged();
  }
  return true;
}

// The rate is not part of exchangeItemId_, yet a change still rebuilds it and flags the tree, as
// every identifier part does.
void TDev::SetBaudRate(uint16_t rate) {
  std::lock_guard l(mu_);
  if (Change(baudRate_, rate)) {
    RebuildLocked();
    NoteTreeChanged();
  }
}

void TDev::SetDeviceType(uint8_t type) {
  std::lock_guard l(mu_);
  if (Change(deviceType_, type)) {
    RebuildLocked();
    NoteTreeChanged();
  }
}

void TDev::SetAddress(uint8_t address) {
  std::lock_guard l(mu_);
  if (Change(address_, address)) {
    RebuildLocked();
    NoteTreeChanged();
  }
}

// Each of the three setters takes mu_ separately, so a reader can briefly see the new link with
// the old name. SetPortName's result is ignored, so a port name that ValidPortName refuses leaves
// the old one in place.
int TDev::BindToPort(const TCOM* port) {
  if (!port) return -1;
  SetLink(port->Link());
  SetPortName(port->PortName());
  SetBaudRate(port->BaudRate());
  return 0;
}

// The fields are port name, rate, name, type, address, the set-point flag as "1" or "0", and check
// state. LoadFromRecord reads them back in this order.
std::string TDev::SaveToRecord() const {
  std::lock_guard l(mu_);
  return JoinRecord({portName_, std::to_string(baudRate_), name_, std::to_string(deviceType_),
                     std::to_string(address_), readSetPoints_ ? "1" : "0",
                     std::to_string(checkState_)});
}

// Each field is applied as soon as it is read, so a record that ends early returns -1 with the
// earlier fields already changed. Numbers are narrowed by plain casts, so an address of 257
// becomes 1.
int TDev::LoadFromRecord(std::string_view record, std::string* /*error*/) {
  const std::string cut = CutChars(record, kShortTextLength);
  RecordReader r(cut);
  const auto port = r.Next();
  if (!port) return -1;
  SetPortName(*port);  // wrong length: the old name stays and reading goes on
  const auto number = [&]() -> std::optional<int32_t> {
    const auto f = r.Next();
    return f ? ParseInteger(*f) : std::nullopt;
  };
  const auto rate = number();
  if (!rate) return -1;
  SetBaudRate(static_cast<uint16_t>(*rate));
  const auto name = r.Next();
  if (!name) return -1;
  {
    // Read names are taken as they are (they cannot hold "|").
    std::lock_guard l(mu_);
    if (Change(name_, std::string(*name))) {
      RebuildLocked();
      NoteTreeChanged();
    }
  }
  const auto type = number();
  if (!type) return -1;
  SetDeviceType(static_cast<uint8_t>(*type));
  const auto address = number();
  if (!address) return -1;
  SetAddress(static_cast<uint8_t>(*address));
  const auto setPoints = number();
  if (!setPoints) return -1;
  SetReadSetPoints(*setPoints != 0);
  const auto check = number();
  if (!check) return -1;
  // This setter, generated by the macro, only stores the field and has no other effect.
  SetCheckState(static_cast<uint8_t>(*check));
  return 0;
}

}  // namespace korvel
