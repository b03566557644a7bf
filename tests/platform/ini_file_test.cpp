#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/atomic_file.h"
#include "temp_dir.h"

using platform::IniFile;

TEST(IniFile, ReadsAsTheProfileFunctionsDo) {
  IniFile ini;
  ini.Parse(
      "top=ignored\r\n"
      "[Net Configuration]\r\n"
      "  Node0 =  first value  \r\n"
      "node0=duplicate\n"
      "Quoted=\"with quotes\"\r\n"
      "Single='x'\r\n"
      "Half=\"open\r\n"
      "Number=42\r\n"
      "Hex=0x1F\r\n"
      "Bad=12abc\r\n"
      "; comment line\r\n"
      "[\xCF\xF0\xE8\xE1\xEE\xF0]\r\n"  // [Прибор]
      "\xCA\xE0\xED\xE0\xEB=1\r\n");    // Канал=1
  EXPECT_EQ(ini.ReadString("NET CONFIGURATION", "NODE0", "-"), "first value");
  EXPECT_EQ(ini.ReadString("Net Configuration", "Quoted", "-"), "with quotes");
  EXPECT_EQ(ini.ReadString("Net Configuration", "Single", "-"), "x");
  EXPECT_EQ(ini.ReadString("Net Configuration", "Half", "-"), "\"open");
  EXPECT_EQ(ini.ReadString("Net Configuration", "Missing", "-"), "-");
  EXPECT_EQ(ini.ReadInteger("Net Configuration", "Number", -1), 42);
  EXPECT_EQ(ini.ReadInteger("Net Configuration", "Hex", -1), 31);
  EXPECT_EQ(ini.ReadInteger("Net Configuration", "Bad", -1), -1);
  EXPECT_EQ(ini.ReadString("прибор", "КАНАЛ", "-"), "1");
  EXPECT_EQ(ini.ReadSectionKeyNames("net configuration"),
            (std::vector<std::string>{"Node0", "node0", "Quoted", "Single", "Half", "Number", "Hex", "Bad"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Net Configuration", "Прибор"}));
}

TEST(IniFile, LongValuesAreCutAt2047Characters) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteString("S", "K", std::string(3000, 'x')));
  EXPECT_EQ(ini.ReadString("S", "K", "").size(), IniFile::kMaxValueLength);
}

TEST(IniFile, WritesKeepFileOrderAndCp1251) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteString("Main", "b", "2"));
  ASSERT_TRUE(ini.WriteString("Main", "a", "Канал"));
  ASSERT_TRUE(ini.WriteInteger("Other", "x", -5));
  ASSERT_TRUE(ini.WriteString("MAIN", "B", "3"));  // replaces, keeps its place and spelling
  EXPECT_EQ(ini.Serialize(), "[Main]\r\nb=3\r\na=\xCA\xE0\xED\xE0\xEB\r\n[Other]\r\nx=-5\r\n");
  ini.EraseSection("main");
  EXPECT_EQ(ini.Serialize(), "[Other]\r\nx=-5\r\n");
}

TEST(IniFile, RefusesTextsThatWouldBreakTheFile) {
  IniFile ini;
  EXPECT_FALSE(ini.WriteString("S", "K", "line\r\nbreak"));
  EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
  EXPECT_FALSE(ini.WriteString("S", "", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K", "日本"));
  EXPECT_EQ(ini.Serialize(), "");
}

TEST(IniFile, SaveReplacesTheFileAndFailureKeepsTheOldOne) {
  TempDir dir;
  IniFile ini(dir / "p.ini");
  ASSERT_TRUE(ini.WriteString("S", "K", "new"));
  std::string error;
  ASSERT_TRUE(ini.Save(&error)) << error;
  IniFile again(dir / "p.ini");
  ASSERT_TRUE(again.Load(&error));
  EXPECT_EQ(again.ReadString("S", "K", ""), "new");

  // A folder where the temporary file should go cannot be written: the old file stays.
  std::filesystem::create_directory(dir / "locked");
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "locked" / "p.ini", "old", &error));
  std::filesystem::create_directory(dir / "locked" / ("p.ini.tmp" + std::to_string(::getpid())));
  IniFile blocked(dir / "locked" / "p.ini");
  ASSERT_TRUE(blocked.WriteString("S", "K", "v"));
  EXPECT_FALSE(blocked.Save(&error));
  EXPECT_NE(error.find("p.ini.tmp"), std::string::npos) << error;
  EXPECT_EQ(platform::ReadWholeFile(dir / "locked" / "p.ini", nullptr), "old");
}

TEST(IniFile, MissingFileIsEmptyAndUnreadableIsAnError) {
  TempDir dir;
  IniFile missing(dir / "none.ini");
  std::string error;
  EXPECT_TRUE(missing.Load(&error));
  EXPECT_TRUE(missing.ReadSections().empty());
  IniFile folder(dir.path());
  EXPECT_FALSE(folder.Load(&error));
  EXPECT_FALSE(error.empty());
}
