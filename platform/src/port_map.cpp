/*
 * Maps port names to device paths through the kSection entries of an INI file, named by an
 * environment variable or a default.
 */
#include "platform/port_map.h"

#include <cstdlib>

namespace platform {

std::filesystem::path PortMap::MapFilePath() {
  const char* env = std::getenv(kEnvironmentVariable);
  return (env && *env) ? std::filesystem::path(env) : std::filesystem::path(kDefaultFile);
}

PortMap PortMap::Load() {
  PortMap map;
  map.file_ = IniFile(MapFilePath());
  std::string ignored;
  // A missing or unreadable file leaves the map empty, so every name falls back.
  map.file_.Load(&ignored);
  return map;
}

std::string PortMap::DevicePath(std::string_view name, int number) const {
  std::string path = file_.ReadString(kSection, name, "");
  // Port numbers count from 1: number 1 maps to /dev/ttyS0.
  if (path.empty()) path = "/dev/ttyS" + std::to_string(number - 1);
  return path;
}

std::vector<std::string> PortMap::Names() const { return file_.ReadSectionKeyNames(kSection); }

}  // namespace platform
