/*
 * Exercises the shell's settings layer: loading and saving ProgramOptions in the Main section of
 * an INI file, when stored keys are honoured or written, clamping of the polling ranges, failure
 * handling, the exchange with the core options and the numeric locale. The fixture gives each test
 * a fresh temporary folder and the settings path inside it. It sets up a file by writing raw bytes
 * atomically, and reads the file back either as text or as the key names of Main. Load expects
 * success, so tests that need a failed read call LoadSettings themselves.
 */
#include "settings_u.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <functional>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/ini_file.h"
#include "temp_dir.h"
#include "unprivileged.h"

namespace korvel {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Goes through the atomic writer so a test can put any bytes, damaged ones included, where
  // LoadSettings will look.
  void WriteRaw(const std::string& bytes) {
    std::string error;
    ASSERT_TRUE(platform::WriteFileAtomically(file_, bytes, &error)) << error;
  }
  std::string ReadRaw() const {
    std::string error;
    // An unreadable or absent file yields an empty string instead of failing, so the comparison
    // shows the difference.
    return platform::ReadWholeFile(file_, &error).value_or("");
  }
  ProgramOptions Load() {
    ProgramOptions options;
    std::string error;
    // EXPECT rather than ASSERT: a failed load still returns whatever LoadSettings left in
    // options, and the calling test goes on.
    EXPECT_TRUE(LoadSettings(file_, options, &error)) << error;
    return options;
  }
  std::vector<std::string> SavedKeys() const {
    platform::IniFile ini(file_);
    std::string error;
    EXPECT_TRUE(ini.Load(&error)) << error;
    // Key names come back in file order, which the key-order test compares against.
    return ini.ReadSectionKeyNames("Main");
  }

  TempDir dir_;
  // Initialised after dir_ because members are built in declaration order; the file name inside
  // the folder is checked in the first test.
  std::filesystem::path file_ = SettingsFile(dir_.path());
};

TEST_F(SettingsTest, AbsentFileGivesTheDefaults) {
  EXPECT_EQ(file_.filename(), "Korvel.ini");
  const ProgramOptions options = Load();
  // Comparing with a default-constructed ProgramOptions, plus a few named defaults, pins down what
  // a missing file means.
  EXPECT_EQ(options, ProgramOptions{});
  EXPECT_TRUE(options.OPCstring);
  EXPECT_EQ(options.OPClientServerID, "ServerVarnex.OpcDA2");
  EXPECT_EQ(options.AccessLevel, 1);
}

// Moves each option away from its default, with Cyrillic texts and range limits such as 43200, 1
// and 10, so a round trip that drops or alters any field fails the equality check.
ProgramOptions EveryOptionChanged() {
  ProgramOptions o;
  o.Save = true;
  o.Left = -20;
  o.Top = 7;
  o.Width = 1024;
  o.Height = 768;
  o.TreeWidth = 300;
  o.Load = o.AutoRun = o.LoadOPC = o.GoToTray = o.EmulEnable = o.PictShow = true;
  o.OPCstring = false;
  o.OPCfloat = true;
  o.chDisabling = false;
  o.chDisablingInt = 43200;
  o.chSync = false;
  o.chSyncPeriod = 1;
  o.chRepCount = 10;
  o.OPClientAdjustAutoload = true;
  o.OPClientHostName = "узел-1";
  o.OPClientServerID = "Другой.Сервер.1";
  o.OPCClientAutoStart = o.OPChannelsTranslate = true;
  o.AccessOn = true;
  o.AccessLevel = 0;
  o.Project = "/проекты/Цех 2.net";
  return o;
}

