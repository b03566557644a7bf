/*
 * Implements a channel, one measured value of an instrument. Its fields live in a ChanData guarded
 * by one mutex, so any thread can read or write them. Changing the port, device, address or name
 * rebuilds the item identifiers and notes a tree change. Value, quality and period updates feed
 * the trend and move the next poll time. A channel can copy its link and identity from an
 * instrument, and it is saved to and loaded from a ten-field record in a fixed order.
 */
#include "chan_u.h"

#include "com_u.h"
#include "dev_u.h"
#include "record_u.h"

namespace korvel {

TChan::TChan(std::string portLockName)
    : portLockName_(std::move(portLockName)), portLock_(platform::NamedLock::Open(portLockName_)) {
  // SetValue(0), identifiers, out of service, SetPeriod(5): one clock reading for all.
  const TDateTime now = Now();
  std::lock_guard l(mu_);
  d_.Value = 0;
  d_.ValueTime = now;
  RebuildLocked();
  d_.Quality = kQualityOutOfService;
  d_.StateText = "-";
  d_.Period = 5;
  d_.NextPoll = AddSeconds(now, 5);
  NoteTreeChanged();
}

TChan::~TChan() { NoteTreeChanged(); }

void TChan::RebuildLocked() {
  // Example: port "COM1", device "M1", address 3 and name "T" give "COM1.M1[3].T",
  // "COM1.M1[3].T_Set1" and "COM1.M1[3].T_Set2". Callers must hold mu_.
  d_.ItemId = d_.PortName + "." + d_.DeviceName + "[" + std::to_string(d_.Address) + "]." + d_.Name;
  d_.Set1ItemId = d_.ItemId + "_Set1";
  d_.Set2ItemId = d_.ItemId + "_Set2";
}

template <class T, class V>
void TChan::ChangeId(T ChanData::*field, const V& v, bool inTexts) {
  std::lock_guard l(mu_);
  // Setting an equal value returns here, so there is no rebuild and no tree notice.
  if (d_.*field == v) return;
  d_.*field = v;
  if (inTexts) RebuildLocked();  // rate, type and number are parts that the texts leave out
  NoteTreeChanged();
}

// The given id replaces the built one without a rebuild. A later change to the port, device,
// address or name rebuilds it and overwrites this id.
void TChan::SetItemId(std::string_view id) {
  std::lock_guard l(mu_);
  if (d_.ItemId == id) return;
  d_.ItemId = id;
  d_.Set1ItemId = d_.ItemId + "_Set1";
  d_.Set2ItemId = d_.ItemId + "_Set2";
  NoteTreeChanged();
}

// The copy is taken under one lock, so all its fields agree with each other; separate getters may
// see different moments.
ChanData TChan::Snapshot() const {
  std::lock_guard l(mu_);
  return d_;
}

#define KORVEL_GET(Type, Getter, expr) \
  Type TChan::Getter() const {         \
    std::lock_guard l(mu_);            \
    return expr;                       \
  }
KORVEL_GET(int32_t, LastResult, d_.LastResult)
KORVEL_GET(std::string, Name, d_.Name)
KORVEL_GET(float, Value, d_.Value)
KORVEL_GET(TDateTime, ValueTime, d_.ValueTime)
KORVEL_GET(TDateTime, NextPoll, d_.NextPoll)
KORVEL_GET(std::string, PortName, d_.PortName)
KORVEL_GET(uint16_t, BaudRate, d_.BaudRate)
KORVEL_GET(std::string, DeviceName, d_.DeviceName)
KORVEL_GET(uint8_t, DeviceType, d_.DeviceType)
KORVEL_GET(uint8_t, Address, d_.Address)
KORVEL_GET(uint16_t, Number, d_.Number)
KORVEL_GET(int32_t, Period, d_.Period)
KORVEL_GET(std::string, ItemId, d_.ItemId)
KORVEL_GET(int16_t, Quality, d_.Quality)
KORVEL_GET(uint8_t, ErrorCount, d_.ErrorCount)
KORVEL_GET(PortLinkPtr, Link, link_)
KORVEL_GET(uint8_t, CheckState, d_.CheckState)
KORVEL_GET(bool, SaveToDb, d_.SaveToDb)
KORVEL_GET(bool, External, d_.External)
KORVEL_GET(std::string, StateText, d_.StateText)
KORVEL_GET(uint8_t, Set1, d_.Set1)
KORVEL_GET(uint8_t, Set2, d_.Set2)
KORVEL_GET(std::string, Set1ItemId, d_.Set1ItemId)
KORVEL_GET(std::string, Set2ItemId, d_.Set2ItemId)
KORVEL_GET(uint8_t, OffCount, d_.OffCount)
#undef KORVEL_GET

#define KORVEL_SET(Setter, Type, field) \
  void TChan::Setter(Type v) {          \
    std::lock_guard l(mu_);             \
    d_.field = v;                       \
  }
KORVEL_SET(SetResult, int32_t, LastResult)
KORVEL_SET(SetNextPoll, TDateTime, NextPoll)
KORVEL_SET(SetErrorCount, uint8_t, ErrorCount)
KORVEL_SET(SetOffCount, uint8_t, OffCount)
KORVEL_SET(SetSet1, uint8_t, Set1)
KORVEL_SET(SetSet2, uint8_t, Set2)
KORVEL_SET(SetCheckState, uint8_t, CheckState)
KORVEL_SET(SetSaveToDb, bool, SaveToDb)
KORVEL_SET(SetExternal, bool, External)
#undef KORVEL_SET

void TChan::SetQuality(int16_t q) {
  const TDateTime now = Now();
  std::lock_guard l(mu_);
  d_.Quality = q;
  trend_.AddQuality(now, q, d_.Value);
}

void TChan::SetStateText(std::string_view text) {
  std::lock_guard l(mu_);
  d_.StateText = std::string(text);
}
void TChan::SetLink(PortLinkPtr link) {
  std::lock_guard l(mu_);
  link_ = std::move(link);
}

bool TChan::SetName(std::string_view name) {
  std::string v;
  if (!AcceptText(name, kShortTextLength, &v)) return false;
  ChangeId(&ChanData::Name, v, true);
  return true;
}
bool TChan::SetPortName(std::string_view name) {
  if (!ValidPortName(name)) return false;
  ChangeId(&ChanData::PortName, std::string(name), true);
  return true;
}
void TChan::SetBaudRate(uint16_t rate) { ChangeId(&ChanData::BaudRate, rate, false); }
bool TChan::SetDeviceName(std::string_view name) {
  std::string v;
  if (!AcceptText(name, kShortTextLength, &v)) return false;
  ChangeId(&ChanData::DeviceName, v, true);
  return true;
}
void TChan::SetDeviceType(uint8_t type) { ChangeId(&ChanData::DeviceType, type, false); }
void TChan::SetAddress(uint8_t address) { ChangeId(&ChanData::Address, address, true); }
void TChan::SetNumber(uint16_t number) { ChangeId(&ChanData::Number, number, false); }

// The value is narrowed to float, its quality becomes good, and the next poll counts from now:
// with a period of 5 it is now + 5 s. The trend receives the same time and float.
void TChan::SetValue(double v) {
  const TDateTime now = Now();
  std::lock_guard l(mu_);
  d_.Value = static_cast<float>(v);
  d_.Quality = kQualityGood;
  d_.ValueTime = now;
  d_.NextPoll = AddSeconds(now, d_.Period);
  trend_.AddValue(now, d_.Value);
}

void TChan::SetPeriod(int32_t seconds) {
  const TDateTime now = Now();
  std::lock_guard l(mu_);
  d_.Period = seconds;
  d_.NextPoll = AddSeconds(now, seconds);
  trend_.SetPeriod(seconds);
}

// Marks the channel out of service without a tree notice; its identifiers stay as they are.
void TChan::MarkDeleted() {
  std::lock_guard l(mu_);
  d_.Quality = kQualityOutOfService;
  d_.CheckState = 1;
  d_.StateText = "Deleted";
}

int TChan::BindToInstrument(const TDev* dev) {
  // A null device returns -1 and changes nothing. The device name goes straight to ChangeId
  // without the text check of SetDeviceName.
  if (!dev) return -1;
  SetLink(dev->Link());
  SetPortName(dev->PortName());
  SetBaudRate(dev->BaudRate());
  ChangeId(&ChanData::DeviceName, dev->Name(), true);
  SetDeviceType(dev->DeviceType());
  SetAddress(dev->Address());
  NoteTreeChanged();
  return 0;
}

std::string TChan::SaveToRecord() const {
  std::lock_guard l(mu_);
  // The fields go in this order: port, rate, device name, device type, address, name, number,
  // check state, period and database flag. LoadFromRecord reads them in the same order.
  return JoinRecord({d_.PortName, std::to_string(d_.BaudRate), d_.DeviceName,
                     std::to_string(d_.DeviceType), std::to_string(d_.Address), d_.Name,
                     std::to_string(d_.Number), std::to_string(d_.CheckState),
                     std::to_string(d_.Period), d_.SaveToDb ? "1" : "0"});
}

// Returns 0 on success. It returns -1 when the record ends early, the port is invalid or a lenient
// field is not a number. It returns -2 when the check state or the period is not an integer. Each
// field is applied as soon as it is read, so fields before a failure stay changed.
int TChan::LoadFromRecord(std::string_view record, std::string* error) {
  RecordReader r(record);
  const auto port = r.Next();
  // The port is checked before anything is set, so a bad port leaves the channel untouched.
  if (!port || !ValidPortName(*port)) return -1;
  SetPortName(*port);
  // Fields that are not numbers make the record incomplete, except the check state and the
  // period, which must be integers (a conversion error, -2).
  const auto number = [&](bool strict, int32_t* out) -> int {
    const auto f = r.Next();
    if (!f) return -1;
    const auto n = ParseInteger(*f);
    if (!n) {
      if (!strict) return -1;
      if (error) *error = ConversionError(*f);
      return -2;
    }
    *out = *n;
    return 0;
  };
  const auto text = [&](std::string ChanData::*field) {
    const auto f = r.Next();
    if (!f) return false;
    // Texts longer than the short length are cut to it, not refused.
    ChangeId(field, CutChars(*f, kShortTextLength), true);  // short texts
    return true;
  };
  int32_t v = 0;
  int rc = 0;
  if ((rc = number(false, &v)) != 0) return rc;
  // The casts keep the low bits: a rate of 70000 becomes 70000 − 65536 = 4464.
  SetBaudRate(static_cast<uint16_t>(v));
  if (!text(&ChanData::DeviceName)) return -1;
  if ((rc = number(false, &v)) != 0) return rc;
  SetDeviceType(static_cast<uint8_t>(v));
  if ((rc = number(false, &v)) != 0) return rc;
  SetAddress(static_cast<uint8_t>(v));
  if (!text(&ChanData::Name)) return -1;
  if ((rc = number(false, &v)) != 0) return rc;
  SetNumber(static_cast<uint16_t>(v));
  if ((rc = number(true, &v)) != 0) return rc;
  SetCheckState(static_cast<uint8_t>(v));
  if ((rc = number(true, &v)) != 0) return rc;
  // SetPeriod also moves the next poll and the trend's period.
  SetPeriod(v);
  if ((rc = number(false, &v)) != 0) return rc;
  // Any non-zero number counts as true.
  SetSaveToDb(v != 0);
  return 0;
}

}  // namespace korvel
