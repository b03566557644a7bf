/*
 * Routes every library call through a swappable table, the real exports by default, and converts
 * texts between UTF-8 and CP1251 at that boundary.
 */
#include "sl_api.h"

#include <atomic>
#include <vector>

#include "platform/cp1251.h"

namespace korvel {

namespace {

// Positional: the entries must stay in the order of SlApi's fields.
const SlApi kReal = {
    SL_CreateCOM,       SL_FreeCOM,          SL_SetBaudRate,       SL_SetTimeout,
    SL_OpenCOM,         SL_CloseCOM,         SL_GetDeviceData,     SL_GetExtendedErrorInfo,
    SL_GetDeviceInfoByType, SL_ASCIICRCWord, SL_TransmitParcel,    SL_ReceiveParcel,
    SL_AnalysisAnswerParcel, SL_SearchAvailableCOMPorts, SL_StopSearchAvailableDevices,
    SL_GetStaleInputCount,
};

// Release on install and acquire on read: a thread calling Sl() sees an installed table whole.
std::atomic<const SlApi*> gApi{&kReal};

}  // namespace

const SlApi& Sl() { return *gApi.load(std::memory_order_acquire); }
void SetSlApi(const SlApi* api) { gApi.store(api ? api : &kReal, std::memory_order_release); }
const SlApi& RealSlApi() { return kReal; }

std::string ToCp1251(std::string_view utf8) {
  if (auto bytes = platform::Utf8ToCp1251(utf8)) return *bytes;
  // Not representable: keep what converts, one "?" per offending character.
  std::string out;
  size_t i = 0;
  while (i < utf8.size()) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Length comes from the UTF-8 lead byte, e.g. 0xE2 starts three bytes; a stray continuation
    // byte counts as one, and a sequence cut off by the end takes what remains.
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    if (i + len > utf8.size()) len = utf8.size() - i;
    auto one = platform::Utf8ToCp1251(utf8.substr(i, len));
    out += one ? *one : std::string("?");
    i += len;
  }
  return out;
}

std::string FromCp1251(std::string_view cp1251) { return platform::Cp1251ToUtf8(cp1251); }

std::string SlErrorText(uint16_t typeCode, int32_t code) {
  std::vector<char> buffer(kSlBufferSize, '\0');
  char* p = buffer.data();
  Sl().GetExtendedErrorInfo(typeCode, code, &p);
  // Forced terminator, so a text filling all kSlBufferSize bytes still ends inside the buffer; if
  // nothing was written, the zero fill gives an empty string.
  buffer.back() = '\0';
  return FromCp1251(buffer.data());
}

std::string SlCrcText(std::string_view request) {
  std::vector<char> buffer(kSlBufferSize, '\0');
  char* p = buffer.data();
  const std::string text = ToCp1251(request);
  if (Sl().ASCIICRCWord(text.c_str(), &p) != 0) return {};
  buffer.back() = '\0';
  return FromCp1251(buffer.data());
}

}  // namespace korvel
