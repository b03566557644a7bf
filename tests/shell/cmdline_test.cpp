/*
 * Checks the start-up helpers against their expected results: parsing arguments into a
 * CommandLine, choosing a windowed or headless start from the options and the environment, picking
 * the folder that holds the settings, and finding data files and the running executable. Parsed
 * wraps ParseCommandLine so that any case meant to succeed fails the test with the parser's own
 * error text. Environment variables are swapped with EnvGuard and files are made in a TempDir, so
 * each test sees only the state it sets up.
 */
#include "cmdline_u.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "env_guard.h"
#include "temp_dir.h"

namespace korvel {
namespace {

// Returns whatever line the result holds even when parsing failed, after a non-fatal failure that
// prints the error, so one bad case does not stop the checks that follow.
CommandLine Parsed(const std::vector<std::string>& args) {
  const CommandLineResult r = ParseCommandLine(args);
  EXPECT_TRUE(r.ok()) << r.error;
  return r.line;
}

// The separate-value form and the joined "=value" form must fill the same fields, and a value
// containing a space stays one argument.
TEST(CommandLine, ServiceOptionsInBothForms) {
  const CommandLine a =
      Parsed({"--headless", "--config-dir", "/etc/korvel", "--port", "4841", "--project", "a b.net"});
  EXPECT_TRUE(a.headless);
  EXPECT_EQ(a.configDir, "/etc/korvel");
  EXPECT_EQ(a.port, 4841);
  EXPECT_EQ(a.project, "a b.net");
  EXPECT_EQ(a.registration, RegistrationSwitch::kNone);

  const CommandLine b = Parsed({"--port=1", "--config-dir=/x", "--project=/p.net"});
  EXPECT_FALSE(b.headless);
  EXPECT_EQ(b.port, 1);
  EXPECT_EQ(b.configDir, "/x");
  EXPECT_EQ(b.project, "/p.net");

  // A non-ASCII user name must pass through unchanged, and the joined form works for the remove
  // action too.
  const CommandLine add = Parsed({"--config-dir=/x", "--add-user", "Оператор"});
  EXPECT_EQ(add.userAction, CommandLine::UserAction::kAdd);
  EXPECT_EQ(add.userName, "Оператор");
  EXPECT_EQ(Parsed({"--remove-user=op"}).userAction, CommandLine::UserAction::kRemove);

  // Port, configDir and project are tested for truth here, so an unset value must read as false.
  const CommandLine none = Parsed({});
  EXPECT_FALSE(none.port || none.configDir || none.project || none.headless || none.startedByCom);
}

// COM-style switches take a leading slash or a single dash and are matched without regard to case;
// registration switches set only registration, while the two launch switches set only
// startedByCom.
TEST(CommandLine, ComSwitchesWithSlashOrDashInAnyCase) {
  struct Case {
    const char* arg;
    RegistrationSwitch registration;
    bool byCom;
  };
  const Case cases[] = {
      {"/REGSERVER", RegistrationSwitch::kRegister, false},
      {"-regserver", RegistrationSwitch::kRegister, false},
      {"/UnRegServer", RegistrationSwitch::kUnregister, false},
      {"-UNREGSERVER", RegistrationSwitch::kUnregister, false},
      {"/Automation", RegistrationSwitch::kNone, true},
      {"-embedding", RegistrationSwitch::kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    const CommandLine line = Parsed({c.arg});
    EXPECT_EQ(line.registration, c.registration);
    EXPECT_EQ(line.startedByCom, c.byCom);
  }
}

// Each row is input the parser must refuse, with a fragment its error must contain; matching a
// fragment lets the rest of the wording change.
TEST(CommandLine, BadInputIsRefusedWithAClearError) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // part of the error text
  };
  // A double dash is not a COM switch, a bare word or lone slash is unknown, and a switch with
  // extra letters is not matched by prefix; zero, 65536, negative, trailing text and numbers too
  // long for any integer are all out of range; a flag given a value is unknown; add and remove
  // user cannot be combined.
  const Case cases[] = {
      {{"--verbose"}, "unknown argument: --verbose"},
      {{"--regserver"}, "unknown argument"},
      {{"REGSERVER"}, "unknown argument"},
      {{"/"}, "unknown argument"},
      {{"/REGSERVERX"}, "unknown argument"},
      {{"--port"}, "--port needs a value"},
      {{"--headless", "--config-dir"}, "--config-dir needs a value"},
      {{"--project="}, "non-empty"},
      {{"--port", "0"}, "port out of range"},
      {{"--port", "65536"}, "port out of range"},
      {{"--port", "-1"}, "port out of range"},
      {{"--port", "80x"}, "port out of range"},
      {{"--port", "99999999999999999999"}, "port out of range"},
      {{"--headless=1"}, "unknown argument"},
      {{"--add-user"}, "--add-user needs a value"},
      {{"--add-user", "a", "--remove-user", "b"}, "only one of"},
  };
  for (const Case& c : cases) {
    const CommandLineResult r = ParseCommandLine(c.args);
    SCOPED_TRACE(c.args.front());
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find(c.expected), std::string::npos) << r.error;
  }
  // The top port is accepted, so the range is inclusive at 65535; with 0 refused and --port=1
  // accepted above, the valid range is 1..65535.
  EXPECT_EQ(Parsed({"--port", "65535"}).port, 65535);
}

