// The objects of the network tree (levels 0 to 3) and what they share: the process-wide
// TreeChanged flag, shared port handles and the text rules of stored fields.
//
// Threads: settings are written by the window thread or a page worker under the editor's
// TreeLock; run-time fields by polling and command threads; everything is read by any
// thread. Each object guards all its fields with its own mutex and hands out copies, so a
// reader never sees a text or a date-time half written. Objects are held by shared_ptr: the
// tree and running commands keep what they use alive; the OPC server's tables hold weak
// references, so an object nobody holds any more reads "Deleted" there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "clock_u.h"
#include "platform/named_lock.h"
#include "serlink.h"

namespace korvel {

// Set when a channel or instrument is made, destroyed or changes a part of its OPC
// identifier; cleared by the OPC server when it rebuilds its tables.
extern std::atomic<bool> TreeChanged;
// Counts every such change and is never cleared, so that a reader can tell whether the
// identifiers it indexed are still the ones in force (the OPC server's item lookup).
extern std::atomic<uint64_t> IdentifierGeneration;
// Sets TreeChanged and counts the change; call after the identifier texts were changed.
inline void NoteTreeChanged() {
  TreeChanged = true;
  ++IdentifierGeneration;
}

// Quality words.
constexpr int16_t kQualityGood = 192;
constexpr int16_t kQualityOutOfService = 28;
constexpr int16_t kQualitySensorFailure = 16;
constexpr int16_t kQualityDeviceFailure = 12;
constexpr int16_t kQualityNotConnected = 8;

constexpr size_t kShortTextLength = 255;  // characters

// One serlink port object. Made by a network or port object; instruments and channels share
// it, so a handle they use never outlives its object (freed when the last user lets go).
class PortLink {
 public:
  PortLink();
  ~PortLink();
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  SL_Handle Handle() const { return handle_; }

 private:
  SL_Handle handle_ = nullptr;
};
using PortLinkPtr = std::shared_ptr<PortLink>;
inline SL_Handle HandleOf(const PortLinkPtr& link) { return link ? link->Handle() : nullptr; }

// Text rules for fields the operator enters: at most `maxChars` characters (longer input is
// cut), and refused (false) when it holds "|" (records have no escape) or a character that
// code page 1251 lacks (files are CP1251).
bool AcceptText(std::string_view utf8, size_t maxChars, std::string* out);
size_t CharCount(std::string_view utf8);
std::string CutChars(std::string_view utf8, size_t maxChars);

class TNetObject {
 public:
  virtual ~TNetObject() = default;
  virtual int Level() const = 0;
  virtual std::string SaveToRecord() const = 0;
  // 0 complete, -1 incomplete, -2 a field that must be an integer is not (`error` names it).
  virtual int LoadFromRecord(std::string_view record, std::string* error) = 0;
  virtual uint8_t CheckState() const = 0;
  virtual void StoreCheckState(uint8_t state) = 0;  // the plain store (no side effects)
};

// The network, level 0.
class TNet : public TNetObject {
 public:
  TNet();
  int Level() const override { return 0; }

  std::string Name() const;
  std::string IpAddress() const;
  std::string SubnetMask() const;
  uint8_t CheckState() const override;
  const PortLinkPtr& Link() const { return link_; }

  bool SetName(std::string_view name);
  bool SetIpAddress(std::string_view text);
  bool SetSubnetMask(std::string_view text);
  void SetCheckState(uint8_t state);
  void StoreCheckState(uint8_t state) override { SetCheckState(state); }

  std::string SaveToRecord() const override;
  int LoadFromRecord(std::string_view record, std::string* error) override;

 private:
  mutable std::mutex mu_;
  PortLinkPtr link_;
  std::string name_ = "Сеть";
  std::string ipAddress_ = "172.0.0.0";
  std::string subnetMask_ = "255.255.255.255";
  uint8_t checkState_ = 0;
};

}  // namespace korvel