TEST_F(SettingsTest, EveryOptionSurvivesSaveAndLoadInCodePage1251) {
  const ProgramOptions saved = EveryOptionChanged();
  std::string error;
  ASSERT_TRUE(SaveSettings(file_, saved, &error)) << error;
  // Operator equality covers every field, so this one comparison proves the whole round trip.
  EXPECT_EQ(Load(), saved);

  // The raw text is taken from the first save, before the quoted save overwrites the file.
  const std::string raw = ReadRaw();
  ProgramOptions quoted = saved;
  // Surrounding quotes must survive loading as part of the value and must not be stripped.
  quoted.OPClientHostName = "\"узел\"";
  quoted.Project = "'/проекты/Цех 2.net'";
  ASSERT_TRUE(SaveSettings(file_, quoted, &error)) << error;
  EXPECT_EQ(Load(), quoted) << "quotes are part of a text";

  // On disk, texts are in CP1251 with one byte per Cyrillic letter, lines end in CR LF, and
  // AccessLevel 0 is stored as AccessState=0.
  EXPECT_NE(raw.find("\xF3\xE7\xE5\xEB-1"), std::string::npos) << "узел in CP1251";
  EXPECT_EQ(raw.find("узел"), std::string::npos) << "no UTF-8 on disk";
  EXPECT_NE(raw.find("AccessState=0\r\n"), std::string::npos);
}

TEST_F(SettingsTest, KeysAreWrittenInTheirOrderAndOnlyWhenTheyApply) {
  ProgramOptions all = EveryOptionChanged();
  ASSERT_TRUE(SaveSettings(file_, all));
  // The written order differs from the field order: AutoRun follows EmulEnable, and Project and
  // the access keys sit between AutoRun and PictShow.
  const std::vector<std::string> full = {
      "Save", "Left", "Top", "Width", "Height", "TreeWidth", "Load", "LoadOPC", "GoToTray",
      "EmulEnable", "AutoRun", "Project", "AccessOn", "AccessState", "PictShow", "OPCstring",
      "OPCfloat", "OPClientAdjustAutoload", "OPClientHostName", "OPClientServerID",
      "OPCClientAutoStart", "OPChannelsTranslate", "chDisabling", "chDisablingInt", "chSync",
      "chSyncPeriod", "chRepCount"};
  EXPECT_EQ(SavedKeys(), full);

  // Placement, project and access code leave the file (the section is erased first).
  ASSERT_TRUE(SaveSettings(file_, ProgramOptions{}));
  // With the defaults, Save and AccessOn are off, so the six placement keys and AccessState are
  // dropped; the switches that depend on Load are still written.
  const std::vector<std::string> minimal = {
      "Save", "Load", "LoadOPC", "GoToTray", "EmulEnable", "AutoRun", "AccessOn", "PictShow",
      "OPCstring", "OPCfloat", "OPClientAdjustAutoload", "OPClientHostName", "OPClientServerID",
      "OPCClientAutoStart", "OPChannelsTranslate", "chDisabling", "chDisablingInt", "chSync",
      "chSyncPeriod", "chRepCount"};
  EXPECT_EQ(SavedKeys(), minimal);
}

// One table row: a description used as the trace label, the body of Main, and the checks on the
// loaded options.
struct FileCase {
  const char* name;
  const char* main;  // lines of the section "Main"
  std::function<void(const ProgramOptions&)> check;
};