// --no-splash is independent of --headless and, like the other flags, takes no value.
TEST(CommandLine, NoSplashIsAFlagOfItsOwn) {
  EXPECT_TRUE(Parsed({"--no-splash"}).noSplash);
  EXPECT_FALSE(Parsed({"--headless"}).noSplash);
  EXPECT_FALSE(ParseCommandLine(std::vector<std::string>{"--no-splash=1"}).ok());
}

// DisplayPresent must report a display when any one of the three variables holds a non-empty
// value; a variable that is set but empty counts as absent.
TEST(StartUpMode, WindowsNeedADisplayAndSayOnceWhyNot) {
  struct Case {
    const char* name;
    const char* display;
    const char* wayland;
    const char* platform;
    bool present;
  };
  const Case displays[] = {
      {"X11", ":0", nullptr, nullptr, true},
      {"Wayland", nullptr, "wayland-0", nullptr, true},
      {"explicit platform", nullptr, nullptr, "offscreen", true},
      {"nothing", nullptr, nullptr, nullptr, false},
      {"empty values", "", "", "", false},
  };
  for (const Case& c : displays) {
    SCOPED_TRACE(c.name);
    // A null entry in the table becomes an unset variable rather than an empty one, so the last
    // row alone covers set-but-empty values.
    auto value = [](const char* v) { return v ? std::optional<std::string>(v) : std::nullopt; };
    // The guards live inside the loop body, so they leave scope after each row and one row's
    // values cannot reach the next.
    EnvGuard d("DISPLAY", value(c.display));
    EnvGuard w("WAYLAND_DISPLAY", value(c.wayland));
    EnvGuard p("QT_QPA_PLATFORM", value(c.platform));
    EXPECT_EQ(DisplayPresent(), c.present);
  }

  // Windows open only when both flags passed in are true and the line asks for neither headless
  // nor a COM start; with no display the log line must carry the display notice and point to
  // --headless, and the other false flag also produces a log line.
  CommandLine plain;
  EXPECT_TRUE(DecideWindows(plain, true, true).windows);
  const WindowDecision noDisplay = DecideWindows(plain, true, false);
  EXPECT_FALSE(noDisplay.windows);
  EXPECT_NE(noDisplay.logLine.find("Дисплей не найден"), std::string::npos);
  EXPECT_NE(noDisplay.logLine.find("--headless"), std::string::npos);
  EXPECT_FALSE(DecideWindows(plain, false, true).windows);
  EXPECT_FALSE(DecideWindows(plain, false, true).logLine.empty());

  CommandLine headless;
  headless.headless = true;
  // An explicit headless request gives no windows and no log line, even when no display is found.
  EXPECT_EQ(DecideWindows(headless, true, true).windows, false);
  EXPECT_TRUE(DecideWindows(headless, true, false).logLine.empty()) << "asked for: nothing to say";
  // A program started by COM never opens windows, even with a display present.
  CommandLine byClient;
  byClient.startedByCom = true;
  EXPECT_FALSE(DecideWindows(byClient, true, true).windows);
}

// The argc/argv overload skips argv[0]; read as an argument, the bare program name would be
// refused as unknown.
TEST(CommandLine, ArgvSkipsTheProgramName) {
  const char* argv[] = {"OPCKorvel", "--headless", "/RegServer"};
  const CommandLineResult r = ParseCommandLine(3, argv);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_TRUE(r.line.headless);
  EXPECT_EQ(r.line.registration, RegistrationSwitch::kRegister);
  EXPECT_NE(CommandLineUsage("OPCKorvel").find("--config-dir DIR"), std::string::npos);
}

// HOME points into the temporary folder and XDG_CONFIG_HOME is unset, so the fallback folder is
// always under dir_/home/.config; members are built in declaration order, so dir_ exists before
// home_ takes its path.
class ProgramFolderTest : public ::testing::Test {
 protected:
  TempDir dir_;
  EnvGuard home_{"HOME", (dir_ / "home").string()};
  EnvGuard xdg_{"XDG_CONFIG_HOME", std::nullopt};
};

