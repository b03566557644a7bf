// Session files as a disk, a mail program or a person may leave them: whatever the bytes, the
// reader refuses them or gives a session that is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sessionfile_u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  opcprobe::TOPCSession session;
  std::string error;
  if (!opcprobe::ParseSessionText(std::string_view(reinterpret_cast<const char*>(data), size), session,
                                  &error)) {
    if (!error.starts_with(opcprobe::kWrongFileFormat)) std::abort();
    return 0;
  }
  const std::string text = opcprobe::SessionText(session);
  opcprobe::TOPCSession again;
  if (!opcprobe::ParseSessionText(text, again, &error)) std::abort();
  if (!opcprobe::SameStoredState(session, again) || opcprobe::SessionText(again) != text) std::abort();
  return 0;
}
