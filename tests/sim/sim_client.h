// A test's end of a simulated line: opens the pseudo-terminal slave as a program would and
// writes requests and reads answers with generous, bounded waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "checksums.h"

namespace korvel::sim::testing {

constexpr int kWaitMs = 5000;

class PtyClient {
 public:
  explicit PtyClient(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
  ~PtyClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool IsOpen() const { return fd_ >= 0; }

  bool Send(std::string_view bytes) {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  // Bytes up to and including the first CR; what came before it is part of the result.
  std::string ReadParcel(int timeoutMs = kWaitMs) {
    return ReadWhile([](const std::string& got) { return got.empty() || got.back() != '\r'; },
                     timeoutMs);
  }

  std::string ReadBytes(size_t count, int timeoutMs = kWaitMs) {
    return ReadWhile([count](const std::string& got) { return got.size() < count; }, timeoutMs);
  }

  // 1 with a byte, 0 on time-out, -1 when the device is gone (hang-up, end of file, error).
  ssize_t ReadOnce(char* byte, int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    const ssize_t n = ::read(fd_, byte, 1);
    return n == 1 ? 1 : -1;
  }

 private:
  std::string ReadWhile(const std::function<bool(const std::string&)>& more, int timeoutMs) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (more(got)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) break;
      char byte = 0;
      if (ReadOnce(&byte, static_cast<int>(left)) == 1) got += byte;
    }
    return got;
  }

  int fd_;
};

// ":" address ";" command ";" [params ";"] CRC CR, with the leading byte 255 of serlink's requests.
inline std::string Request(int address, int command, const std::vector<std::string>& params = {},
                           bool leading255 = true) {
  std::string covered = std::to_string(address) + ";" + std::to_string(command) + ";";
  for (const std::string& p : params) covered += p + ";";
  return std::string(leading255 ? "\xFF:" : ":") + covered + std::to_string(Crc16(covered)) + "\r";
}

// The answer an instrument gives for `data`: "!" address ";" data ";" CRC CR.
inline std::string Answer(int address, const std::string& data) {
  const std::string covered = std::to_string(address) + ";" + data + ";";
  return "!" + covered + std::to_string(Crc16(covered)) + "\r";
}

inline std::string RegisterRequest(uint8_t address, uint8_t function, uint16_t reg, uint8_t count) {
  std::string frame{static_cast<char>(address),
                    static_cast<char>(function),
                    static_cast<char>(reg >> 8),
                    static_cast<char>(reg & 0xFF),
                    '\0',
                    static_cast<char>(count)};
  const uint16_t crc = Crc16(frame);
  frame += static_cast<char>(crc & 0xFF);
  frame += static_cast<char>(crc >> 8);
  return frame;
}

inline bool WaitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace korvel::sim::testing