// An explicit config folder is used as given, and the test expects its missing parent folders to
// be created.
TEST_F(ProgramFolderTest, ConfigDirWinsAndIsMade) {
  CommandLine line;
  line.configDir = dir_ / "cfg" / "nested";
  const FolderResult r = ResolveProgramFolder(line, dir_.path());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.folder, dir_ / "cfg" / "nested");
  EXPECT_TRUE(std::filesystem::is_directory(r.folder));
}

// With no options, a writable executable folder with no installed layout beside it is the program
// folder itself.
TEST_F(ProgramFolderTest, WritableExecutableFolderIsTheProgramFolder) {
  const FolderResult r = ResolveProgramFolder({}, dir_.path());
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.folder, dir_.path());
}

TEST_F(ProgramFolderTest, InstalledProgramKeepsItsSettingsOutOfItsBinFolder) {
  // Writable (root's /usr/bin is), but an installed layout: the user's config folder.
  const std::filesystem::path bin = dir_ / "usr" / "bin";
  std::filesystem::create_directories(bin);
  // The share folder beside bin is what marks the layout as installed; without it this writable
  // bin folder would be chosen, as in the previous test.
  std::filesystem::create_directories(dir_ / "usr" / "share" / "opckorvel");
  const FolderResult r = ResolveProgramFolder({}, bin);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.folder, dir_ / "home" / ".config" / "OPCKorvel");
}

TEST_F(ProgramFolderTest, ReadOnlyExecutableFolderFallsBackToTheConfigHome) {
  const std::filesystem::path exe = dir_ / "bin";
  std::filesystem::create_directory(exe);
  ::chmod(exe.c_str(), 0555);
  // Root can write to a folder whatever its mode, so the read-only case cannot be built and the
  // test is skipped rather than passing for the wrong reason.
  if (::access(exe.c_str(), W_OK) == 0) GTEST_SKIP() << "running as root: nothing is read-only";
  const FolderResult r = ResolveProgramFolder({}, exe);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.folder, dir_ / "home" / ".config" / "OPCKorvel");
}

// A missing executable folder falls back the same way as a read-only one, and the fallback folder
// is created.
TEST_F(ProgramFolderTest, MissingExecutableFolderFallsBackAndNoHomeIsAnError) {
  FolderResult r = ResolveProgramFolder({}, dir_ / "nowhere");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.folder, dir_ / "home" / ".config" / "OPCKorvel");
  EXPECT_TRUE(std::filesystem::is_directory(r.folder));
  {
    // An absolute XDG_CONFIG_HOME replaces HOME/.config; the inner scope restores the fixture's
    // unset value before the next step.
    EnvGuard xdg("XDG_CONFIG_HOME", (dir_ / "xdg").string());
    r = ResolveProgramFolder({}, dir_ / "nowhere");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.folder, dir_ / "xdg" / "OPCKorvel");
  }

  EnvGuard relative("XDG_CONFIG_HOME", "relative/path");  // ignored: not absolute
  // With the relative value ignored and HOME unset, no base folder is left, so resolution fails
  // and the error names HOME.
  EnvGuard noHome("HOME", std::nullopt);
  r = ResolveProgramFolder({}, dir_ / "nowhere");
  EXPECT_FALSE(r.ok());
  EXPECT_NE(r.error.find("HOME"), std::string::npos);

  // An explicit config folder that names an existing regular file is refused; the empty executable
  // folder shows that the explicit folder alone decides the result.
  CommandLine line;
  line.configDir = dir_ / "file";
  {
    std::FILE* f = std::fopen((dir_ / "file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  r = ResolveProgramFolder(line, {});
  EXPECT_FALSE(r.ok()) << "a file is not a folder";
}

// ProgramDataFile prefers a file beside the executable, then one in share beside its bin folder,
// and returns the path beside the executable when neither exists.
TEST(ProgramDataFile, BesideTheProgramElseTheInstalledDataFolder) {
  TempDir root;
  const auto bin = root / "usr" / "bin";
  const auto data = root / "usr" / "share" / "opckorvel";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(data);
  // Neither: the build tree's place, which the "not found" message then names.
  EXPECT_EQ(ProgramDataFile(bin, "OPCKorvel.html"), bin / "OPCKorvel.html");
  std::ofstream(data / "OPCKorvel.html") << "installed";
  EXPECT_EQ(ProgramDataFile(bin, "OPCKorvel.html"), data / "OPCKorvel.html");
  // A copy beside the program (the build tree) wins over an installed one.
  std::ofstream(bin / "OPCKorvel.html") << "build tree";
  EXPECT_EQ(ProgramDataFile(bin, "OPCKorvel.html"), bin / "OPCKorvel.html");
}

TEST(ExecutableInfo, NamesTheRunningProgram) {
  // The test binary is the running program, so its own name is expected and its folder must exist.
  EXPECT_EQ(ExecutableName(), "shell_tests");
  EXPECT_TRUE(std::filesystem::is_directory(ExecutableFolder()));
}

}  // namespace
}  // namespace korvel
