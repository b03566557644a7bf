// The configuration language, its messages, the demo file and the port map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "config.h"
#include "platform/ini_file.h"
#include "simulator.h"

namespace korvel::sim {
namespace {

// A statement with every instrument setting in free order, double spaces and a trailing comment.
TEST(SimConfig, ReadsAFullInstrumentStatement) {
  ConfigStatement s;
  std::string error;
  ASSERT_TRUE(
      ParseStatement("instrument COM12 status3=2 address=7 type=tavik18 value=ramp(1,0.5,0,10) "
                     "r3=walk(5,1,0,9,42) "
                     "relay3=1 error=5 silent=yes delay=20 noise=4 badcrc=yes wrongaddress=9 "
                     "exception=2 regstatus=6  # note",
                     &s, &error))
      << error;
  EXPECT_EQ(s.kind, ConfigStatement::Kind::kInstrument);
  EXPECT_EQ(s.comName, "COM12");
  const InstrumentConfig& c = s.instrument;
  EXPECT_EQ(c.address, 7);
  // The type given by name resolves to catalogue number 30, which is multichannel.
  EXPECT_EQ(c.type, 30);
  EXPECT_TRUE(c.multichannel);
  // value= sets the instrument-wide default, while r3= gives reading 3 its own value.
  EXPECT_EQ(c.defaultValue.kind, ValueKind::kRamp);
  EXPECT_EQ(c.defaultValue.max, 10);
  const ValueSpec& r3 = c.readings.at(3);
  EXPECT_EQ(r3.kind, ValueKind::kRandomWalk);
  EXPECT_EQ(r3.seed, 42u);
  EXPECT_EQ(r3.status, 2);  // extras apply to the reading's own value, whatever the order
  EXPECT_EQ(r3.relay, 1);
  EXPECT_EQ(c.faults.errorNumber, 5);
  EXPECT_TRUE(c.faults.silent);
  EXPECT_EQ(c.faults.delayMs, 20);
  EXPECT_EQ(c.faults.noiseBytes, 4);
  EXPECT_TRUE(c.faults.badChecksum);
  EXPECT_EQ(c.faults.wrongAddress, 9);
  EXPECT_EQ(c.faults.registerException, 2);
  EXPECT_EQ(c.faults.registerStatus, 6);

  // A line holding only a comment parses as an empty statement.
  ASSERT_TRUE(ParseStatement("   # only a comment", &s, &error));
  EXPECT_EQ(s.kind, ConfigStatement::Kind::kEmpty);
  // A trailing CR is tolerated, and COM256 is the highest port accepted.
  ASSERT_TRUE(ParseStatement("line COM256\r", &s, &error));
  EXPECT_EQ(s.kind, ConfigStatement::Kind::kLine);
}

TEST(SimConfig, ErrorsSayWhatIsWrong) {
  // Each bad statement is paired with its exact message; port names are case-sensitive, addresses
  // stop at 255, and type 14 is absent from the catalogue.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"instrumnet COM1 address=1 type=3", "expected 'line' or 'instrument', not 'instrumnet'"},
      {"instrument COM0 address=1 type=3", "instrument needs a port name COM1 to COM256"},
      {"instrument com1 address=1 type=3", "instrument needs a port name COM1 to COM256"},
      {"line COM257", "line needs a port name COM1 to COM256"},
      {"line COM1 extra", "unexpected 'extra' after the port name"},
      {"instrument COM1 type=3", "instrument needs address=N"},
      {"instrument COM1 address=1", "instrument needs type=N"},
      {"instrument COM1 address=256 type=3",
       "address must be a whole number from 0 to 255, not '256'"},
      {"instrument COM1 address=1 type=14", "type 14 is not in the instrument catalogue"},
      {"instrument COM1 address=1 type=3 colour=red", "unknown setting 'colour'"},
      {"instrument COM1 address=1 type=3 address=2", "'address' is given twice"},
      {"instrument COM1 address=1 type=3 silent", "expected key=value, not 'silent'"},
      {"instrument COM1 address=1 type=3 silent=maybe", "silent must be yes or no, not 'maybe'"},
      {"instrument COM1 address=1 type=3 value=ramp(1)",
       "value: 'ramp(1)': expected ramp(start,step) or ramp(start,step,min,max)"},
      {"instrument COM1 address=1 type=3 r2=wave(1,2)",
       "r2: unknown value kind 'wave' (const, ramp or walk)"},
      {"instrument COM1 address=1 type=3 value=walk(1,x)",
       "value: 'x' in walk(1,x) is not a number"},
      {"instrument COM1 address=1 type=3 value=ramp(0,1,5,1)",
       "value: min is above max in ramp(0,1,5,1)"},
      {"instrument COM1 address=1 type=3 value=abc",
       "value: value must be a number, const(v), ramp(start,step[,min,max]) or "
       "walk(start,step[,min,max[,seed]]), not 'abc'"},
  };
  for (const auto& c : cases) {
    ConfigStatement s;
    std::string error;
    // Errors are compared whole, so any change of wording breaks this table.
    EXPECT_FALSE(ParseStatement(c.text, &s, &error)) << c.text;
    EXPECT_EQ(error, c.message) << c.text;
  }
}

class SimConfigFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of separate tests
    // apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel-sim-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  // Removes the folder with every file the test wrote.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path Write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(path) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(SimConfigFiles, LoadConfigNamesFileAndLine) {
  Simulator sim;
  std::string error;
  const auto file =
      Write("bad.sim", "# comment\nline COM2\ninstrument COM2 address=1 type=3 noise=-1\n");
  EXPECT_FALSE(sim.LoadConfig(file, &error));
  EXPECT_EQ(error, file.string() + ":3: noise must be a whole number from 0 to 4096, not '-1'");

