// How fast the simulator answers: request/answer round trips over a pseudo-terminal with a
// raw client (no library), for a text parcel, a register frame and the Tavik-40's long answer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "checksums.h"
#include "simulator.h"

namespace {

using korvel::sim::Crc16;

bool ReadCount(int fd, size_t count) {
  char buffer[512];
  size_t got = 0;
  while (got < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

void Run(const char* name, int fd, const std::string& request, size_t answerSize, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
        !ReadCount(fd, answerSize)) {
      std::printf("%-28s failed after %d rounds\n", name, i);
      return;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-28s %8.0f exchanges/s  %6.1f us each  (%d rounds)\n", name, rounds / seconds,
              seconds * 1e6 / rounds, rounds);
}

std::string TextRequest(const std::string& covered) {
  return "\xFF:" + covered + std::to_string(Crc16(covered)) + "\r";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  korvel::sim::Simulator sim;
  std::string error;
  const char* statements[] = {"instrument COM1 address=1 type=3 value=ramp(0,0.5,0,100)",
                              "instrument COM1 address=2 type=73 value=walk(10,1,0,20,3)",
                              "instrument COM1 address=3 type=tavik40 value=ramp(1,1,0,9)"};
  for (const char* statement : statements) {
    if (!sim.ApplyConfigLine(statement, "bench", &error))
      return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  }
  if (!sim.Start(&error)) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  const int fd = ::open(sim.DevicePath("COM1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::perror("open"), 1;

  const std::string text = TextRequest("1;1;0;");
  std::string reg{'\x02', '\x04', '\x05', '\x20', '\x00', '\x04'};
  const uint16_t crc = Crc16(reg);
  reg += static_cast<char>(crc & 0xFF);
  reg += static_cast<char>(crc >> 8);
  // Answer sizes: "!1;" value ";" CRC CR varies with the value, so the text run reads the
  // constant-width register and Tavik answers by size and the text answer up to its CR.
  sim.SetValue("COM1", 1, -1, korvel::sim::ValueSpec{korvel::sim::ValueKind::kConstant, 12.5});
  const std::string textAnswer = "!1;12.5;" + std::to_string(Crc16("1;12.5;")) + "\r";
  Run("text parcel (type 3)", fd, text, textAnswer.size(), rounds);
  Run("register frame (type 73)", fd, reg, 13, rounds);
  sim.SetValue("COM1", 3, -1, korvel::sim::ValueSpec{korvel::sim::ValueKind::kConstant, 1});
  // 24 x "1.000;0," + "," + 4 flag digits + 2 checksum digits + "!" + CR
  Run("Tavik-40 answer (command 23)", fd, TextRequest("3;23;"), 24 * 8 + 1 + 4 + 2 + 2, rounds / 4);
  ::close(fd);
  sim.Stop();
  return 0;
}
