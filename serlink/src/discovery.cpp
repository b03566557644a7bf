// The searches for serial ports and for instruments on a line.
#include <chrono>
#include <thread>

#include "com_u.h"
#include "platform/port_map.h"
#include "serlink_result_codes.h"

namespace serlink {
namespace {

constexpr int kPortCount = 256;
constexpr int kProgressEvery = 64;
constexpr auto kProgressPause = std::chrono::milliseconds(100);
constexpr uint16_t kFirstNonTypeSelector = 17;
constexpr uint16_t kSearchReplyTime = 1200;
constexpr intptr_t kNoInstrument = 65535;

}  // namespace

// Probes COM1 through COM256 in order and appends each name found followed by ';', so finding
// ports 1 and 3 gives "COM1;COM3;".
int32_t TExCOM::SearchAvailableCOMPorts(bool progress, platform::TargetId target, std::string* ports) {
  ports->clear();
  const platform::PortMap map = platform::PortMap::Load();
  for (int i = 1; i <= kPortCount; ++i) {
    const std::string name = "COM" + std::to_string(i);
    platform::SerialDevice probe;
    // A port that exists but cannot be opened (held by someone else) is still a port.
    if (probe.Open(map.DevicePath(name, i)) != platform::SerialOpenError::kNoSuchDevice) {
      *ports += name + ";";
    }
    probe.Close();
    // With progress on, the target gets the port number after ports 64, 128, 192 and 256, each
    // followed by a 100 ms pause, so a full search posts four messages.
    if (progress && i % kProgressEvery == 0) {
      platform::PostMessage(target, SearchPortsMessage, static_cast<uintptr_t>(i), i);
      std::this_thread::sleep_for(kProgressPause);
    }
  }
  return kOk;
}

int32_t TExCOM::SearchAvailableDevices(bool progress, platform::TargetId target, uint16_t selector,
                                       uint8_t first, uint8_t last, std::string* devices) {
  devices->clear();
  if (first > last) return kBadArgument;
  const int32_t configured =
      selector >= kFirstNonTypeSelector ? SetTimeout(kSearchReplyTime) : AutoConfigTimeout(selector);
  if (configured != kOk) return configured;
  Searching = true;
  std::string found;
  // The counter is an int so that last = 255 still ends the loop, where a uint8_t would wrap to 0.
  // Searching is checked before each address, so clearing it stops the search after the current
  // exchange.
  for (int address = first; address <= last && Searching; ++address) {
    std::string data;
    const int32_t result = Exchange(0, static_cast<uint8_t>(address), 0, &data);
    // Answers pile up as "(address,data)", e.g. "(3,abc)(7,xyz)", the form
    // SL_ExtractAvailableDevices takes apart.
    if (result == kOk) found += "(" + std::to_string(address) + "," + data + ")";
    // A transmit failure ends the whole search with that code and leaves devices empty; any other
    // failed answer only skips the address.
    if (result == kCannotTransmit || result == kTransmitError) return result;
    if (progress) {
      platform::PostMessage(target, SearchDevicesMessage, static_cast<uintptr_t>(address),
                            result == kOk ? address : kNoInstrument);
    }
  }
  *devices = std::move(found);
  return kOk;
}

}  // namespace serlink
