/*
 * Exercises SerialDevice against a pseudo-terminal pair: the device under test opens the slave
 * path, while the test writes to and reads from the master descriptor directly. Each PtyDevice
 * test gets a fresh pair from SetUp, and TearDown closes it. The last test checks how PortMap maps
 * port names to device paths, reading an INI file whose path is named by an environment variable.
 */
#include "platform/serial_device.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/port_map.h"
#include "temp_dir.h"

using namespace platform;

class PtyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // ASSERT inside SetUp stops the test before its body runs when no pair can be opened, and
    // error carries the reason.
    ASSERT_TRUE(OpenPtyPair(&pty_, &error)) << error;
  }
  void TearDown() override { ClosePtyPair(&pty_); }
  PtyPair pty_;
};

TEST_F(PtyDevice, OpensExclusivelyAndSetsAnyRate) {
  SerialDevice first;
  ASSERT_EQ(first.Open(pty_.slavePath), SerialOpenError::kNone);
  SerialDevice second;
  // While the first device holds the path, a second open is refused with kAccessDenied, so Open
  // takes the device exclusively.
  EXPECT_EQ(second.Open(pty_.slavePath), SerialOpenError::kAccessDenied);

  LineSettings settings;
  settings.baudRate = 9650;  // not a standard rate
  settings.stopBits = 2;  // parity is not kept by pseudo-terminals, so it is not checked here
  ASSERT_TRUE(first.SetLineSettings(settings));
  LineSettings read;
  ASSERT_TRUE(first.GetLineSettings(&read));
  EXPECT_EQ(read.baudRate, 9650u);
  EXPECT_EQ(read.stopBits, 2);
  EXPECT_EQ(read.dataBits, 8);

  EXPECT_TRUE(first.Close());
  // Closing a device that is already closed reports false.
  EXPECT_FALSE(first.Close());
  // Once the first device is closed its hold is released, and the second device can now open the
  // same path.
  EXPECT_EQ(second.Open(pty_.slavePath), SerialOpenError::kNone);
}

TEST_F(PtyDevice, MissingDeviceIsNoSuchDevice) {
  SerialDevice device;
  EXPECT_EQ(device.Open("/dev/korvel-no-such-tty"), SerialOpenError::kNoSuchDevice);
}

TEST_F(PtyDevice, ReadsBytesThenTimesOutThenFailsWhenTheDeviceVanishes) {
  SerialDevice device;
  ASSERT_EQ(device.Open(pty_.slavePath), SerialOpenError::kNone);
  ASSERT_TRUE(device.SetLineSettings(LineSettings{}));
  ASSERT_TRUE(device.SetTimeouts(SerialTimeouts{0, 50}));
  // Bytes written on the master side arrive as input on the slave that the device has open.
  ASSERT_EQ(::write(pty_.master, "ab", 2), 2);
  uint8_t byte = 0;
  ASSERT_EQ(device.ReadByte(&byte), ReadStatus::kByte);
  EXPECT_EQ(byte, 'a');
  ASSERT_EQ(device.ReadByte(&byte), ReadStatus::kByte);
  EXPECT_EQ(byte, 'b');
  // With both bytes consumed, the next read ends in kTimeout under the timeouts set above instead
  // of blocking.
  EXPECT_EQ(device.ReadByte(&byte), ReadStatus::kTimeout);

  const uint8_t out[] = {1, 2, 3};
  EXPECT_EQ(device.Write(out, 3), 3);
  char echoed[3] = {};
  ASSERT_EQ(::read(pty_.master, echoed, 3), 3);
  EXPECT_EQ(echoed[2], 3);

  ::close(pty_.master);
  pty_.master = -1;
  // Once the master is closed, a read on the slave fails, and ReadByte reports that as kError
  // rather than as a timeout.
  EXPECT_EQ(device.ReadByte(&byte), ReadStatus::kError);
}

TEST(PortMap, MapsNamesThroughTheFileElseToTtyS) {
  TempDir dir;
  IniFile map(dir / "ports.ini");
  ASSERT_TRUE(map.WriteString("Ports", "COM3", "/dev/ttyUSB0"));
  ASSERT_TRUE(map.WriteString("Ports", "COM001", "/dev/ttyACM1"));
  ASSERT_TRUE(map.Save(nullptr));
  ::setenv(PortMap::kEnvironmentVariable, (dir / "ports.ini").c_str(), 1);
  const PortMap loaded = PortMap::Load();
  EXPECT_EQ(loaded.DevicePath("COM3", 3), "/dev/ttyUSB0");
  // Lookup in the file ignores letter case in the name.
  EXPECT_EQ(loaded.DevicePath("com3", 3), "/dev/ttyUSB0");
  EXPECT_EQ(loaded.DevicePath("COM001", 1), "/dev/ttyACM1");
  // Names absent from the file fall back to /dev/ttyS with the number less one: COM1 with 1 gives
  // ttyS0, and COM256 with 256 gives ttyS255.
  EXPECT_EQ(loaded.DevicePath("COM1", 1), "/dev/ttyS0");
  EXPECT_EQ(loaded.DevicePath("COM256", 256), "/dev/ttyS255");
  // Names lists the file's entries in the order they were written above, not sorted.
  EXPECT_EQ(loaded.Names(), (std::vector<std::string>{"COM3", "COM001"}));
  ::unsetenv(PortMap::kEnvironmentVariable);
}