TEST_F(SettingsTest, SettingsFileEdgeCases) {
  const std::vector<FileCase> cases = {
      {"without Load the start-up switches are ignored",
       "Load=0\nAutoRun=1\nLoadOPC=1\nGoToTray=1\nEmulEnable=1\nProject=/x.net\n",
       [](const ProgramOptions& o) {
         // Load=0 makes the four switches and Project fall back to their defaults even though the
         // file sets them.
         EXPECT_FALSE(o.AutoRun || o.LoadOPC || o.GoToTray || o.EmulEnable);
         EXPECT_EQ(o.Project, "");
       }},
      {"with Load they are read", "Load=1\nAutoRun=1\nLoadOPC=1\nGoToTray=1\nEmulEnable=1\n",
       [](const ProgramOptions& o) {
         EXPECT_TRUE(o.AutoRun && o.LoadOPC && o.GoToTray && o.EmulEnable);
       }},
      {"placement only with Save", "Save=0\nLeft=5\nWidth=9\n",
       [](const ProgramOptions& o) { EXPECT_EQ(o.Left, 200); EXPECT_EQ(o.Width, 632); }},
      {"any non-zero number is true", "Save=2\nLeft=5\nPictShow=-1\n",
       [](const ProgramOptions& o) { EXPECT_TRUE(o.Save && o.PictShow); EXPECT_EQ(o.Left, 5); }},
      {"wrong access code gives the user level", "AccessOn=1\nAccessState=123\n",
       [](const ProgramOptions& o) { EXPECT_EQ(o.AccessLevel, 0); }},
      {"the full access code", "AccessOn=1\nAccessState=57206319\n",
       [](const ProgramOptions& o) { EXPECT_EQ(o.AccessLevel, 1); }},
      {"without AccessOn the level is full", "AccessOn=0\nAccessState=0\n",
       [](const ProgramOptions& o) { EXPECT_EQ(o.AccessLevel, 1); }},
      {"bridge names only with OPClientAdjustAutoload",
       "OPClientAdjustAutoload=0\nOPClientHostName=h\nOPClientServerID=S.1\n",
       [](const ProgramOptions& o) {
         // Host name and server ID keep their defaults while OPClientAdjustAutoload is off.
         EXPECT_EQ(o.OPClientHostName, "");
         EXPECT_EQ(o.OPClientServerID, "ServerVarnex.OpcDA2");
       }},
      {"non-numeric values count as absent", "OPCstring=yes\nchRepCount=abc\nchSync=0x\n",
       [](const ProgramOptions& o) {
         // OPCstring and chSync default to true and chRepCount to 2, so these results show that
         // the unparsable values left the defaults in place.
         EXPECT_TRUE(o.OPCstring && o.chSync);
         EXPECT_EQ(o.chRepCount, 2);
       }},
      {"a placement that no integer holds counts as absent", "Save=1\nLeft=4294967296\n",
       [](const ProgramOptions& o) { EXPECT_EQ(o.Left, 200); }},
      {"limits of the ranges are kept", "chRepCount=1\nchDisablingInt=43200\nchSyncPeriod=1\n",
       [](const ProgramOptions& o) {
         // The inclusive ends of the ranges stay as written.
         EXPECT_EQ(o.chRepCount, 1);
         EXPECT_EQ(o.chDisablingInt, 43200);
         EXPECT_EQ(o.chSyncPeriod, 1);
       }},
      {"names ignore letter case", "LOAD=1\nautorun=1\n",
       [](const ProgramOptions& o) { EXPECT_TRUE(o.Load && o.AutoRun); }},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is preceded by a section Other that sets Load=1, so a case that finds Load set
    // without Main setting it would show a key leaking across sections.
    WriteRaw(std::string("[Other]\nLoad=1\n[Main]\n") + c.main);
    c.check(Load());
  }
}

