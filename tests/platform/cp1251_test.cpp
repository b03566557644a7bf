/*
 * Checks conversion between code page 1251 and UTF-8: every nonzero byte survives a round trip,
 * known Russian words map to their Windows bytes both ways, and text outside the page or broken or
 * overlong UTF-8 gives no value.
 */
#include "platform/cp1251.h"

#include <gtest/gtest.h>

using platform::Cp1251ToUtf8;
using platform::Utf8ToCp1251;

TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

TEST(Cp1251, RussianTextHasItsWindowsBytes) {
  // "Прибор" and "Ёё№" in code page 1251.
  EXPECT_EQ(Utf8ToCp1251("Прибор"), "\xCF\xF0\xE8\xE1\xEE\xF0");
  EXPECT_EQ(Utf8ToCp1251("Ёё№"), "\xA8\xB8\xB9");
  EXPECT_EQ(Cp1251ToUtf8("\xCA\xE0\xED\xE0\xEB"), "Канал");
}

TEST(Cp1251, RefusesWhatItCannotRepresent) {
  EXPECT_FALSE(Utf8ToCp1251("日本").has_value());
  EXPECT_FALSE(Utf8ToCp1251("\xC3").has_value());      // truncated sequence
  EXPECT_FALSE(Utf8ToCp1251("\xC0\x80").has_value());  // overlong NUL
  EXPECT_FALSE(platform::IsCp1251Representable("α"));
}
