// The serlink exports the main program uses, reached through one table so that tests can
// put a scripted line in place of the library. Texts cross the boundary as CP1251; the
// helpers below convert from and to the UTF-8 used everywhere else in the program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "serlink.h"

namespace korvel {

struct SlApi {
  SL_Handle (*CreateCOM)();
  int32_t (*FreeCOM)(SL_Handle*);
  int32_t (*SetBaudRate)(SL_Handle, uint16_t);
  int32_t (*SetTimeout)(SL_Handle, uint16_t);
  int32_t (*OpenCOM)(SL_Handle, const char*);
  int32_t (*CloseCOM)(SL_Handle);
  int32_t (*GetDeviceData)(SL_Handle, uint16_t, uint8_t, uint16_t, double*);
  int32_t (*GetExtendedErrorInfo)(uint16_t, int32_t, char**);
  int32_t (*GetDeviceInfoByType)(uint16_t, char**, uint16_t*, uint16_t*, char**);
  int32_t (*ASCIICRCWord)(const char*, char**);
  int32_t (*TransmitParcel)(SL_Handle, const char*);
  int32_t (*ReceiveParcel)(SL_Handle, char**);
  int32_t (*AnalysisAnswerParcel)(const char*, uint8_t*, char**);
  int32_t (*SearchAvailableCOMPorts)(SL_Handle, uint8_t, SL_Target, char**);
  int32_t (*StopSearchAvailableDevices)(SL_Handle);
  int32_t (*GetStaleInputCount)(SL_Handle, uint32_t*);
};

// The table in use: the real library unless a test installed another.
const SlApi& Sl();
// Installs `api` (it must outlive its use); nullptr puts the real library back.
void SetSlApi(const SlApi* api);
const SlApi& RealSlApi();

// Size of every text buffer handed to the library, as the program always did.
constexpr size_t kSlBufferSize = 4096;

// UTF-8 <-> CP1251 at the boundary. A character without a CP1251 byte becomes "?".
std::string ToCp1251(std::string_view utf8);
std::string FromCp1251(std::string_view cp1251);

// The library's text for a result code, UTF-8.
std::string SlErrorText(uint16_t typeCode, int32_t code);
// The CRC checksum text of a request (empty on failure).
std::string SlCrcText(std::string_view request);

}  // namespace korvel
