// serlink's result codes, shared by every export and by the programs that read them: 0 is
// success, failures are negative.
#pragma once

#include <cstdint>

namespace serlink {

enum ResultCode : int32_t {
  kOk = 0,
  kError = -1,
  kBadArgument = -2,
  kPortAlreadyOpen = -3,
  kPortMissing = -4,
  kPortBusy = -5,
  kPortUnavailable = -6,
  kCannotReadSettings = -7,
  kCannotWriteSettings = -8,
  kPortNotOpen = -9,
  kCannotClose = -10,
  kCannotTransmit = -11,
  kTransmitError = -12,
  kCannotReceive = -13,
  kReceiveError = -14,
  kBadLength = -15,
  kBadStructure = -16,
  kUnknownType = -17,
  kBadCommand = -18,
  kChecksumError = -19,
  kWrongAddress = -20,
  kBadData = -21,
  kDeviceReportsError = -22,
  kNullHandle = -99,
};

// "$n" from an instrument is -1000 - n; register exception x is -200 - x.
constexpr int32_t DeviceErrorCode(int32_t n) { return -1000 - n; }
constexpr int32_t RegisterExceptionCode(int32_t x) { return -200 - x; }

}  // namespace serlink
