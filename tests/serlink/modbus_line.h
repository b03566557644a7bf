// A libmodbus RTU slave on one pseudo-terminal, relayed to a second one that a port map
// names COM1: the independent register peer for tests and benchmarks. Each reading r has
// its value (IEEE single, high word first) and status at the registers the instruments use:
// holding registers 1296 + 3r (Drimo-750), input registers 1312 + 4r (Velot-680..682).
#pragma once

#include <modbus/modbus.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/ini_file.h"
#include "platform/port_map.h"
#include "platform/serial_device.h"
#include "temp_dir.h"

class ModbusLine {
 public:
  static constexpr int kSlave = 1;

  ModbusLine() {
    std::string error;
    if (!platform::OpenPtyPair(&slaveSide_, &error) || !platform::OpenPtyPair(&masterSide_, &error)) {
      throw std::runtime_error(error);
    }
    platform::IniFile map(dir_ / "ports.ini");
    map.WriteString("Ports", "COM1", masterSide_.slavePath);
    map.Save(nullptr);
    ::setenv(platform::PortMap::kEnvironmentVariable, (dir_ / "ports.ini").c_str(), 1);
    mapping_ = modbus_mapping_new(0, 0, 2000, 2000);
  }

  ~ModbusLine() {
    running_ = false;
    if (relay_.joinable()) relay_.join();
    if (slave_.joinable()) slave_.join();
    modbus_mapping_free(mapping_);
    platform::ClosePtyPair(&slaveSide_);
    platform::ClosePtyPair(&masterSide_);
    ::unsetenv(platform::PortMap::kEnvironmentVariable);
  }

  // Before Start only: the slave thread reads the registers without a lock.
  void SetHolding(int reading, float value, uint16_t status) { Put(mapping_->tab_registers, 1296 + 3 * reading, value, status); }
  void SetInput(int reading, float value, uint16_t status) { Put(mapping_->tab_input_registers, 1312 + 4 * reading, value, status); }

  void Start() {
    ctx_ = modbus_new_rtu(slaveSide_.slavePath.c_str(), 115200, 'N', 8, 1);
    if (!ctx_ || modbus_set_slave(ctx_, kSlave) != 0 || modbus_connect(ctx_) != 0) {
      throw std::runtime_error("libmodbus slave cannot open " + slaveSide_.slavePath);
    }
    modbus_set_indication_timeout(ctx_, 0, 50000);
    running_ = true;
    relay_ = std::thread([this] { Relay(); });
    slave_ = std::thread([this] { Serve(); });
  }

  // The path a second master (libmodbus's own) opens instead of COM1.
  const std::string& masterPath() const { return masterSide_.slavePath; }

 private:
  static void Put(uint16_t* registers, int first, float value, uint16_t status) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, 4);
    registers[first] = static_cast<uint16_t>(bits >> 16);
    registers[first + 1] = static_cast<uint16_t>(bits & 0xFFFF);
    registers[first + 2] = status;
  }

  void Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    while (running_) {
      const int length = modbus_receive(ctx_, query);
      if (length > 0) modbus_reply(ctx_, query, length, mapping_);
    }
    modbus_close(ctx_);
    modbus_free(ctx_);
  }

  // Copies bytes both ways between the two masters, as a null-modem cable would.
  void Relay() {
    pollfd fds[2] = {{slaveSide_.master, POLLIN, 0}, {masterSide_.master, POLLIN, 0}};
    char buffer[512];
    while (running_) {
      if (::poll(fds, 2, 20) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (void)!::write(fds[1 - i].fd, buffer, static_cast<size_t>(n));
      }
    }
  }

  TempDir dir_;
  platform::PtyPair slaveSide_;
  platform::PtyPair masterSide_;
  modbus_mapping_t* mapping_ = nullptr;
  modbus_t* ctx_ = nullptr;
  std::atomic<bool> running_{false};
  std::thread relay_;
  std::thread slave_;
};
