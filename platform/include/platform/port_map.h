// Turns a port name (COM1 ... COM256) into a device path. The map is the INI file named by
// SERLINK_PORTS, else /etc/serlink/ports.ini: section [Ports], lines "COM3=/dev/ttyUSB0".
// A name without an entry maps to /dev/ttyS<n-1>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace platform {

class PortMap {
 public:
  static constexpr const char* kEnvironmentVariable = "SERLINK_PORTS";
  static constexpr const char* kDefaultFile = "/etc/serlink/ports.ini";
  static constexpr const char* kSection = "Ports";

  // Reads the map file now; a missing or unreadable file is an empty map.
  static PortMap Load();
  static std::filesystem::path MapFilePath();

  // `name` as the caller gave it ("COM001" looks up "COM001"); `number` is its port number.
  std::string DevicePath(std::string_view name, int number) const;
  // The names the map file lists, in file order (for showing an operator where each goes).
  std::vector<std::string> Names() const;

 private:
  IniFile file_;
};

}  // namespace platform
