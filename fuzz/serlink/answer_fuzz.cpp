// Text answers as they come off the line: analysis, acceptance for a command, error codes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ascii_u.h"
#include "catalogue.h"
#include "com_u.h"
#include "serlink_result_codes.h"
#include "result_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte picks the instrument type and command; the rest is the answer.
  const auto& catalogue = serlink::Catalogue();
  const serlink::TDeviceInfo& info = catalogue[data[0] % catalogue.size()];
  const uint8_t command = data[1];
  const std::string answer(reinterpret_cast<const char*>(data + 2), size - 2);

  uint8_t address = 0;
  std::string fields;
  if (serlink::AnalysisAnswerParcel(answer, &address, &fields) == serlink::kOk) {
    serlink::CheckAnswer(info.TypeCode, 1, address, command, fields);
    double value = 0;
    serlink::ParseDeviceNumber(fields, &value);
  }
  serlink::ConvertDeviceError(answer);
  std::string checksum;
  serlink::AsciiCrcWord(answer, &checksum);
  serlink::Split(answer, answer.substr(0, command % 4), ";");
  return 0;
}
