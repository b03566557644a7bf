// The port map file (SERLINK_PORTS) and the port names that look it up, as a port is opened:
// whatever the file holds, a valid name gives a device path, and the names and paths stay
// within what the map can say.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "com_u.h"
#include "platform/ini_file.h"
#include "platform/port_map.h"

namespace {

// A file of this process's own, named in SERLINK_PORTS and removed at the end.
const std::string& MapFile() {
  static const std::string path = [] {
    const std::string p = "/tmp/fuzz-port-map-" + std::to_string(::getpid()) + ".ini";
    ::setenv(platform::PortMap::kEnvironmentVariable, p.c_str(), 1);
    std::atexit([] { ::unlink(MapFile().c_str()); });
    return p;
  }();
  return path;
}

void CheckName(const platform::PortMap& map, const platform::IniFile& file, std::string_view name) {
  int number = 0;
  if (!serlink::ParsePortName(name, &number)) return;
  if (number < 1 || number > 256) std::abort();
  const std::string path = map.DevicePath(name, number);
  if (path.empty()) std::abort();
  const std::string mapped = file.ReadString(platform::PortMap::kSection, name, "");
  if (!mapped.empty() && path != mapped) std::abort();
  if (mapped.empty() && path != "/dev/ttyS" + std::to_string(number - 1)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::ofstream(MapFile(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
  const platform::PortMap map = platform::PortMap::Load();
  platform::IniFile file;
  file.Parse(text);

  std::vector<std::string> names = file.ReadSectionKeyNames(platform::PortMap::kSection);
  names.emplace_back(text.substr(0, text.find('\n')));
  for (const std::string& name : names) CheckName(map, file, name);
  return 0;
}