TEST_F(SettingsTest, NumbersBeyondTheDialogsRangesAreBroughtToTheNearestLimitAndNoted) {
  struct Case {
    const char* line;
    // A pointer to member lets one table address three different int fields.
    int ProgramOptions::*option;
    int expected;
  };
  const std::vector<Case> cases = {
      {"chRepCount=0", &ProgramOptions::chRepCount, 1},
      {"chRepCount=11", &ProgramOptions::chRepCount, 10},
      {"chDisablingInt=99999", &ProgramOptions::chDisablingInt, 43200},
      {"chDisablingInt=-5", &ProgramOptions::chDisablingInt, 1},
      {"chSyncPeriod=0", &ProgramOptions::chSyncPeriod, 1},
      {"chSyncPeriod=99999999999", &ProgramOptions::chSyncPeriod, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    WriteRaw(std::string("[Main]\n") + c.line + "\n");
    ProgramOptions o;
    std::vector<std::string> adjusted;
    // The error out-parameter is null here; the fourth argument collects one note per clamped
    // value.
    ASSERT_TRUE(LoadSettings(file_, o, nullptr, &adjusted));
    EXPECT_EQ(o.*c.option, c.expected);
    ASSERT_EQ(adjusted.size(), 1u);
    // Each note quotes the original line and the limit it was moved to; for example, chRepCount=11
    // must mention 10.
    EXPECT_NE(adjusted[0].find(c.line), std::string::npos) << adjusted[0];
    EXPECT_NE(adjusted[0].find(std::to_string(c.expected)), std::string::npos) << adjusted[0];
  }
  // chRepCount=10 and chDisablingInt=1 lie exactly on their limits, and chSyncPeriod=abc counts as
  // absent, so none of the three yields a note.
  WriteRaw("[Main]\nchRepCount=10\nchDisablingInt=1\nchSyncPeriod=abc\n");
  ProgramOptions o;
  std::vector<std::string> adjusted;
  ASSERT_TRUE(LoadSettings(file_, o, nullptr, &adjusted));
  EXPECT_TRUE(adjusted.empty()) << "values within the ranges, or absent, are not noted";
}

TEST_F(SettingsTest, AFileThatCouldNotBeReadIsNotReplaced) {
  // The folder also goes to the unprivileged user, so that only the file's own mode stands in the
  // way.
  GiveToUnprivilegedUser(dir_.path());
  const std::string operators = "[Main]\r\nchRepCount=7\r\n[Other]\r\nA=b\r\n";
  WriteRaw(operators);
  GiveToUnprivilegedUser(file_);
  // Mode 0 makes the file unreadable to the unprivileged user.
  ASSERT_EQ(::chmod(file_.c_str(), 0), 0);
  // Bit 0: the file was read; bit 1: defaults were saved over it.
  const int faults = RunUnprivileged([this] {
    ProgramOptions o;
    const bool read = LoadSettings(file_, o);
    ::chmod(file_.c_str(), 0200);  // writable, still unreadable: its other sections would go
    // A save after a failed load must refuse: writing defaults would drop the other sections it
    // never saw.
    return (read ? 1 : 0) | (SaveSettings(file_, o) ? 2 : 0);
  });
  // Zero means that neither the read nor the overwriting save succeeded.
  EXPECT_EQ(faults, 0);
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  // Byte-for-byte equality shows that the file, CR LF endings and all, was left untouched.
  EXPECT_EQ(ReadRaw(), operators);
}

TEST_F(SettingsTest, IgnoredValuesAreWrittenBackAsLoaded) {
  // Load=0 makes the switches ignored, AccessState=7 under AccessOn=1 is a wrong code, and Save=0
  // discards Left.
  WriteRaw("[Main]\nLoad=0\nLoadOPC=1\nGoToTray=1\nEmulEnable=1\nAccessOn=1\nAccessState=7\n"
           "Save=0\nLeft=1\n[Keep]\nA=b\n");
  // Saving what was loaded writes the ignored switches back as 0 and the access code as 0, drops
  // Left, and leaves the Keep section alone.
  ASSERT_TRUE(SaveSettings(file_, Load()));
  platform::IniFile ini(file_);
  ASSERT_TRUE(ini.Load(nullptr));
  for (const char* key : {"LoadOPC", "GoToTray", "EmulEnable", "AccessState"}) {
    EXPECT_EQ(ini.ReadString("Main", key, "absent"), "0") << key;
  }
  EXPECT_FALSE(ini.ValueExists("Main", "Left"));
  EXPECT_EQ(ini.ReadString("Keep", "A", ""), "b") << "other sections are not touched";
}

TEST_F(SettingsTest, StartupProjectOnlyWhenLoadIsSetAndTheFileExists) {
  const std::filesystem::path project = dir_ / "a.net";
  std::string error;
  ASSERT_TRUE(platform::WriteFileAtomically(project, "[Net Configuration]\n", &error));
  ProgramOptions o;
  o.Project = project.string();
  EXPECT_EQ(StartupProject(o), "") << "Load is off";
  o.Load = true;
  // With Load on and an existing regular file, the path comes back unchanged.
  EXPECT_EQ(StartupProject(o), project);
  o.Project = (dir_ / "gone.net").string();
  EXPECT_EQ(StartupProject(o), "");
  o.Project = dir_.path().string();
  EXPECT_EQ(StartupProject(o), "") << "a folder is not a project";
}

TEST_F(SettingsTest, DamagedFileGivesDefaultsWithoutCrashing) {
  std::string garbage;
  // 7919 is odd, so each run of 256 consecutive i gives every byte value once; the 4096 bytes hold
  // each value sixteen times, NULs and line breaks included.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);
  WriteRaw(garbage);
  EXPECT_EQ(Load(), ProgramOptions{});

  // An unclosed header, empty names, a key without '=', a number of 5000 digits, a 5000-character
  // value and embedded NULs, plus one valid Load=1.
  WriteRaw("[Main\n=\n==1\n[Main]\nSave\nchRepCount=" + std::string(5000, '9') +
           "\nLoad=1\nProject=" + std::string(5000, 'p') + "\n" + std::string(3, '\0') + "\n");
  const ProgramOptions o = Load();
  // The oversized number fits no integer, so chRepCount keeps its default of 2; the bare Save key
  // reads as false.
  EXPECT_EQ(o.chRepCount, 2);
  EXPECT_FALSE(o.Save);
  EXPECT_TRUE(o.Load);
  // An over-long value is cut to the INI reader's maximum length instead of being rejected.
  EXPECT_EQ(o.Project.size(), platform::IniFile::kMaxValueLength);

  // A file that exists but cannot be read: defaults, and the reason for the log.
  TempDir other;
  // A folder under the settings name exists but cannot be read as a file.
  std::filesystem::create_directory(other / "Korvel.ini");
  ProgramOptions unread = EveryOptionChanged();
  std::string error;
  EXPECT_FALSE(LoadSettings(SettingsFile(other.path()), unread, &error));
  // Even on failure, LoadSettings resets the caller's options to the defaults.
  EXPECT_EQ(unread, ProgramOptions{});
  EXPECT_FALSE(error.empty());
}

TEST_F(SettingsTest, UnwritableFileOrTextIsReportedAndTheRestKept) {
  std::string error;
  // The parent folder does not exist, so the file cannot be created.
  EXPECT_FALSE(SaveSettings(dir_ / "missing" / "Korvel.ini", ProgramOptions{}, &error));
  EXPECT_FALSE(error.empty());

  ProgramOptions o;
  o.Load = true;
  o.Project = "/data/日本.net";  // no CP1251 for these
  error.clear();
  // A text with no CP1251 form fails the save, with the option's name in the error.
  EXPECT_FALSE(SaveSettings(file_, o, &error));
  EXPECT_NE(error.find("Project"), std::string::npos) << error;
  // The rest of the options were still written: Load comes back true and Project empty.
  const ProgramOptions back = Load();
  EXPECT_TRUE(back.Load);
  EXPECT_EQ(back.Project, "");

  // A lone carriage return read from a file cannot be written back: the reason says so.
  o.Project.clear();
  o.OPClientHostName = "a\rb";
  // A lone CR cannot survive the line format, so the save fails and names both the option and the
  // cause.
  EXPECT_FALSE(SaveSettings(file_, o, &error));
  EXPECT_NE(error.find("line break"), std::string::npos) << error;
  EXPECT_NE(error.find("OPClientHostName"), std::string::npos) << error;
}

TEST(SettingsCore, PollingOptionsGoToTheCoreAndBack) {
  ProgramOptions o;
  o.chRepCount = 7;
  o.chDisabling = false;
  o.chDisablingInt = 12;
  o.chSync = false;
  o.chSyncPeriod = 3;
  ExchangeOptions core;
  ApplyToCore(o, core);
  EXPECT_EQ(core.chRepCount, 7);
  EXPECT_FALSE(core.chDisabling);
  EXPECT_EQ(core.chDisablingInt, 12);
  EXPECT_FALSE(core.chSync);
  EXPECT_EQ(core.chSyncPeriod, 3);

  ProgramOptions back;
  // Only the polling fields come from the core and the other fields are defaults on both sides, so
  // the result must equal o.
  TakeFromCore(core, back);
  EXPECT_EQ(back, o);
}

// A decimal comma, as many locales have it; installed by hand since few are on a server.
struct CommaPoint : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

TEST(SettingsLocale, NumbersUseADotWhateverTheLocale) {
  // std::locale::global returns the previous global locale, which is restored at the end of the
  // test.
  const std::locale before = std::locale::global(std::locale(std::locale(), new CommaPoint));
  std::ostringstream comma;
  comma << 1.5;
  ASSERT_EQ(comma.str(), "1,5");
  // The C library's numeric locale is switched as well when one of these locales is installed; the
  // flag only shapes the failure message.
  const bool cComma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "ru_RU.UTF-8");

  // Afterwards, C++ streams as well as C formatting and parsing must all use a dot.
  UseDotDecimalSeparator();
  std::ostringstream dot;
  dot << 1.5;
  EXPECT_EQ(dot.str(), "1.5");
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", 1.5);
  EXPECT_STREQ(text, "1.50") << (cComma ? "C locale had a comma" : "C locale was already C");
  EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);
  std::locale::global(before);
}

}  // namespace
}  // namespace korvel
