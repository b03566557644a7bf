// What the property pages decide without a widget: which of a page's controls the four state
// values (edit, single exchange, cyclic exchange, access) allow, and the percentages of the
// search progress bars.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "editor/editor_state.h"

namespace korvel {

// A page's masks: for each state value 0 and 1, one '0'/'1' per control in the page's order.
struct PageMaskTable {
  int controls;
  const char* edit[2];
  const char* single[2];
  const char* cyclic[2];
  const char* access[2];
};

// Controls of each page in the order of its masks.
enum NetPageControl { kNetEdit1, kNetButton1, kNetGauge1, kNetEdit2, kNetEdit3 };
enum ComPageControl { kComCB1, kComCB2, kComButton1, kComMemo1, kComSE1, kComSE2, kComButton2, kComGauge1, kComChB1 };
enum DevPageControl { kDevEdit1, kDevSE1, kDevSE2, kDevButton1, kDevMemo1, kDevChB1, kDevButton2 };
enum ChanPageControl { kChanEdit1, kChanSE1, kChanMemo1, kChanButton1, kChanSE2, kChanChBx1 };

extern const PageMaskTable kNetPageMasks;
extern const PageMaskTable kComPageMasks;
extern const PageMaskTable kDevPageMasks;
extern const PageMaskTable kChanPageMasks;

// A control is on (enabled; a progress bar visible) when the masks of all four current
// values allow it. Selection and project state do not concern the pages.
std::vector<bool> PageControlsOn(const PageMaskTable& masks, const EditorState& state);

// The port search's progress for its message's wParam n (the port being probed, 1…256).
int PortSearchPercent(uintptr_t n);

// What the channel page shows after a channel test with result `rc` and the exchange's
// `text`: the multichannel meters answer no single-channel request, so their failure gets a
// text of its own instead of the library's.
std::string ChannelTestText(int rc, uint8_t deviceType, const std::string& text);

// The hint beside a name field whose text the object refused.
inline constexpr const char* kNameRefusedHint = "Недопустимое имя: символ \"|\" или символ вне кодовой страницы 1251";

}  // namespace korvel
