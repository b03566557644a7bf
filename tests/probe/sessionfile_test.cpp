/*
 * Checks that a session survives saving to and loading from its text format, and that bad input is
 * refused. FillRich builds a session with awkward texts and numbers at their limits. The first
 * test saves it, loads it over a session that already holds a group, and compares the stored state
 * and the printed text. The other tests check where the signature may sit in the file. They also
 * check that damaged, foreign or shortened texts fail with a message naming the line while leaving
 * the target session untouched, and that missing, oversized or unwritable files fail.
 */
#include "sessionfile_u.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/atomic_file.h"
#include "temp_dir.h"

namespace opcprobe {
namespace {

// A session with what a file must carry through: texts with quotes, control characters,
// Cyrillic and a leading blank, two groups of one name, limits of the numbers.
void FillRich(TOPCSession& s) {
  s.ServerName = "OPCKorvel.TOPCVarnexServer.2";
  s.ComputerName = "plant-7";
  s.Active = true;
  // The default dead band 0.1f must be printed as "0.1", the shortest text that reads back to the
  // same float.
  s.GroupDefault = {"", 500, false, 1049, 0.1f, -180};
  // The leading blank, the quotes and the Cyrillic must all survive quoting; a second group of the
  // same name follows, so loading must keep both groups in order rather than merge them by name.
  TOPCGroup& a = s.AddGroup(" Печь '№1'");
  a.Settings.DeadBand = 2.5f;
  a.AddItem("ns=1;s=COM1.Термометр[1].Температура");
  TOPCItem& inactive = a.AddItem("ns=2;i=7");
  inactive.Active = false;
  // A carriage return, a line feed and a tab are written as #13, #10 and #9 codes outside the
  // quotes, and the quote inside the text is doubled.
  inactive.AccessPath = "line\r\nbreak\t#9'";
  // ValueText is run-time state and is not written, so the loaded item has it empty.
  inactive.ValueText = "run-time only";
  TOPCGroup& b = s.AddGroup(" Печь '№1'");
  // Each number sits at the limit of its type, so reading must accept the full range, negative
  // minimum included.
  b.Settings = {" Печь '№1'", INT32_MAX, true, UINT32_MAX, 100.0f, INT32_MIN};
  s.AddGroup("");  // an empty group with an empty name
}

TEST(SessionFile, SavedAndLoadedBackEqual) {
  TempDir dir;
  TOPCSession saved;
  FillRich(saved);
  std::string error;
  ASSERT_TRUE(SaveSessionFile(dir / "plant.opc", saved, &error)) << error;
  TOPCSession loaded;
  // The group left over must be gone after the load, since the comparison below counts groups:
  // loading replaces the session's contents instead of adding to them.
  loaded.AddGroup("left over");
  ASSERT_TRUE(LoadSessionFile(dir / "plant.opc", loaded, &error)) << error;
  EXPECT_TRUE(SameStoredState(saved, loaded)) << SessionText(loaded);
  EXPECT_EQ(loaded.Groups[0]->Items[1]->ValueText, "") << "run-time state is not stored";
  EXPECT_EQ(SessionText(loaded), SessionText(saved));

  const std::string text = SessionText(saved);
  EXPECT_TRUE(text.starts_with("object OPCServer: TdOPCServer\n")) << text;
  EXPECT_NE(text.find("  ServerName = 'OPCKorvel.TOPCVarnexServer.2'\n"), std::string::npos);
  // 'line', then #13#10 for the line break, 'break', #9 for the tab, then the literal #9 and a
  // doubled quote inside the final quoted part.
  EXPECT_NE(text.find("AccessPath = 'line'#13#10'break'#9'#9'''\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DeadBand = 0.1\n"), std::string::npos) << "shortest exact float";

  TOPCSession fresh;  // a new session is stored and read back as well
  ASSERT_TRUE(ParseSessionText(SessionText(fresh), loaded, &error)) << error;
  EXPECT_TRUE(SameStoredState(fresh, loaded));
  // The parse goes over a session that holds the rich groups, so an empty group list shows they
  // were cleared.
  EXPECT_TRUE(loaded.Groups.empty());
}

TEST(SessionFile, SignatureAnywhereInTheFirst299BytesInAnyCase) {
  const std::string body = "object S: TDOPCSERVER\nend\n";  // signature at offset 10
  TOPCSession s;
  std::string error;
  // "object S: " is 10 characters, so with 278 line breaks before it the 11-character signature
  // spans offsets 288 to 298 and its last byte is the 299th, which is accepted. The upper-case
  // spelling shows that case is ignored.
  EXPECT_TRUE(ParseSessionText(std::string(278, '\n') + body, s, &error)) << error;
  EXPECT_FALSE(ParseSessionText(std::string(279, '\n') + body, s, &error));
  EXPECT_EQ(error, "wrong fileformat") << "the signature's last byte is the 300th";
}

TEST(SessionFile, DamagedOrForeignTextsAreRefusedAndTheSessionKept) {
  const std::string valid = [] {
    TOPCSession s;
    FillRich(s);
    return SessionText(s);
  }();
  // Replaces the first occurrence of `from` in the valid text, so each case damages exactly one
  // spot.
  const auto replaced = [&valid](const std::string& from, const std::string& to) {
    std::string t = valid;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text;
    std::string error;  // start of the message
  } cases[] = {
      {"", "wrong fileformat"},
      {"[Main]\nLoad=1\n", "wrong fileformat"},
      {"\x89PNG tdopcserver", "wrong fileformat: line 1: \"object ...: TdOPCServer\" expected"},
      {"object A: TdOPCGroup\nend\n# tdopcserver", "wrong fileformat: line 1"},
      {replaced("UpdateRate = 500", "UpdateRate = 1e3"), "wrong fileformat: line 7: number expected"},
      {replaced("UpdateRate = 500", "UpdateRate = 2147483648"), "wrong fileformat: line 7: number"},
      {replaced("LocaleId = 1049", "LocaleId = -1"), "wrong fileformat: line 9: number expected"},
      {replaced("DeadBand = 0.1", "DeadBand = nan"), "wrong fileformat: line 10: number expected"},
      {replaced("DeadBand = 0.1", "DeadBand = 0,1"), "wrong fileformat: line 10: number expected"},
      {replaced("Active = True", "Active = yes"), "wrong fileformat: line 4: True or False"},
      {replaced("'plant-7'", "'plant-7"), "wrong fileformat: line 3: text expected"},
      {replaced("'plant-7'", "'plant'#256"), "wrong fileformat: line 3: text expected"},
      {replaced("'plant-7'", "plant-7"), "wrong fileformat: line 3: text expected"},
      {replaced("ComputerName", "Computer"), "wrong fileformat: line 3: unknown property Computer"},
      {replaced("ComputerName = ", "ComputerName="), "wrong fileformat: line 3: \"name = value\""},
      {valid + "object X: TdOPCServer\nend\n", "wrong fileformat: line "},
      {replaced(": TdOPCItem", ": TdOPCGroup"), "wrong fileformat: line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 400));
    TOPCSession s;
    s.ServerName = "kept";
    std::string error;
    // Every refused text must leave the session as it was, with its name kept and no groups added.
    EXPECT_FALSE(ParseSessionText(c.text, s, &error));
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(s.ServerName, "kept");
    EXPECT_TRUE(s.Groups.empty());
  }
  // Any file cut short is refused: only the last line break may go.
  for (size_t length = 0; length + 1 < valid.size(); ++length) {
    TOPCSession s;
    ASSERT_FALSE(ParseSessionText(valid.substr(0, length), s, nullptr)) << length;
  }
}

TEST(SessionFile, UnreadableOrHugeFilesAreRefused) {
  TempDir dir;
  TOPCSession s;
  std::string error;
  EXPECT_FALSE(LoadSessionFile(dir / "missing.opc", s, &error));
  EXPECT_FALSE(error.empty());
  { std::ofstream(dir / "huge.opc") << "object OPCServer: TdOPCServer\n"; }
  // Extends the file with zero bytes to one past the limit, so the size alone is refused, as the
  // exact message shows.
  ASSERT_EQ(truncate((dir / "huge.opc").c_str(), kMaxSessionFileSize + 1), 0);
  EXPECT_FALSE(LoadSessionFile(dir / "huge.opc", s, &error));
  EXPECT_EQ(error, "wrong fileformat: the file is too large");
  // Folders that do not exist cannot hold the file, so saving fails.
  EXPECT_FALSE(SaveSessionFile(dir / "no" / "such" / "folder.opc", s, &error));
}

}  // namespace
}  // namespace opcprobe
