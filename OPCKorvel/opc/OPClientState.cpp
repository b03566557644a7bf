/*
 * Widget-free logic of the bridge window: option interlocks, button states, the Data Access
 * version text, and a locked record of changed rows that hands each row once per Take.
 */
#include "opc/OPClientState.h"

#include "platform/server_locate.h"

namespace korvel {

void AutoStartOPCClientClicked(TOPClientOptions& o, bool checked) {
  o.AutoStartOPCClient = checked;
  if (checked) o.AutoLoadLastServPar = true;
}

void AutoLoadLastServParClicked(TOPClientOptions& o, bool checked) {
  o.AutoLoadLastServPar = checked;
  if (!checked) o.AutoStartOPCClient = false;
}

TOPClientButtons ButtonsFor(bool connected) { return {!connected, connected, connected}; }

std::string DaSupportText(uint32_t categories) {
  std::string text;
  if (categories & platform::kCategoryDA10) text = "1.0";
  // With both flags set, the text is "1.0, 2.0", and with neither, it is empty.
  if (categories & platform::kCategoryDA20) text += text.empty() ? "2.0" : ", 2.0";
  return text;
}

bool TChangedRows::Mark(size_t row) {
  std::lock_guard l(mu_);
  // marked_ grows to cover any row index. A row marked again before Take returns false and is kept
  // once, in its first place.
  if (row >= marked_.size()) marked_.resize(row + 1, false);
  if (marked_[row]) return false;
  marked_[row] = true;
  rows_.push_back(row);
  return rows_.size() == 1;
}

std::vector<size_t> TChangedRows::Take() {
  std::lock_guard l(mu_);
  for (size_t r : rows_) marked_[r] = false;
  std::vector<size_t> out;
  out.swap(rows_);
  return out;
}

}  // namespace korvel
