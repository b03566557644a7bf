// The bridge window's decisions without widgets: option interlocks, the panel, the buttons,
// and the rows changed by the reader thread gathered for the window thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "opc/OPClientState.h"
#include "platform/server_locate.h"

namespace korvel {
namespace {

// The first flag follows the load-last-server box and the second auto start: ticking auto start
// sets both, unticking the load box clears both, and the third flag is never changed.
TEST(ClientFormOptions, AutoStartNeedsTheLastServerLoaded) {
  using O = TOPClientOptions;
  const struct {
    O before;
    bool autoStart;  // which box was clicked
    bool checked;
    O after;
  } cases[] = {
      {{false, false, false}, true, true, {true, true, false}},
      {{true, true, true}, true, false, {true, false, true}},
      {{true, true, false}, false, false, {false, false, false}},
      {{false, false, true}, false, true, {true, false, true}},
  };
  for (const auto& c : cases) {
    O o = c.before;
    if (c.autoStart) {
      AutoStartOPCClientClicked(o, c.checked);
    } else {
      AutoLoadLastServParClicked(o, c.checked);
    }
    EXPECT_EQ(o, c.after) << c.autoStart << c.checked;
  }
}

TEST(ClientFormOptions, ButtonsFollowTheConnectionAndServersTheirDaVersions) {
  // Disconnected, only the first button is enabled, connected, only the other two; DaSupportText
  // lists only DA versions, AE adds nothing.
  EXPECT_EQ(ButtonsFor(false), (TOPClientButtons{true, false, false}));
  EXPECT_EQ(ButtonsFor(true), (TOPClientButtons{false, true, true}));
  const std::pair<uint32_t, const char*> cases[] = {
      {platform::kCategoryDA10, "1.0"},
      {platform::kCategoryDA20, "2.0"},
      {platform::kCategoryDA10 | platform::kCategoryDA20 | platform::kCategoryAE10, "1.0, 2.0"},
      {platform::kCategoryAE10, ""},
      {0, ""},
  };
  for (const auto& [flags, text] : cases) EXPECT_EQ(DaSupportText(flags), text) << flags;
}

// Mark returns true only when the set was empty, so one wake covers a batch; repeated rows keep
// their first-marked place and come once per Take.
TEST(ClientFormRows, ARowChangedManyTimesIsRedrawnOnceAndOnlyTheFirstWakes) {
  TChangedRows rows;
  EXPECT_TRUE(rows.Mark(5));
  EXPECT_FALSE(rows.Mark(2));
  EXPECT_FALSE(rows.Mark(5));
  EXPECT_EQ(rows.Take(), (std::vector<size_t>{5, 2}));
  EXPECT_TRUE(rows.Take().empty());
  EXPECT_TRUE(rows.Mark(2));  // taken: marked again and wakes again
  EXPECT_EQ(rows.Take(), (std::vector<size_t>{2}));
}

// A thread marks every row three times while the test takes; each row is seen at least once, so
// none is lost, and at most once per mark; the Take after join collects what is left.
TEST(ClientFormRows, NoRowIsLostBetweenTheReaderAndTheWindow) {
  TChangedRows rows;
  constexpr size_t kRows = 2000;
  std::vector<int> seen(kRows, 0);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int pass = 0; pass < 3; ++pass)
      for (size_t r = 0; r < kRows; ++r) rows.Mark(r);
    done = true;
  });
  while (!done) for (size_t r : rows.Take()) ++seen[r];
  reader.join();
  for (size_t r : rows.Take()) ++seen[r];
  for (size_t r = 0; r < kRows; ++r) {
    ASSERT_GE(seen[r], 1) << r;
    ASSERT_LE(seen[r], 3) << r;
  }
}

}  // namespace
}  // namespace korvel
