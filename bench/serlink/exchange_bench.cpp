// Text exchanges of SL_GetDeviceData against the simulator over a pseudo-terminal.
//
// Baseline, measured in the same run on the same line: the bare round trip of the same
// request and answer bytes with plain write()/read() and no library. The library's own cost
// is the CPU time of the calling thread per exchange; the line rate shows what it weighs
// against a real line.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "serlink.h"
#include "simulator.h"

namespace {

constexpr int kExchanges = 20000;

// Writes the request and reads up to the answer's carriage return.
bool RawRoundTrip(int fd, const std::string& request) {
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return false;
  char buffer[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    if (std::string(buffer, static_cast<size_t>(n)).find('\r') != std::string::npos) return true;
  }
}

}  // namespace

int main() {
  korvel::sim::Simulator sim;
  std::string error;
  korvel::sim::InstrumentConfig drimo;
  drimo.address = 1;
  drimo.type = 3;
  drimo.defaultValue.value = 23.5;
  const auto map = std::filesystem::temp_directory_path() / ("bench-ports-" + std::to_string(::getpid()) + ".ini");
  if (!sim.AddLine("COM1", &error) || !sim.AddInstrument("COM1", drimo, &error) ||
      !sim.WritePortMap(map, &error) || !sim.Start(&error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  ::setenv("SERLINK_PORTS", map.c_str(), 1);

  // Baseline: the bare bytes of the same exchange.
  char parcel[4096];
  char* parcelPtr = parcel;
  SL_CreateRequestParcel(3, 1, 1, "0", &parcelPtr);
  const int raw = ::open(sim.DevicePath("COM1").c_str(), O_RDWR | O_NOCTTY);
  double start = WallSeconds();
  for (int i = 0; i < kExchanges; ++i) {
    if (!RawRoundTrip(raw, parcel)) {
      std::fprintf(stderr, "raw round trip failed\n");
      return 1;
    }
  }
  const double rawSeconds = WallSeconds() - start;
  ::close(raw);

  SL_Handle h = SL_CreateCOM();
  if (SL_OpenCOM(h, "COM1") != 0) return 1;
  double value = 0;
  start = WallSeconds();
  const double cpuStart = ThreadCpuSeconds();
  int failures = 0;
  for (int i = 0; i < kExchanges; ++i) failures += SL_GetDeviceData(h, 3, 1, 0, &value) != 0;
  const double cpu = ThreadCpuSeconds() - cpuStart;
  const double wall = WallSeconds() - start;
  SL_CloseCOM(h);
  SL_FreeCOM(&h);
  sim.Stop();
  std::filesystem::remove(map);

  const double bytesOnLine = std::string(parcel).size() + 14.0;  // "!1;23.50000;NNNNN\r" or so
  const double lineSeconds9600 = bytesOnLine * 10 / 9600;
  const double lineSeconds115200 = bytesOnLine * 10 / 115200;
  std::printf("text exchanges (SL_GetDeviceData, type 3, pseudo-terminal, simulator)\n");
  std::printf("  exchanges:                 %d (%d failed)\n", kExchanges, failures);
  std::printf("  library exchanges/s:       %.0f\n", kExchanges / wall);
  std::printf("  bare round trips/s:        %.0f (baseline, no library)\n", kExchanges / rawSeconds);
  std::printf("  ratio library/bare:        %.2f\n", rawSeconds / wall);
  std::printf("  library CPU per exchange:  %.1f us (limit 100 us)\n", cpu / kExchanges * 1e6);
  std::printf("  line time per exchange:    %.1f ms at 9600, %.2f ms at 115200 bit/s\n",
              lineSeconds9600 * 1e3, lineSeconds115200 * 1e3);
  std::printf("  CPU share of the line:     %.3f %% at 9600, %.2f %% at 115200 bit/s\n",
              cpu / kExchanges / lineSeconds9600 * 100, cpu / kExchanges / lineSeconds115200 * 100);
  return failures == 0 ? 0 : 1;
}
