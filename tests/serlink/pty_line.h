// One line on a pseudo-terminal, mapped to COM1 (and further names) through a port map of its
// own, with an optional responder on the instrument side that answers each request.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/ini_file.h"
#include "platform/port_map.h"
#include "platform/serial_device.h"
#include "temp_dir.h"

class PtyLine {
 public:
  // Gets the request bytes (a text parcel up to its CR, or whatever came in one burst) and
  // returns the bytes to send back; empty means silence.
  using Responder = std::function<std::string(const std::string& request)>;

  explicit PtyLine(std::initializer_list<std::string> names = {"COM1"}) {
    std::string error;
    if (!platform::OpenPtyPair(&pty_, &error)) throw std::runtime_error(error);
    platform::IniFile map(dir_ / "ports.ini");
    for (const std::string& name : names) map.WriteString("Ports", name, pty_.slavePath);
    map.Save(nullptr);
    ::setenv(platform::PortMap::kEnvironmentVariable, (dir_ / "ports.ini").c_str(), 1);
  }
  ~PtyLine() {
    Stop();
    platform::ClosePtyPair(&pty_);
    ::unsetenv(platform::PortMap::kEnvironmentVariable);
  }

  int master() const { return pty_.master; }
  const std::string& slavePath() const { return pty_.slavePath; }
  const TempDir& dir() const { return dir_; }

  void Send(const std::string& bytes) { (void)!::write(pty_.master, bytes.data(), bytes.size()); }

  // Waits (bounded) until the port's receive queue holds at least `n` bytes.
  bool WaitQueued(size_t n) const {
    for (int i = 0; i < 2000; ++i) {
      int queued = 0;
      if (::ioctl(pty_.slave, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  void Respond(Responder responder) {
    Stop();
    running_ = true;
    thread_ = std::thread([this, responder] { Serve(responder); });
  }

  void Stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // The device vanishes, as a pulled USB adapter does.
  void Vanish() {
    Stop();
    ::close(pty_.master);
    pty_.master = -1;
  }

 private:
  void Serve(const Responder& responder) {
    std::string request;
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) {
        // A burst without CR (a register frame) is complete when the line goes quiet.
        if (!request.empty()) Answer(responder, request);
        continue;
      }
      char buffer[512];
      const ssize_t n = ::read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        request += buffer[i];
        if (buffer[i] == '\r' && request.find(':') != std::string::npos) Answer(responder, request);
      }
    }
  }
  void Answer(const Responder& responder, std::string& request) {
    const std::string reply = responder(request);
    request.clear();
    if (!reply.empty()) Send(reply);
  }

  TempDir dir_;
  platform::PtyPair pty_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};
