/*
 * Tests IniFile parsing, lookup, writing and serialization, and WriteFileAtomically, whose
 * temporary name and error text the Save test also depends on. Parse takes raw code page 1251
 * bytes with CR LF or LF lines, while reads and writes take UTF-8 text; Serialize gives the file
 * back in CR LF and code page 1251. The atomic-file tests build real folders in a TempDir and,
 * where the process may change owners, give files to an unprivileged user through helpers from
 * unprivileged.h.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/atomic_file.h"
#include "temp_dir.h"
#include "unprivileged.h"

using platform::IniFile;

TEST(IniFile, ReadsAsTheProfileFunctionsDo) {
  IniFile ini;
  // Worked: the key before any section belongs to no section; Node0 is found case-insensitively
  // with blanks trimmed and the first of the two same-named keys wins; matched quotes are stripped
  // but a lone opening quote stays; 0x1F reads as 31 and 12abc falls back to the default.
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
  // Section and key names match case-insensitively in Cyrillic too.
  EXPECT_EQ(ini.ReadString("прибор", "КАНАЛ", "-"), "1");
  // Key names come in file order, with duplicates kept in their own spelling.
  EXPECT_EQ(ini.ReadSectionKeyNames("net configuration"),
            (std::vector<std::string>{"Node0", "node0", "Quoted", "Single", "Half", "Number", "Hex", "Bad"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Net Configuration", "Прибор"}));
}

TEST(IniFile, LongValuesAreCutAt2047Characters) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteString("S", "K", std::string(3000, 'x')));
  // All 3000 characters are accepted on write; the read gives back only kMaxValueLength of them.
  EXPECT_EQ(ini.ReadString("S", "K", "").size(), IniFile::kMaxValueLength);
}

TEST(IniFile, WritesKeepFileOrderAndCp1251) {
  IniFile ini;
  ASSERT_TRUE(ini.WriteString("Main", "b", "2"));
  ASSERT_TRUE(ini.WriteString("Main", "a", "Канал"));
  ASSERT_TRUE(ini.WriteInteger("Other", "x", -5));
  ASSERT_TRUE(ini.WriteString("MAIN", "B", "3"));  // replaces, keeps its place and spelling
  EXPECT_EQ(ini.Serialize(), "[Main]\r\nb=3\r\na=\xCA\xE0\xED\xE0\xEB\r\n[Other]\r\nx=-5\r\n");
  // The section is matched case-insensitively and its keys go with it.
  ini.EraseSection("main");
  EXPECT_EQ(ini.Serialize(), "[Other]\r\nx=-5\r\n");
}

TEST(IniFile, RefusesTextsThatWouldBreakTheFile) {
  IniFile ini;
  EXPECT_FALSE(ini.WriteString("S", "K", "line\r\nbreak"));
  EXPECT_FALSE(ini.WriteString("S", "a=b", "v"));
  EXPECT_FALSE(ini.WriteString("S", "", "v"));
  EXPECT_FALSE(ini.WriteString("S", "K", "日本"));
  // Each refused write leaves nothing behind: not even the section S is created.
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
  // A folder named like the temporary file, the target name plus .tmp and this process id, makes
  // creating that file fail.
  std::filesystem::create_directory(dir / "locked" / ("p.ini.tmp" + std::to_string(::getpid())));
  IniFile blocked(dir / "locked" / "p.ini");
  ASSERT_TRUE(blocked.WriteString("S", "K", "v"));
  EXPECT_FALSE(blocked.Save(&error));
  EXPECT_NE(error.find("p.ini.tmp"), std::string::npos) << error;
  // The failed save left the old content untouched.
  EXPECT_EQ(platform::ReadWholeFile(dir / "locked" / "p.ini", nullptr), "old");
}

TEST(IniFile, MissingFileIsEmptyAndUnreadableIsAnError) {
  TempDir dir;
  IniFile missing(dir / "none.ini");
  std::string error;
  // A file that does not exist loads as success with no sections.
  EXPECT_TRUE(missing.Load(&error));
  EXPECT_TRUE(missing.ReadSections().empty());
  // A folder in place of the file cannot be read, so Load fails and sets a message.
  IniFile folder(dir.path());
  EXPECT_FALSE(folder.Load(&error));
  EXPECT_FALSE(error.empty());
}

TEST(IniFile, ValuesReadBackAsWrittenWhateverTheirQuotesAndBlanks) {
  // Each value has quotes or blanks that reading would strip, or is plain, so Serialize must write
  // them in a form Parse gives back unchanged.
  const std::vector<std::string> values = {
      "\"quoted\"", "'single'", "\"\"", "\"a\" and \"b\"", "\"\"twice\"\"", " leading",
      "trailing\t", "\"", "'open", "\"mixed'", "plain", "", "|COM1|9600|0|10|0|"};
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    // Two rounds of save and load, as two runs of the program make them.
    std::string current = value;
    // Two rounds catch a value that survives one save but changes on the second.
    for (int round = 0; round < 2; ++round) {
      IniFile out;
      ASSERT_TRUE(out.WriteString("S", "K", current));
      IniFile in;
      in.Parse(out.Serialize());
      current = in.ReadString("S", "K", "absent");
    }
    EXPECT_EQ(current, value);
  }
  IniFile plain;
  ASSERT_TRUE(plain.WriteString("S", "K", "|a|b|"));
  EXPECT_EQ(plain.Serialize(), "[S]\r\nK=|a|b|\r\n") << "ordinary values are written as they are";
}

// lstat does not follow a link; every call here is on a regular file.
struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(AtomicFile, SaveWritesThroughLinksAndKeepsModeAndOwner) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "real.ini", "old", nullptr));
  ASSERT_EQ(::chmod((dir / "real.ini").c_str(), 0640), 0);
  GiveToUnprivilegedUser(dir / "real.ini");  // another owner, when the test may give one
  const struct stat before = StatOf(dir / "real.ini");
  // chain.ini points to the middle link, which points to real.ini by a relative path: two links to
  // resolve.
  std::filesystem::create_symlink("real.ini", dir / "Korvel.ini");
  std::filesystem::create_symlink(dir / "Korvel.ini", dir / "chain.ini");

  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "chain.ini", "new", &error)) << error;
  // Both links stay links: only the final file was replaced.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "chain.ini"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Korvel.ini"));
  EXPECT_EQ(platform::ReadWholeFile(dir / "real.ini", nullptr), "new");
  const struct stat after = StatOf(dir / "real.ini");
  // Mode and owner are those set before the save, though the file was replaced.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);

  // A link to a file not yet made: the file is made where the link points.
  std::filesystem::create_directory(dir / "etc");
  std::filesystem::create_symlink(dir / "etc" / "p.net", dir / "p.net");
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "p.net", "made", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "p.net"));
  EXPECT_EQ(platform::ReadWholeFile(dir / "etc" / "p.net", nullptr), "made");

  // A link to itself never resolves, so the save fails and names the path.
  std::filesystem::create_symlink("loop.ini", dir / "loop.ini");
  EXPECT_FALSE(platform::WriteFileAtomically(dir / "loop.ini", "x", &error));
  EXPECT_NE(error.find("loop.ini"), std::string::npos) << error;
}

TEST(AtomicFile, TemporariesOfKilledSavesOfTheSameNameAreRemoved) {
  TempDir dir;
  // A child that exits at once and is reaped gives a process id with no process behind it.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string deadTemp = "p.ini.tmp" + std::to_string(dead);
  // Each kept name differs from a dead save's temporary in one way: a living process id, another
  // base name, a non-numeric suffix, no suffix, or characters after the id.
  const std::vector<std::string> kept = {"p.ini.tmp1",  // pid 1 lives: a save in progress
                                         "q.ini.tmp" + std::to_string(dead), "p.ini.tmpx",
                                         "p.ini.tmp", "p.ini.tmp" + std::to_string(dead) + "x"};
  for (const std::string& name : kept) std::ofstream(dir / name) << "x";
  std::ofstream(dir / deadTemp) << "half a file";

  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(dir / "p.ini", "saved", &error)) << error;
  EXPECT_FALSE(std::filesystem::exists(dir / deadTemp));
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  // The save's own temporary is gone once it returns.
  EXPECT_FALSE(std::filesystem::exists(dir / ("p.ini.tmp" + std::to_string(::getpid()))));
}

TEST(AtomicFile, AFileThisUserMayNotWriteIsNotReplaced) {
  TempDir dir;
  GiveToUnprivilegedUser(dir.path());  // the folder is writable: a rename alone would succeed
  const std::filesystem::path file = dir / "p.ini";
  // Read-only and no access at all: in both cases the user cannot write the file, though owning
  // it.
  for (const mode_t mode : {0444, 0000}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(platform::WriteFileAtomically(file, "operator's", nullptr));
    GiveToUnprivilegedUser(file);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    const int replaced = RunUnprivileged([&file] {
      std::string error;
      const bool saved = platform::WriteFileAtomically(file, "replaced", &error);
      // 1 if the save went through, 2 if it failed for another reason, 0 if it failed with the
      // cannot-write message.
      return saved ? 1 : error.find("cannot write") == std::string::npos ? 2 : 0;
    });
    EXPECT_EQ(replaced, 0);
    // Restored so the test process can read the content back.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    EXPECT_EQ(platform::ReadWholeFile(file, nullptr), "operator's");
    // The file still belongs to the unprivileged user, so it was not swapped for a new file.
    EXPECT_EQ(StatOf(file).st_uid, UnprivilegedUid());
  }
}
