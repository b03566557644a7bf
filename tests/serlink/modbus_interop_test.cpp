// Register readings against libmodbus, an independent Modbus RTU slave.
#include <gtest/gtest.h>

#include "modbus_line.h"
#include "serlink_test_util.h"

// Holding readings are read by type 71 at register 1296 + 3r, and input readings by types 73 to 75
// at 1312 + 4r, each as a float word pair followed by a status word.
TEST(ModbusInterop, ReadingsOfEveryRegisterType) {
  ModbusLine line;
  line.SetHolding(0, 23.5f, 0);
  line.SetHolding(2, -100.0f, 0);
  line.SetHolding(3, 1.0f, 4);  // the instrument reports error 4
  // Input reading r holds 0.25r - 1, so readings 0, 3, 7 and 15 give -1.0, -0.25, 0.75 and 2.75;
  // reading 5 is then overwritten with status 13.
  for (int r = 0; r < 16; ++r) line.SetInput(r, 0.25f * static_cast<float>(r) - 1.0f, 0);
  line.SetInput(5, 7.0f, 13);
  line.Start();

  SL_Handle h = SL_CreateCOM();
  ASSERT_EQ(SL_OpenCOM(h, "COM1"), 0);
  // The 16-bit setter rejects 115200, so the wider one is needed to match the slave's rate.
  ASSERT_EQ(SL_SetBaudRateAdv(h, 115200), 0);

  struct Case {
    uint16_t type, reading;
    int32_t result;
    double value;
  };
  // A nonzero status s comes back as -1000 - s with the value zeroed (4 gives -1004); reading 400
  // lands at holding register 2496, past the 2000 mapped, so slave exception 2 becomes -202.
  const Case cases[] = {
      {71, 0, 0, 23.5},   {71, 2, 0, -100.0}, {71, 3, -1004, 0},
      {73, 0, 0, -1.0},   {73, 3, 0, -0.25},  {74, 7, 0, 0.75},
      {75, 15, 0, 2.75},  {75, 5, -1013, 0},
      {71, 400, -202, 0},  // beyond the slave's registers: exception 2, illegal data address
  };
  for (const Case& c : cases) {
    double value = -1;
    EXPECT_EQ(SL_GetDeviceData(h, c.type, ModbusLine::kSlave, c.reading, &value), c.result)
        << c.type << " r" << c.reading;
    EXPECT_EQ(value, c.value) << c.type << " r" << c.reading;
  }
  TextBuffer data;
  std::strcpy(data.storage, "3");
  // The text exchange reports the same status both as -1004 and as the error text "$4".
  EXPECT_EQ(SL_Exchange(h, 71, ModbusLine::kSlave, 1, &data.ptr), -1004);
  EXPECT_EQ(data.str(), "$4");
  SL_CloseCOM(h);
  SL_FreeCOM(&h);
}