  const auto twice =
      Write("twice.sim", "instrument COM2 address=1 type=3\ninstrument COM2 address=1 type=12\n");
  // A fresh simulator keeps the first file's lines out; a second instrument at the same address on
  // one port is refused even with another type.
  EXPECT_FALSE(Simulator().LoadConfig(twice, &error));
  EXPECT_EQ(error, twice.string() + ":2: COM2 already has an instrument at address 1");

  EXPECT_FALSE(sim.LoadConfig(dir_ / "missing.sim", &error));
  // A missing file is a read failure, not an empty configuration.
  EXPECT_NE(error.find("cannot read"), std::string::npos);
}

TEST_F(SimConfigFiles, DemoLoadsAndPortMapPointsAtTheLines) {
  Simulator sim;
  std::string error;
  // KORVEL_SIM_DEMO gives the demo file's path, which must load without errors.
  ASSERT_TRUE(sim.LoadConfig(KORVEL_SIM_DEMO, &error)) << error;
  ASSERT_TRUE(sim.AddLine("COM3", &error)) << error;
  // Adding the same line a second time is refused.
  EXPECT_FALSE(sim.AddLine("COM3", &error));

  // The map starts with an entry for a line the simulator lacks, and with a second section.
  const auto map = Write("ports.ini", "[Ports]\r\nCOM9=/dev/pts/99\r\n[Other]\r\nkeep=1\r\n");
  ASSERT_TRUE(sim.WritePortMap(map, &error)) << error;
  platform::IniFile ini(map);
  ASSERT_TRUE(ini.Load(&error)) << error;
  // Ports is rewritten to exactly the simulator's lines, in order, each pointing at its
  // pseudo-terminal, so COM9 is gone while Other is kept.
  EXPECT_EQ(ini.ReadSectionKeyNames("Ports"), (std::vector<std::string>{"COM1", "COM2", "COM3"}));
  EXPECT_EQ(ini.ReadString("Ports", "COM1", ""), sim.DevicePath("COM1"));
  EXPECT_EQ(ini.ReadString("Ports", "COM3", ""), sim.DevicePath("COM3"));
  EXPECT_TRUE(sim.DevicePath("COM1").starts_with("/dev/pts/"));
  EXPECT_EQ(ini.ReadString("Other", "keep", ""), "1");
}

}  // namespace
}  // namespace korvel::sim
