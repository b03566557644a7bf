/*
 * serlink: the device link library. Serial ports, the instruments' text protocol and
 * register protocol, the instrument catalogue and the searches for ports and instruments.
 *
 * Conventions shared by every export:
 *  - Result: int32_t, 0 on success, negative on failure; SL_GetExtendedErrorInfo gives the text.
 *  - Texts are zero-terminated CP1251 bytes. An input text may be NULL (read as empty).
 *  - An output text is the address of the caller's buffer pointer. When that pointer is not
 *    NULL the whole result text is copied into the buffer, zero-terminated, whatever the
 *    result code; when it is NULL nothing is copied and the operation still runs. The caller
 *    sizes the buffer for the longest text the operation can give: 4095 bytes and the zero
 *    are enough for every export except these two, whose texts can be longer:
 *      SL_Split                   as long as `text`, or up to 1,048,576 bytes plus the length
 *                                 of `replacement`, whichever is more (a rewriting that feeds
 *                                 itself stops there);
 *      SL_SearchAvailableDevices  one "(address,data)" entry of fewer than 256 bytes per
 *                                 instrument found, so up to 65,536 bytes for 256 addresses.
 *  - A NULL port handle gives -99 and writes no output.
 *  - One port object is used by one thread at a time, except SL_StopSearchAvailableDevices,
 *    which another thread may call while SL_SearchAvailableDevices runs on the same handle.
 *    Functions without a handle may be called from any thread.
 */
#ifndef SERLINK_H
#define SERLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(SERLINK_BUILDING)
#define SL_API __attribute__((visibility("default")))
#else
#define SL_API
#endif

/* Opaque serial port object. */
typedef struct SL_Port *SL_Handle;

/* Message target that receives search progress (0: every target). */
typedef uintptr_t SL_Target;

/* A string list owned by the caller; the library only clears it, sets its whole text (lines
 * separated by CR, a trailing separator gives no empty last line) and adds single lines. */
typedef struct SL_StringList SL_StringList;
typedef struct SL_StringListOps {
  void (*Clear)(SL_StringList *list);
  void (*SetText)(SL_StringList *list, const char *text);
  void (*Add)(SL_StringList *list, const char *line);
} SL_StringListOps;
struct SL_StringList {
  const SL_StringListOps *ops;
};

/* Port object life */
SL_API SL_Handle SL_CreateCOM(void);
SL_API int32_t SL_FreeCOM(SL_Handle *handle);

/* Port settings */
SL_API int32_t SL_SetBaudRate(SL_Handle handle, uint16_t rate);
SL_API int32_t SL_GetBaudRate(SL_Handle handle, uint16_t *rate);
SL_API int32_t SL_SetBaudRateAdv(SL_Handle handle, uint32_t rate);
SL_API int32_t SL_GetBaudRateAdv(SL_Handle handle, uint32_t *rate);
SL_API int32_t SL_SetBaudRateMB(SL_Handle handle, uint32_t rate, uint8_t parity);
SL_API int32_t SL_SetTimeout(SL_Handle handle, uint16_t replyTimeMs);
SL_API int32_t SL_GetTimeout(SL_Handle handle, uint16_t *replyTimeMs);
SL_API int32_t SL_SetTimeoutMB(SL_Handle handle, uint16_t replyTimeMs);
SL_API int32_t SL_AutoConfigTimeout(SL_Handle handle, uint16_t typeCode);

/* Port opening */
SL_API int32_t SL_OpenCOM(SL_Handle handle, const char *portName);
SL_API int32_t SL_CloseCOM(SL_Handle handle);

/* Raw transfer */
SL_API int32_t SL_TransmitParcel(SL_Handle handle, const char *parcel);
SL_API int32_t SL_ReceiveParcel(SL_Handle handle, char **parcel);
SL_API int32_t SL_TransmitBlock(SL_Handle handle, const uint8_t *block, uint16_t length);
SL_API int32_t SL_ReceiveBlock(SL_Handle handle, uint8_t *block, uint16_t *length);
SL_API int32_t SL_TransmitBlockMB(SL_Handle handle, const uint8_t *block, uint16_t length);
SL_API int32_t SL_ReceiveBlockMB(SL_Handle handle, uint8_t *block, uint16_t *length);

