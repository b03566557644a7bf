// An instrument, level 2 of the network tree.
#pragma once

#include <utility>

#include "net_u.h"

namespace korvel {

class TCOM;

class TDev : public TNetObject {
 public:
  // Opens the port lock of the port named `portLockName`.
  explicit TDev(std::string portLockName);
  int Level() const override { return 2; }

  int32_t LastResult() const;
  std::string CommandText() const;
  std::string PortName() const;
  uint16_t BaudRate() const;
  std::string Name() const;
  uint8_t DeviceType() const;
  uint8_t Address() const;
  std::string CommandAnswer() const;
  // CommandAnswer and when it was set (0: the text it was created with), read together.
  std::pair<std::string, TDateTime> TimedCommandAnswer() const;
  PortLinkPtr Link() const;
  bool ReadSetPoints() const;
  const std::string& PortLockName() const { return portLockName_; }
  platform::NamedLock& PortLock() { return portLock_; }
  uint8_t CheckState() const override;
  std::string ExchangeItemId() const;
  bool Deleted() const;
  TDateTime NextClockSync() const;
  uint8_t FailCount() const;

  // Identifier parts: no change when equal, else store, rebuild the identifier, set
  // TreeChanged. Names are refused (false) as AcceptText says; port names outside 4..6
  // characters are refused.
  bool SetName(std::string_view name);
  bool SetPortName(std::string_view name);
  void SetBaudRate(uint16_t rate);
  void SetDeviceType(uint8_t type);
  void SetAddress(uint8_t address);

  void SetLastResult(int32_t code);
  void SetCommandText(std::string_view text);
  void SetCommandAnswer(std::string_view text);
  void SetLink(PortLinkPtr link);
  void SetReadSetPoints(bool on);
  void SetCheckState(uint8_t state);
  void StoreCheckState(uint8_t state) override { SetCheckState(state); }
  void SetDeleted(bool on);
  void SetNextClockSync(TDateTime t);
  void SetFailCount(uint8_t n);

  // -1 without a port; else takes the port's link, name and rate.
  int BindToPort(const TCOM* port);

  std::string SaveToRecord() const override;
  int LoadFromRecord(std::string_view record, std::string* error) override;

 private:
  void RebuildLocked();

  mutable std::mutex mu_;
  int32_t lastResult_ = 0;
  std::string commandText_;
  std::string portName_ = "COM1";
  uint16_t baudRate_ = 9600;
  std::string name_ = "Прибор";
  uint8_t deviceType_ = 3;
  uint8_t address_ = 1;
  std::string commandAnswer_ = "Set command...";
  TDateTime commandAnswerTime_ = 0;
  PortLinkPtr link_;
  bool readSetPoints_ = false;
  std::string portLockName_;
  platform::NamedLock portLock_;
  uint8_t checkState_ = 0;
  std::string exchangeItemId_;
  bool deleted_ = false;
  TDateTime nextClockSync_;
  uint8_t failCount_ = 0;
};

}  // namespace korvel
