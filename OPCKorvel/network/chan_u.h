// A channel, level 3 of the network tree.
#pragma once

#include "net_u.h"
#include "trend_u.h"

namespace korvel {

class TDev;

// Every field of a channel, as one consistent copy.
struct ChanData {
  int32_t LastResult = 0;
  std::string Name = "Канал";
  float Value = 0;
  TDateTime ValueTime = 0;
  TDateTime NextPoll = 0;
  std::string PortName = "COM1";
  uint16_t BaudRate = 9600;
  std::string DeviceName = "Прибор";
  uint8_t DeviceType = 0;
  uint8_t Address = 1;
  uint16_t Number = 0;
  int32_t Period = 5;
  std::string ItemId;
  int16_t Quality = kQualityOutOfService;
  uint8_t ErrorCount = 0;
  uint8_t CheckState = 0;
  bool SaveToDb = false;
  bool External = false;
  std::string StateText = "-";
  uint8_t Set1 = 0;
  std::string Set1ItemId;
  uint8_t Set2 = 0;
  std::string Set2ItemId;
  std::string OpcTextSuffix;
  double OpcValueJitter = 0;
  uint8_t OffCount = 0;
};

class TChan : public TNetObject {
 public:
  explicit TChan(std::string portLockName);
  ~TChan() override;
  int Level() const override { return 3; }

  ChanData Snapshot() const;
  int32_t LastResult() const;
  std::string Name() const;
  float Value() const;
  TDateTime ValueTime() const;
  TDateTime NextPoll() const;
  std::string PortName() const;
  uint16_t BaudRate() const;
  std::string DeviceName() const;
  uint8_t DeviceType() const;
  uint8_t Address() const;
  uint16_t Number() const;
  int32_t Period() const;
  std::string ItemId() const;
  int16_t Quality() const;
  uint8_t ErrorCount() const;
  PortLinkPtr Link() const;
  const std::string& PortLockName() const { return portLockName_; }
  platform::NamedLock& PortLock() { return portLock_; }
  uint8_t CheckState() const override;
  bool SaveToDb() const;
  bool External() const;
  std::string StateText() const;
  uint8_t Set1() const;
  uint8_t Set2() const;
  std::string Set1ItemId() const;
  std::string Set2ItemId() const;
  uint8_t OffCount() const;
  // Values and quality changes of the last hour, noted by SetValue and SetQuality.
  TTrend& Trend() { return trend_; }
  const TTrend& Trend() const { return trend_; }

  // Identifier parts (see TDev).
  bool SetName(std::string_view name);
  bool SetPortName(std::string_view name);
  void SetBaudRate(uint16_t rate);
  bool SetDeviceName(std::string_view name);
  void SetDeviceType(uint8_t type);
  void SetAddress(uint8_t address);
  void SetNumber(uint16_t number);

  // An item ID of its own instead of the one made of its names (a channel of another OPC
  // server keeps that server's item ID); the names' setters make it again.
  void SetItemId(std::string_view id);
  // Value := v as a single, quality good, value time now, next poll now + Period.
  void SetValue(double v);
  // Period := s, next poll now + s.
  void SetPeriod(int32_t seconds);
  void SetQuality(int16_t q);
  void SetResult(int32_t code);
  void SetNextPoll(TDateTime t);
  void SetErrorCount(uint8_t n);
  void SetOffCount(uint8_t n);
  void SetStateText(std::string_view text);
  void SetSet1(uint8_t v);
  void SetSet2(uint8_t v);
  void SetLink(PortLinkPtr link);
  void SetCheckState(uint8_t state);
  void StoreCheckState(uint8_t state) override { SetCheckState(state); }
  void SetSaveToDb(bool on);
  void SetExternal(bool on);
  // Runs `f` on the fields under the object's lock (for the OPC server's alternations).
  template <class F>
  void Update(F f) {
    std::lock_guard l(mu_);
    f(d_);
  }

  // The channel node was deleted: out of service, "Deleted".
  void MarkDeleted();

  // -1 without an instrument; else takes the instrument's link and copies.
  int BindToInstrument(const TDev* dev);

  std::string SaveToRecord() const override;
  int LoadFromRecord(std::string_view record, std::string* error) override;

 private:
  void RebuildLocked();
  template <class T, class V>
  void ChangeId(T ChanData::*field, const V& v, bool inTexts);

  mutable std::mutex mu_;
  ChanData d_;
  PortLinkPtr link_;
  TTrend trend_{5, kQualityOutOfService};  // noted under mu_, so in the fields' order
  std::string portLockName_;
  platform::NamedLock portLock_;
};

}  // namespace korvel
