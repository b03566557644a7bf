// Register answers of every register instrument type, whatever bytes arrive.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalogue.h"
#include "com_u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Only inputs of two to fourteen bytes are used: one selector byte, then an answer of one to
  // thirteen bytes.
  if (size < 1 || size > 14) return 0;
  static const uint16_t kTypes[] = {71, 73, 74, 75, 3};
  const serlink::TDeviceInfo& info = *serlink::FindDeviceByType(kTypes[data[0] % 5]);
  std::string text;
  // Bit 7 of the selector byte picks 0 or 1 for the third argument, while data[0] % 5 picks the
  // instrument type from kTypes.
  serlink::AnalyseRegisterAnswer(info, 1, data[0] & 0x80 ? 0 : 1, data + 1,
                                 static_cast<uint16_t>(size - 1), &text);
  return 0;
}
