// serlink-read: reads every channel of the named instruments through libserlink, the way the
// main program's polling does, and prints values or result texts.
//
//   serlink-read [--rounds N] [--interval MS] PORT TYPE@ADDRESS [TYPE@ADDRESS ...]
//   SERLINK_PORTS=/tmp/ports.ini serlink-read --rounds 3 COM1 3@1 71@4
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/cp1251.h"
#include "serlink.h"

namespace {

// One TYPE@ADDRESS argument, filled in from the library's device description for that type.
struct Instrument {
  uint16_t type = 0;
  uint8_t address = 0;
  std::string name;
  std::vector<uint16_t> readings;  // main reading number of each channel
};

int Usage() {
  std::fprintf(stderr,
               "usage: serlink-read [--rounds N] [--interval MS] PORT TYPE@ADDRESS ...\n"
               "  Reads every channel of each instrument through libserlink.\n"
               "  SERLINK_PORTS names the port map (default /etc/serlink/ports.ini).\n");
  return 2;
}

// The library's texts are cp1251 and are converted to UTF-8 for the output.
std::string Text(const char* cp1251) { return platform::Cp1251ToUtf8(cp1251); }

// The library receives a pointer to a pointer that points at the local buffer.
std::string ResultText(uint16_t type, int32_t code) {
  char buffer[4096];
  char* out = buffer;
  SL_GetExtendedErrorInfo(type, code, &out);
  return Text(buffer);
}

// The first number of each "[a,b,...]" group of a channel map.
std::vector<uint16_t> MainReadings(const std::string& map, uint16_t channels) {
  std::vector<uint16_t> readings;
  // Stops at the last '[' or once `channels` numbers have been collected. "[3,4][7]" with 2
  // channels gives {3, 7}, and with 1 channel gives {3}. atoi stops at the comma.
  for (size_t open = map.find('['); open != std::string::npos && readings.size() < channels;
       open = map.find('[', open + 1)) {
    readings.push_back(static_cast<uint16_t>(std::atoi(map.c_str() + open + 1)));
  }
  return readings;
}

bool Describe(const char* argument, Instrument* instrument) {
  unsigned type = 0, address = 0;
  // Both numbers are required, and the bounds make the later casts to uint16_t and uint8_t
  // lossless. "71@4" gives type 71 and address 4.
  if (std::sscanf(argument, "%u@%u", &type, &address) != 2 || type > 65535 || address > 255) return false;
  char name[4096], map[4096];
  char *namePtr = name, *mapPtr = map;
  uint16_t channels = 0, extra = 0;
  if (SL_GetDeviceInfoByType(static_cast<uint16_t>(type), &namePtr, &channels, &extra, &mapPtr) != 0) {
    // An unknown type prints the library's text for result -17 of that type.
    std::fprintf(stderr, "%s: %s\n", argument, ResultText(static_cast<uint16_t>(type), -17).c_str());
    return false;
  }
  instrument->type = static_cast<uint16_t>(type);
  instrument->address = static_cast<uint8_t>(address);
  instrument->name = Text(name);
  instrument->readings = MainReadings(map, channels);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 1;
  int intervalMs = 1000;
  int arg = 1;
  // Options come first, each followed by its value, hence the step of 2. The first argument not
  // starting with '-' ends the options. atoi turns a non-number into 0, and 0 rounds reads
  // nothing.
  for (; arg < argc && argv[arg][0] == '-'; arg += 2) {
    if (arg + 1 >= argc) return Usage();
    if (!std::strcmp(argv[arg], "--rounds")) rounds = std::atoi(argv[arg + 1]);
    else if (!std::strcmp(argv[arg], "--interval")) intervalMs = std::atoi(argv[arg + 1]);
    else return Usage();
  }
  // At least a port and one instrument are required.
  if (argc - arg < 2) return Usage();
  const char* port = argv[arg++];
  std::vector<Instrument> instruments;
  for (; arg < argc; ++arg) {
    Instrument instrument;
    if (!Describe(argv[arg], &instrument)) return Usage();
    instruments.push_back(instrument);
  }

  SL_Handle handle = SL_CreateCOM();
  // On failure the result text is looked up with type 0, and the handle is freed before exit.
  const int32_t opened = SL_OpenCOM(handle, port);
  if (opened != 0) {
    std::fprintf(stderr, "%s: %s (%d)\n", port, ResultText(0, opened).c_str(), opened);
    SL_FreeCOM(&handle);
    return 1;
  }
  for (int round = 1; round <= rounds; ++round) {
    std::printf("-- round %d\n", round);
    for (const Instrument& instrument : instruments) {
      for (size_t channel = 0; channel < instrument.readings.size(); ++channel) {
        double value = 0;
        // One call per channel, asking for that channel's main reading number.
        const int32_t result = SL_GetDeviceData(handle, instrument.type, instrument.address,
                                                instrument.readings[channel], &value);
        // Prints lines such as "COM1.Name[1].channel 0: 12.50000". A nonzero result prints the
        // text and the code instead of a value.
        std::printf("%s.%s[%u].channel %zu: ", port, instrument.name.c_str(), instrument.address, channel);
        if (result == 0) std::printf("%.5f\n", value);
        else std::printf("%s (%d)\n", ResultText(instrument.type, result).c_str(), result);
      }
    }
    std::fflush(stdout);
    // There is no sleep after the last round.
    if (round < rounds) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  SL_CloseCOM(handle);
  SL_FreeCOM(&handle);
  return 0;
}
