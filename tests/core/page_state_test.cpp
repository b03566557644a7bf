// The property pages' control masks over the four state values, and the port search's
// progress percentages.
#include "editor/page_state.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

EditorState State(bool edit, bool single, bool cyclic, bool access) {
  EditorState s;
  s.editAllowed = edit;
  s.singleExchange = single;
  s.cyclicExchange = cyclic;
  s.fullAccess = access;
  return s;
}

std::string Bits(const std::vector<bool>& on) {
  std::string s;
  for (bool b : on) s += b ? '1' : '0';
  return s;
}

struct MaskCase {
  const char* what;
  const PageMaskTable* page;
  EditorState state;
  const char* expected;  // in the page's control order
};

// Expected rows worked out by hand from the pages' tables, one per situation an operator meets.
const MaskCase kMaskCases[] = {
    // Network: Edit1 Button1 Gauge1 Edit2 Edit3.
    {"net idle, full access", &kNetPageMasks, State(true, false, false, true), "11011"},
    {"net port search runs", &kNetPageMasks, State(true, true, false, true), "00100"},
    {"net during collection", &kNetPageMasks, State(true, false, true, true), "10011"},
    {"net restricted access", &kNetPageMasks, State(true, false, false, false), "00000"},
    {"net editing not allowed", &kNetPageMasks, State(false, false, false, true), "00000"},
    // Port: CB1 CB2 Button1 Memo1 SE1 SE2 Button2 Gauge1 ChB1.
    {"port idle, full access", &kComPageMasks, State(true, false, false, true), "111111101"},
    {"port worker runs: result and progress", &kComPageMasks, State(true, true, false, true), "000100010"},
    {"port during collection: check, not search", &kComPageMasks, State(true, false, true, true), "001111001"},
    {"port restricted access: only the check", &kComPageMasks, State(true, false, false, false), "001100000"},
    {"port worker during collection", &kComPageMasks, State(true, true, true, true), "000100010"},
    // Instrument: Edit1 SE1 SE2 Button1 Memo1 ChB1 Button2.
    {"instrument idle", &kDevPageMasks, State(true, false, true, true), "1111111"},
    {"instrument worker runs", &kDevPageMasks, State(true, true, false, true), "0000100"},
    {"instrument restricted access", &kDevPageMasks, State(true, false, false, false), "0001100"},
    // Channel: Edit1 SE1 Memo1 Button1 SE2 ChBx1.
    {"channel idle", &kChanPageMasks, State(true, false, true, true), "111111"},
    {"channel worker runs", &kChanPageMasks, State(true, true, false, true), "001000"},
    {"channel editing not allowed", &kChanPageMasks, State(false, false, false, true), "001100"},
};

TEST(PageMasks, ControlsFollowAllFourStates) {
  for (const MaskCase& c : kMaskCases) {
    EXPECT_EQ(Bits(PageControlsOn(*c.page, c.state)), c.expected) << c.what;
  }
}

TEST(PageMasks, EveryRowCoversEveryControl) {
  for (const PageMaskTable* page : {&kNetPageMasks, &kComPageMasks, &kDevPageMasks, &kChanPageMasks}) {
    for (const char* const* rows : {page->edit, page->single, page->cyclic, page->access})
      for (int v = 0; v < 2; ++v) EXPECT_EQ(std::string(rows[v]).size(), static_cast<size_t>(page->controls));
  }
}

TEST(PortSearchProgress, FirstPortIsZeroLastIsWhole) {
  struct {
    uintptr_t n;
    int percent;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {128, 50}, {255, 100}, {256, 100}, {100000, 100}};
  for (const auto& c : cases) EXPECT_EQ(PortSearchPercent(c.n), c.percent) << c.n;
}

TEST(ChannelTest, MultichannelMetersFailWithTheirOwnText) {
  const std::string special = "Для данного прибора тест каналов невозможен.";
  struct {
    int rc;
    uint8_t type;
    std::string shown;
  } cases[] = {
      {-14, 17, special},            // a silent 40-channel meter
      {-1005, 30, special},          // any failure of the 18-channel meter
      {-14, 3, "library text"},      // other types keep the library's text
      {0, 17, "library text"},       // success is shown as it is
      {-14, 16, "library text"},     // neighbours of the two codes
      {-14, 31, "library text"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChannelTestText(c.rc, c.type, "library text"), c.shown) << c.rc << " " << int(c.type);
}

}  // namespace
}  // namespace korvel
