// The settings file as an operator or a damaged disk may leave it: whatever it holds, the
// options read are within their ranges, and writing them and reading them again gives them
// back unchanged (texts with quotes and blanks included).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"
#include "settings_u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::IniFile file;
  file.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  korvel::ProgramOptions read;
  std::vector<std::string> adjusted;
  korvel::ReadSettings(file, read, &adjusted);
  if (read.chRepCount < 1 || read.chRepCount > 10 || read.chDisablingInt < 1 ||
      read.chDisablingInt > 43200 || read.chSyncPeriod < 1 || read.chSyncPeriod > 24 ||
      (read.AccessLevel != 0 && read.AccessLevel != 1) || (!read.AccessOn && read.AccessLevel != 1)) {
    std::abort();
  }

  // Texts with a line break cannot be written (the profile has no escape); they are reported.
  platform::IniFile written = file;
  const std::string failed = korvel::WriteSettings(written, read);
  platform::IniFile again;
  again.Parse(written.Serialize());
  korvel::ProgramOptions back;
  korvel::ReadSettings(again, back, &adjusted);
  if (failed.empty() && !(back == read)) std::abort();
  return 0;
}
