// A serial port, level 1 of the network tree.
#pragma once

#include <memory>

#include "net_u.h"
#include "portdiag_u.h"

namespace korvel {

class TreeNode;
class TThreadCycle;

class TCOM : public TNetObject {
 public:
  TCOM();
  ~TCOM() override;  // stops a polling thread still running (never expected; see StopPolling)
  int Level() const override { return 1; }

  int32_t LastResult() const;
  uint8_t CheckState() const override;
  std::string PortName() const;
  uint16_t BaudRate() const;
  uint8_t SearchFirst() const;
  uint8_t SearchLast() const;
  bool Collecting() const;
  const std::string& PortLockName() const { return portLockName_; }
  platform::NamedLock& PortLock() { return portLock_; }
  const PortLinkPtr& Link() const { return link_; }
  TreeNode* TreeItem() const;
  // Written by the port's polling thread, read by the port page and the OPC server; shared so
  // that a reader may outlive the port.
  const std::shared_ptr<TPortDiag>& Diagnostics() const { return diag_; }

  void SetLastResult(int32_t code);
  // A port name of 4 to 6 characters; false (and nothing changes) otherwise.
  bool SetPortName(std::string_view name);
  void SetBaudRate(uint16_t rate);
  void SetSearchFirst(uint8_t a);
  void SetSearchLast(uint8_t a);
  void SetCollecting(bool on);
  void SetTreeItem(TreeNode* node);
  // Stores the state; while collection runs, 0 stops the port's polling and non-zero starts
  // it unless it runs. Window thread.
  void SetCheckState(uint8_t state);
  void StoreCheckState(uint8_t state) override { SetCheckState(state); }

  std::string SaveToRecord() const override;
  int LoadFromRecord(std::string_view record, std::string* error) override;

  // The polling thread, owned by the port (made by StartPolling, freed by StopPolling).
  // Window thread.
  std::unique_ptr<TThreadCycle>& CycleThread() { return cycleThread_; }

 private:
  mutable std::mutex mu_;
  int32_t lastResult_ = 0;
  uint8_t checkState_ = 0;
  PortLinkPtr link_;
  std::string portName_ = "COM1";
  uint16_t baudRate_ = 9600;
  uint8_t searchFirst_ = 0;
  uint8_t searchLast_ = 10;
  bool collecting_ = false;
  std::string portLockName_;
  platform::NamedLock portLock_;
  std::unique_ptr<TThreadCycle> cycleThread_;
  TreeNode* treeItem_ = nullptr;
  const std::shared_ptr<TPortDiag> diag_ = std::make_shared<TPortDiag>();
};

bool ValidPortName(std::string_view name);

}  // namespace korvel
