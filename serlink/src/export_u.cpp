// The exported functions: the C frame around the port object and the pure functions.
// Null handles give -99 before anything runs; output texts are copied whatever the result;
// no C++ exception crosses the boundary.
#include <cstring>
#include <new>
#include <string>

#include "ascii_u.h"
#include "catalogue.h"
#include "com_u.h"
#include "result_texts.h"
#include "serlink.h"
#include "serlink_result_codes.h"

// The opaque handle of the C interface: SL_CreateCOM allocates one port object, and SL_FreeCOM
// deletes it.
struct SL_Port {
  serlink::TExCOM com;
};

namespace {

using namespace serlink;

// A null C string is read as an empty text.
std::string In(const char* text) { return text ? std::string(text) : std::string(); }

// Copies the text and a terminating zero, size + 1 bytes, into the caller's buffer, which must be
// large enough. A null pointer at either level skips the copy.
void Out(char** buffer, const std::string& text) {
  if (!buffer || !*buffer) return;
  std::memcpy(*buffer, text.data(), text.size());
  (*buffer)[text.size()] = '\0';
}

// A null output pointer is skipped, so every numeric output is optional.
template <typename T>
void Put(T* target, T value) {
  if (target) *target = value;
}

// Runs `body` and turns an escaping exception (memory exhausted) into the generic -1.
template <typename Body>
int32_t Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kError;
  }
}

template <typename Body>
int32_t WithPort(SL_Handle handle, Body body) noexcept {
  if (!handle) return kNullHandle;
  return Guarded([&] { return body(handle->com); });
}

// Clear runs first, so the list ends up holding only this text. The list is driven only through
// its own ops table.
void FillList(SL_StringList* list, const std::string& text) {
  list->ops->Clear(list);
  list->ops->SetText(list, text.c_str());
}

}  // namespace

