/*
 * Decides, without widgets, which controls of a property page are on, how far the port search bar
 * is, and which text the channel page shows after a test. Each page has a mask table with one pair
 * of rows per state value. PageControlsOn takes one row from each pair and keeps a control on only
 * where all four chosen rows have '1'.
 */
#include "editor/page_state.h"

#include <algorithm>
#include <cmath>

namespace korvel {

const PageMaskTable kNetPageMasks = {
    5, {"00000", "11111"}, {"11011", "00100"}, {"11111", "10111"}, {"00000", "11111"},
};
const PageMaskTable kComPageMasks = {
    9,
    {"001100010", "111111111"},
    {"111111101", "000100010"},
    {"111111111", "001111011"},
    {"001100010", "111111111"},
};
const PageMaskTable kDevPageMasks = {
    7, {"0001100", "1111111"}, {"1111111", "0000100"}, {"1111111", "1111111"}, {"0001100", "1111111"},
};
const PageMaskTable kChanPageMasks = {
    6, {"001100", "111111"}, {"111111", "001000"}, {"111111", "111111"}, {"001100", "111111"},
};

// Each pair is indexed by its state value as 0 or 1. Example for the network page: edit 1 gives
// "11111", single 1 gives "00100", cyclic 0 gives "11111" and access 1 gives "11111". The result
// has only control 2, the gauge, on.
std::vector<bool> PageControlsOn(const PageMaskTable& masks, const EditorState& s) {
  const char* rows[] = {masks.edit[s.editAllowed], masks.single[s.singleExchange], masks.cyclic[s.cyclicExchange],
                        masks.access[s.fullAccess]};
  std::vector<bool> on(static_cast<size_t>(masks.controls), true);
  for (const char* row : rows)
    for (size_t i = 0; i < on.size(); ++i) on[i] = on[i] && row[i] == '1';
  return on;
}

int PortSearchPercent(uintptr_t n) {
  // n 1 gives 0 and n 256 gives 100. n 128 gives 12700/255 ≈ 49.8, which rounds to 50. The clamp
  // holds n 0 at 0 and anything above 256 at 100.
  const double percent = (static_cast<double>(n) * 100.0 - 100.0) / 255.0;
  return std::clamp(static_cast<int>(std::lround(percent)), 0, 100);
}

std::string ChannelTestText(int rc, uint8_t deviceType, const std::string& text) {
  // Only a failed test (rc non-zero) on device type 17 or 30 gets the fixed text. A success, or
  // any other type, passes the exchange's text through.
  if (rc != 0 && (deviceType == 17 || deviceType == 30)) return "Для данного прибора тест каналов невозможен.";
  return text;
}

}  // namespace korvel
