/*
 * Checks the device catalogue exports: lookup by type code and by exact name, the list of every
 * name as one text, and the helpers that split that text and search-result text into
 * SL_VectorStringList lines. Lookups return 0 on a hit and -17 on a miss, and in the miss cases
 * tested they leave the caller's outputs as they were. The extraction helpers return -2 when an
 * output list they need is null.
 */
#include <gtest/gtest.h>

#include "serlink_test_util.h"

TEST(Catalogue, EntriesByType) {
  struct Case {
    uint16_t type;
    const char* name;
    uint16_t channels, extra;
    std::string map;
  };
  std::string tavikMap;
  // The Tavik-128 map is 128 one-channel groups, "[0]" through "[127]", built in a loop rather
  // than written out.
  for (int i = 0; i < 128; ++i) tavikMap += "[" + std::to_string(i) + "]";
  const Case cases[] = {
      {0, "Unknown device", 0, 0, ""},
      {1, "Velot-610", 8, 8, "[0,8][1,9][2,10][3,11][4,12][5,13][6,14][7,15]"},
      {6, "Velot-630", 8, 0, "[0][1][2][3][4][5][6][7][8]"},  // nine groups, as listed
      {10, "Tavik-128", 128, 0, tavikMap},
      {75, "Velot-682", 16, 0, "[0][1][2][3][4][5][6][7][8][9][10][11][12][13][14][15]"},
      {80, "Pavrek-6", 6, 0, "[0][1][2][3][4][5]"},
  };
  for (const Case& c : cases) {
    TextBuffer name, map;
    uint16_t channels = 0, extra = 0;
    ASSERT_EQ(SL_GetDeviceInfoByType(c.type, &name.ptr, &channels, &extra, &map.ptr), 0) << c.type;
    EXPECT_EQ(name.str(), c.name);
    EXPECT_EQ(channels, c.channels);
    EXPECT_EQ(extra, c.extra);
    EXPECT_EQ(map.str(), c.map);
  }
  // The missing codes include gaps inside the catalogue's range and the largest uint16_t value,
  // and the null extra and map pointers show that outputs the caller does not need may be left
  // out.
  for (uint16_t missing : {14, 24, 26, 29, 35, 79, 81, 65535}) {
    TextBuffer name;
    // The name and channels are seeded so that a miss can be seen to write nothing to them.
    name.storage[0] = 'u';
    uint16_t channels = 77;
    EXPECT_EQ(SL_GetDeviceInfoByType(missing, &name.ptr, &channels, nullptr, nullptr), -17);
    EXPECT_EQ(name.str(), "u");
    EXPECT_EQ(channels, 77);
  }
}

TEST(Catalogue, EntriesByNameCompareExactly) {
  uint16_t type = 99, channels = 99, extra = 99;
  TextBuffer map;
  map.storage[0] = 'x';
  EXPECT_EQ(SL_GetDeviceInfoByName("Unknown device", &type, &channels, &extra, &map.ptr), 0);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(channels, 0);
  EXPECT_EQ(map.str(), "");
  // Name comparison is case-sensitive, so a lowercase first letter misses.
  EXPECT_EQ(SL_GetDeviceInfoByName("unknown device", &type, nullptr, nullptr, nullptr), -17);
  EXPECT_EQ(SL_GetDeviceInfoByName("Drimo-750", &type, &channels, &extra, &map.ptr), 0);
  EXPECT_EQ(type, 71);
}

TEST(Catalogue, AllNamesAndTheirExtraction) {
  TextBuffer names;
  ASSERT_EQ(SL_GetAllDevicesNames(&names.ptr), 0);
  const std::string text = names.str();
  // Each name ends with ';', so 58 separators mean 58 names. rfind at position 0 checks that the
  // text starts with the first entry.
  EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 58);
  EXPECT_EQ(text.rfind("Unknown device;", 0), 0u);

  SL_VectorStringList list;
  ASSERT_EQ(SL_ExtractAllDevicesNames(text.c_str(), &list), 0);
  ASSERT_EQ(list.lines.size(), 58u);
  EXPECT_EQ(list.lines.front(), "Unknown device");
  EXPECT_EQ(list.lines.back(), "Pavrek-6");
  // The list held 58 lines before this call, so empty text clears it and does not add to it.
  EXPECT_EQ(SL_ExtractAllDevicesNames("", &list), 0);
  EXPECT_TRUE(list.lines.empty());
  EXPECT_EQ(SL_ExtractAllDevicesNames(text.c_str(), nullptr), -2);
}

TEST(Catalogue, ExtractingSearchResults) {
  SL_VectorStringList ports, addresses, answers;
  EXPECT_EQ(SL_ExtractAvailableCOMPorts("COM1;COM3;", &ports), 0);
  EXPECT_EQ(ports.lines, (std::vector<std::string>{"COM1", "COM3"}));
  EXPECT_EQ(SL_ExtractAvailableCOMPorts("", nullptr), -2);

  // Each parenthesised pair is split at the comma into an address and an answer, which go into two
  // parallel lists.
  EXPECT_EQ(SL_ExtractAvailableDevices("(1,17)(5,30)", &addresses, &answers), 0);
  EXPECT_EQ(addresses.lines, (std::vector<std::string>{"1", "5"}));
  EXPECT_EQ(answers.lines, (std::vector<std::string>{"17", "30"}));
  // A group with only one field gives an empty address and puts that field in the answers.
  EXPECT_EQ(SL_ExtractAvailableDevices("(7)", &addresses, &answers), 0);
  EXPECT_EQ(addresses.lines, (std::vector<std::string>{""}));
  EXPECT_EQ(answers.lines, (std::vector<std::string>{"7"}));
  EXPECT_EQ(SL_ExtractAvailableDevices("", &addresses, &answers), 0);
  EXPECT_TRUE(addresses.lines.empty());
  EXPECT_TRUE(answers.lines.empty());
  // The missing answers list is rejected with -2 even when there is nothing to extract.
  EXPECT_EQ(SL_ExtractAvailableDevices("", &addresses, nullptr), -2);
}