extern "C" {

// nothrow gives null when memory runs out, and every handle function then rejects that null.
SL_Handle SL_CreateCOM(void) { return new (std::nothrow) SL_Port; }

// Takes the handle's address so it can null the caller's copy; freeing the same variable again
// then returns the null-handle code.
int32_t SL_FreeCOM(SL_Handle* handle) {
  if (!handle || !*handle) return kNullHandle;
  delete *handle;
  *handle = nullptr;
  return kOk;
}

int32_t SL_SetBaudRate(SL_Handle h, uint16_t rate) {
  return WithPort(h, [&](TExCOM& c) { return c.SetBaudRate(rate); });
}

int32_t SL_GetBaudRate(SL_Handle h, uint16_t* rate) {
  return WithPort(h, [&](TExCOM& c) {
    // Only the low 16 bits of BaudRate survive here, so 115200 reads as 49664. SL_GetBaudRateAdv
    // returns the full value.
    Put(rate, static_cast<uint16_t>(c.BaudRate));
    return kOk;
  });
}

int32_t SL_SetBaudRateAdv(SL_Handle h, uint32_t rate) {
  return WithPort(h, [&](TExCOM& c) { return c.SetBaudRateAdv(rate); });
}

int32_t SL_GetBaudRateAdv(SL_Handle h, uint32_t* rate) {
  return WithPort(h, [&](TExCOM& c) {
    Put(rate, c.BaudRate);
    return kOk;
  });
}

int32_t SL_SetBaudRateMB(SL_Handle h, uint32_t rate, uint8_t parity) {
  return WithPort(h, [&](TExCOM& c) { return c.SetBaudRateMB(rate, parity); });
}

int32_t SL_SetTimeout(SL_Handle h, uint16_t ms) {
  return WithPort(h, [&](TExCOM& c) { return c.SetTimeout(ms); });
}

int32_t SL_GetTimeout(SL_Handle h, uint16_t* ms) {
  return WithPort(h, [&](TExCOM& c) {
    Put(ms, c.ReplyTime);
    return kOk;
  });
}

int32_t SL_SetTimeoutMB(SL_Handle h, uint16_t ms) {
  return WithPort(h, [&](TExCOM& c) { return c.SetTimeoutMB(ms); });
}

int32_t SL_AutoConfigTimeout(SL_Handle h, uint16_t type) {
  return WithPort(h, [&](TExCOM& c) { return c.AutoConfigTimeout(type); });
}

int32_t SL_OpenCOM(SL_Handle h, const char* name) {
  return WithPort(h, [&](TExCOM& c) { return c.Open(In(name)); });
}

int32_t SL_CloseCOM(SL_Handle h) {
  return WithPort(h, [&](TExCOM& c) { return c.Close(); });
}

int32_t SL_TransmitParcel(SL_Handle h, const char* parcel) {
  return WithPort(h, [&](TExCOM& c) { return c.TransmitParcel(In(parcel)); });
}

int32_t SL_ReceiveParcel(SL_Handle h, char** parcel) {
  return WithPort(h, [&](TExCOM& c) {
    std::string text;
    const int32_t result = c.ReceiveParcel(&text);
    Out(parcel, text);
    return result;
  });
}

// A null block is rejected only when the length is non-zero; a null, zero-length block goes
// through.
int32_t SL_TransmitBlock(SL_Handle h, const uint8_t* block, uint16_t length) {
  return WithPort(
      h, [&](TExCOM& c) { return !block && length ? kBadArgument : c.TransmitBlock(block, length); });
}

int32_t SL_ReceiveBlock(SL_Handle h, uint8_t* block, uint16_t* length) {
  return WithPort(h, [&](TExCOM& c) {
    // The cast gives both returns the type int32_t, so the lambda's return type can be deduced.
    if (!length || (!block && *length)) return static_cast<int32_t>(kBadArgument);
    // The length goes in by value here, whereas the MB variant below receives the pointer itself.
    return c.ReceiveBlock(block, *length);
  });
}

int32_t SL_TransmitBlockMB(SL_Handle h, const uint8_t* block, uint16_t length) {
  return WithPort(
      h, [&](TExCOM& c) { return !block && length ? kBadArgument : c.TransmitBlockMB(block, length); });
}

int32_t SL_ReceiveBlockMB(SL_Handle h, uint8_t* block, uint16_t* length) {
  return WithPort(h, [&](TExCOM& c) {
    if (!length || (!block && *length)) return static_cast<int32_t>(kBadArgument);
    return c.ReceiveBlockMB(block, length);
  });
}

// data is both ways: the request text is read from *data, and the answer is written back into the
// same buffer.
int32_t SL_Exchange(SL_Handle h, uint16_t type, uint8_t address, uint8_t command, char** data) {
  return WithPort(h, [&](TExCOM& c) {
    std::string text = In(data ? *data : nullptr);
    const int32_t result = c.Exchange(type, address, command, &text);
    Out(data, text);
    return result;
  });
}

int32_t SL_GetDeviceData(SL_Handle h, uint16_t type, uint8_t address, uint16_t reading, double* value) {
  return WithPort(h, [&](TExCOM& c) {
    // Starts at 0, so a call that leaves it untouched reports 0 through value.
    double result = 0;
    const int32_t code = c.GetDeviceData(type, address, reading, &result);
    Put(value, result);
    return code;
  });
}

// Functions that need no port are wrapped only in Guarded.
int32_t SL_CreateRequestParcel(uint16_t type, uint8_t address, uint8_t command, const char* parameter,
                               char** parcel) {
  return Guarded([&] {
    std::string text;
    const int32_t result = CreateRequestParcel(type, address, command, In(parameter), &text);
    Out(parcel, text);
    return result;
  });
}

int32_t SL_AnalysisAnswerParcel(const char* answer, uint8_t* address, char** data) {
  return Guarded([&] {
    // Starts at 0 and is written out even on failure, so a caller always receives some address.
    uint8_t answerAddress = 0;
    std::string text;
    const int32_t result = AnalysisAnswerParcel(In(answer), &answerAddress, &text);
    Put(address, answerAddress);
    Out(data, text);
    return result;
  });
}

int32_t SL_ASCIICRCWord(const char* text, char** checksum) {
  return Guarded([&] {
    std::string crc;
    const int32_t result = AsciiCrcWord(In(text), &crc);
    Out(checksum, crc);
    return result;
  });
}

// The checksum is zeroed first, so a missing block or length still leaves it defined. The length
// goes on by pointer, whereas SL_ArrayCRCByte passes it by value.
int32_t SL_ArrayCRCWord(uint8_t* block, uint16_t* length, uint16_t* checksum) {
  Put<uint16_t>(checksum, 0);
  if (!block || !length) return kBadLength;
  uint16_t crc = 0;
  const int32_t result = ArrayCrcWord(block, length, &crc);
  Put(checksum, crc);
  return result;
}

int32_t SL_ArrayCRCByte(const uint8_t* block, uint16_t* length, uint8_t* checksum) {
  Put<uint8_t>(checksum, 0);
  if (!block || !length) return kBadLength;
  uint8_t sum = 0;
  const int32_t result = ArrayCrcByte(block, *length, &sum);
  Put(checksum, sum);
  return result;
}

int32_t SL_Split(const char* text, const char* search, const char* replacement, char** result) {
  return Guarded([&] {
    Out(result, Split(In(text), In(search), In(replacement)));
    return kOk;
  });
}

int32_t SL_GetDeviceInfoByType(uint16_t type, char** name, uint16_t* channelCount, uint16_t* extraCount,
                               char** channelMap) {
  return Guarded([&] {
    const TDeviceInfo* info = FindDeviceByType(type);
    // The casts give both returns of the lambda the same type, int32_t.
    if (!info) return static_cast<int32_t>(kUnknownType);
    Out(name, info->Name);
    Put(channelCount, info->ChannelCount);
    Put(extraCount, info->ExtraCount);
    Out(channelMap, info->ChannelMap);
    return static_cast<int32_t>(kOk);
  });
}

int32_t SL_GetDeviceInfoByName(const char* name, uint16_t* type, uint16_t* channelCount, uint16_t* extraCount,
                               char** channelMap) {
  return Guarded([&] {
    const TDeviceInfo* info = FindDeviceByName(In(name));
    if (!info) return static_cast<int32_t>(kUnknownType);
    Put(type, info->TypeCode);
    Put(channelCount, info->ChannelCount);
    Put(extraCount, info->ExtraCount);
    Out(channelMap, info->ChannelMap);
    return static_cast<int32_t>(kOk);
  });
}

int32_t SL_GetAllDevicesNames(char** names) {
  return Guarded([&] {
    std::string text;
    // Each name gets a trailing ';', the last one too, e.g. "A;B;".
    for (const TDeviceInfo& info : Catalogue()) text += info.Name + ";";
    Out(names, text);
    return kOk;
  });
}

// The list is checked before Guarded runs, so a null list never reaches FillList.
int32_t SL_ExtractAllDevicesNames(const char* names, SL_StringList* list) {
  if (!list) return kBadArgument;
  return Guarded([&] {
    FillList(list, Split(In(names), ";", "\r"));
    return kOk;
  });
}

int32_t SL_SearchAvailableCOMPorts(SL_Handle h, uint8_t progress, SL_Target target, char** ports) {
  return WithPort(h, [&](TExCOM& c) {
    std::string text;
    const int32_t result = c.SearchAvailableCOMPorts(progress != 0, target, &text);
    Out(ports, text);
    return result;
  });
}

int32_t SL_ExtractAvailableCOMPorts(const char* ports, SL_StringList* list) {
  if (!list) return kBadArgument;
  return Guarded([&] {
    FillList(list, Split(In(ports), ";", "\r"));
    return kOk;
  });
}

int32_t SL_SearchAvailableDevices(SL_Handle h, uint8_t progress, SL_Target target, uint16_t selector,
                                  uint8_t first, uint8_t last, char** devices) {
  return WithPort(h, [&](TExCOM& c) {
    std::string text;
    const int32_t result = c.SearchAvailableDevices(progress != 0, target, selector, first, last, &text);
    Out(devices, text);
    return result;
  });
}

int32_t SL_StopSearchAvailableDevices(SL_Handle h) {
  return WithPort(h, [&](TExCOM& c) {
    c.StopSearchAvailableDevices();
    return kOk;
  });
}

int32_t SL_GetStaleInputCount(SL_Handle h, uint32_t* count) {
  return WithPort(h, [&](TExCOM& c) {
    Put(count, c.StaleInputs);
    return kOk;
  });
}

// Strips the outer brackets and splits at ")(". For example, "(3,abc)(7,xyz)" becomes
// "3,abc)(7,xyz", then the lines "3,abc" and "7,xyz", giving addresses "3","7" and answers
// "abc","xyz". Input shorter than two characters yields no lines.
int32_t SL_ExtractAvailableDevices(const char* devices, SL_StringList* addresses, SL_StringList* answers) {
  if (!addresses || !answers) return kBadArgument;
  return Guarded([&] {
    addresses->ops->Clear(addresses);
    answers->ops->Clear(answers);
    std::string text = In(devices);
    text = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string();
    text = Split(text, ")(", "\r");
    size_t begin = 0;
    while (begin < text.size()) {
      size_t end = text.find('\r', begin);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(begin, end - begin);
      // Only the first comma divides a line, so an answer may itself contain commas. A line
      // without one adds an empty address and the whole line as the answer.
      const size_t comma = line.find(',');
      // The temporary from substr lives until the end of the full expression, so c_str stays valid
      // while Add runs.
      addresses->ops->Add(addresses, comma == std::string::npos ? "" : line.substr(0, comma).c_str());
      answers->ops->Add(answers, comma == std::string::npos ? line.c_str() : line.substr(comma + 1).c_str());
      begin = end + 1;
    }
    return kOk;
  });
}

// type matters only for codes in the instrument-report range, where it picks the catalogue entry.
int32_t SL_GetExtendedErrorInfo(uint16_t type, int32_t code, char** text) {
  return Guarded([&] {
    Out(text, ResultText(type, code));
    return kOk;
  });
}

int32_t SL_ConvertDeviceError(const char* data) {
  return Guarded([&] { return ConvertDeviceError(In(data)); });
}

}  // extern "C"
