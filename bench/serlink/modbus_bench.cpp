// Register readings (type 71) against a libmodbus slave, next to libmodbus's own master
// reading the same registers on the same line in the same run.
#include <modbus/modbus.h>

#include <cstdio>

#include "bench_util.h"
#include "modbus_line.h"
#include "serlink.h"

namespace {

// Readings per run. main runs each side twice, so each side makes 10000 readings.
constexpr int kReadings = 5000;

// Reads type 71 from the ModbusLine slave through serlink on COM1 at 115200 bit/s. Returns
// readings per second, or 0 if opening or setting the baud rate fails.
double OursPerSecond(int* failures) {
  SL_Handle h = SL_CreateCOM();
  if (SL_OpenCOM(h, "COM1") != 0 || SL_SetBaudRateAdv(h, 115200) != 0) return 0;
  double value = 0;
  const double start = WallSeconds();
  // Failed readings are added to `failures` but still counted in the rate.
  for (int i = 0; i < kReadings; ++i) *failures += SL_GetDeviceData(h, 71, ModbusLine::kSlave, 0, &value) != 0;
  const double seconds = WallSeconds() - start;
  SL_CloseCOM(h);
  SL_FreeCOM(&h);
  return kReadings / seconds;
}

// libmodbus RTU master at 115200 bit/s, 8N2, on the master side of the same line. A reading
// succeeds when all 3 registers from address 1296 come back.
double LibmodbusPerSecond(const std::string& path, int* failures) {
  modbus_t* ctx = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 2);
  if (!ctx || modbus_set_slave(ctx, ModbusLine::kSlave) != 0 || modbus_connect(ctx) != 0) return 0;
  uint16_t registers[3];
  const double start = WallSeconds();
  for (int i = 0; i < kReadings; ++i) *failures += modbus_read_registers(ctx, 1296, 3, registers) != 3;
  const double seconds = WallSeconds() - start;
  modbus_close(ctx);
  modbus_free(ctx);
  return kReadings / seconds;
}

}  // namespace

int main() {
  ModbusLine line;
  line.SetHolding(0, 23.5f, 0);
  line.Start();
  int oursFailed = 0, theirsFailed = 0;
  // Alternate so that neither side profits from a warmer machine.
  const double theirs1 = LibmodbusPerSecond(line.masterPath(), &theirsFailed);
  const double ours1 = OursPerSecond(&oursFailed);
  const double theirs2 = LibmodbusPerSecond(line.masterPath(), &theirsFailed);
  const double ours2 = OursPerSecond(&oursFailed);
  // Averages the two alternating runs of each side.
  const double ours = (ours1 + ours2) / 2;
  const double theirs = (theirs1 + theirs2) / 2;
  std::printf("register readings (type 71, 3 registers, 115200 bit/s, pseudo-terminals, libmodbus slave)\n");
  std::printf("  serlink readings/s:        %.0f (%d failed)\n", ours, oursFailed);
  std::printf("  libmodbus master/s:        %.0f (%d failed)\n", theirs, theirsFailed);
  std::printf("  ratio serlink/libmodbus:   %.2f\n", ours / theirs);
  // Any failed reading on either side gives exit status 1.
  return oursFailed + theirsFailed == 0 ? 0 : 1;
}
