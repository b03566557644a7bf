/*
 * Keeps the process-wide identifier change flag and counter, frees each serlink port handle with
 * its PortLink, and counts and cuts UTF-8 text by characters for the text rules. TNet setters
 * check a text outside the lock and store it under mu_, so a refused text leaves the field
 * unchanged.
 */
#include "net_u.h"

#include "platform/cp1251.h"
#include "record_u.h"
#include "sl_api.h"

namespace korvel {

std::atomic<bool> TreeChanged{false};
std::atomic<uint64_t> IdentifierGeneration{0};

PortLink::PortLink() : handle_(Sl().CreateCOM()) {}

PortLink::~PortLink() {
  // Only a handle that creation returned non-null is freed.
  if (handle_) Sl().FreeCOM(&handle_);
}

size_t CharCount(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once: "Сеть" is 8 bytes and 4 characters.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string CutChars(std::string_view utf8, size_t maxChars) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // Stops before the lead byte of character maxChars + 1, never inside a character: "Сеть"
      // with maxChars 2 stops at byte 4 and gives "Се"; maxChars 0 gives an empty string.
      if (n == maxChars) return std::string(utf8.substr(0, i));
      ++n;
    }
  }
  return std::string(utf8);
}

bool AcceptText(std::string_view utf8, size_t maxChars, std::string* out) {
  // Both checks look at the whole input before it is cut; on refusal `out` is left untouched.
  if (utf8.find('|') != std::string_view::npos) return false;
  if (!platform::IsCp1251Representable(utf8)) return false;
  *out = CutChars(utf8, maxChars);
  return true;
}

TNet::TNet() : link_(std::make_shared<PortLink>()) {}

std::string TNet::Name() const {
  std::lock_guard l(mu_);
  return name_;
}
std::string TNet::IpAddress() const {
  std::lock_guard l(mu_);
  return ipAddress_;
}
std::string TNet::SubnetMask() const {
  std::lock_guard l(mu_);
  return subnetMask_;
}
uint8_t TNet::CheckState() const {
  std::lock_guard l(mu_);
  return checkState_;
}

bool TNet::SetName(std::string_view name) {
  std::string v;
  if (!AcceptText(name, kShortTextLength, &v)) return false;
  std::lock_guard l(mu_);
  name_ = std::move(v);
  return true;
}
bool TNet::SetIpAddress(std::string_view text) {
  std::string v;
  if (!AcceptText(text, kShortTextLength, &v)) return false;
  std::lock_guard l(mu_);
  ipAddress_ = std::move(v);
  return true;
}
bool TNet::SetSubnetMask(std::string_view text) {
  std::string v;
  if (!AcceptText(text, kShortTextLength, &v)) return false;
  std::lock_guard l(mu_);
  subnetMask_ = std::move(v);
  return true;
}
void TNet::SetCheckState(uint8_t state) {
  std::lock_guard l(mu_);
  checkState_ = state;
}

std::string TNet::SaveToRecord() const {
  std::lock_guard l(mu_);
  return JoinRecord({name_, ipAddress_, subnetMask_, std::to_string(checkState_)});
}

int TNet::LoadFromRecord(std::string_view record, std::string* error) {
  // The whole record, not each field, is cut to kShortTextLength characters before it is split.
  const std::string cut = CutChars(record, kShortTextLength);
  RecordReader r(cut);
  std::string* texts[] = {&name_, &ipAddress_, &subnetMask_};
  for (std::string* target : texts) {
    const auto f = r.Next();
    // Fields read before the missing one keep their new values.
    if (!f) return -1;
    std::lock_guard l(mu_);
    *target = std::string(*f);
  }
  const auto f = r.Next();
  if (!f) return -1;
  const auto v = ParseInteger(*f);
  if (!v) {
    if (error) *error = ConversionError(*f);
    return -2;
  }
  SetCheckState(static_cast<uint8_t>(*v));
  return 0;
}

}  // namespace korvel