/* Instrument exchange. `data` holds the parameter in and the answer data out. */
SL_API int32_t SL_Exchange(SL_Handle handle, uint16_t typeCode, uint8_t address, uint8_t command,
                           char **data);
SL_API int32_t SL_GetDeviceData(SL_Handle handle, uint16_t typeCode, uint8_t address,
                                uint16_t reading, double *value);

/* Parcels and checksums */
SL_API int32_t SL_CreateRequestParcel(uint16_t typeCode, uint8_t address, uint8_t command,
                                      const char *parameter, char **parcel);
SL_API int32_t SL_AnalysisAnswerParcel(const char *answer, uint8_t *address, char **data);
SL_API int32_t SL_ASCIICRCWord(const char *text, char **checksum);
SL_API int32_t SL_ArrayCRCWord(uint8_t *block, uint16_t *length, uint16_t *checksum);
SL_API int32_t SL_ArrayCRCByte(const uint8_t *block, uint16_t *length, uint8_t *checksum);
SL_API int32_t SL_Split(const char *text, const char *search, const char *replacement,
                        char **result);

/* Instrument catalogue */
SL_API int32_t SL_GetDeviceInfoByType(uint16_t typeCode, char **name, uint16_t *channelCount,
                                      uint16_t *extraCount, char **channelMap);
SL_API int32_t SL_GetDeviceInfoByName(const char *name, uint16_t *typeCode,
                                      uint16_t *channelCount, uint16_t *extraCount,
                                      char **channelMap);
SL_API int32_t SL_GetAllDevicesNames(char **names);
SL_API int32_t SL_ExtractAllDevicesNames(const char *names, SL_StringList *list);

/* Discovery */
SL_API int32_t SL_SearchAvailableCOMPorts(SL_Handle handle, uint8_t progress, SL_Target target,
                                          char **ports);
SL_API int32_t SL_ExtractAvailableCOMPorts(const char *ports, SL_StringList *list);
SL_API int32_t SL_SearchAvailableDevices(SL_Handle handle, uint8_t progress, SL_Target target,
                                         uint16_t timeoutSelector, uint8_t firstAddress,
                                         uint8_t lastAddress, char **devices);
SL_API int32_t SL_StopSearchAvailableDevices(SL_Handle handle);
/* Diagnostics: how many times a request found the line holding input no request had taken
   (a late answer or noise), thrown away before the request went out; since the handle was
   made. Same thread rule as the port's other calls. */
SL_API int32_t SL_GetStaleInputCount(SL_Handle handle, uint32_t *count);
SL_API int32_t SL_ExtractAvailableDevices(const char *devices, SL_StringList *addresses,
                                          SL_StringList *answers);

/* Result texts */
SL_API int32_t SL_GetExtendedErrorInfo(uint16_t typeCode, int32_t code, char **text);
SL_API int32_t SL_ConvertDeviceError(const char *data);

#ifdef __cplusplus
} /* extern "C" */

#include <string>
#include <vector>

/* A ready-made string list for C++ callers. */
class SL_VectorStringList : public SL_StringList {
 public:
  SL_VectorStringList() { ops = &kOps; }
  std::vector<std::string> lines;

 private:
  static SL_VectorStringList *Self(SL_StringList *l) { return static_cast<SL_VectorStringList *>(l); }
  static void DoClear(SL_StringList *l) { Self(l)->lines.clear(); }
  static void DoAdd(SL_StringList *l, const char *line) { Self(l)->lines.emplace_back(line ? line : ""); }
  static void DoSetText(SL_StringList *l, const char *text) {
    auto &out = Self(l)->lines;
    out.clear();
    std::string current;
    for (const char *p = text ? text : ""; *p; ++p) {
      if (*p == '\r' || *p == '\n') {
        out.push_back(current);
        current.clear();
        if (*p == '\r' && p[1] == '\n') ++p;
      } else {
        current += *p;
      }
    }
    if (!current.empty()) out.push_back(current);
  }
  static inline const SL_StringListOps kOps = {DoClear, DoSetText, DoAdd};
};
#endif

#endif /* SERLINK_H */
