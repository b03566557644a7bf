// A simulator with line COM1 and a client on its far end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "sim_client.h"
#include "simulator.h"

namespace korvel::sim::testing {

class SimLineTest : public ::testing::Test {
 protected:
  void Add(const InstrumentConfig& config) {
    std::string error;
    ASSERT_TRUE(sim_.AddInstrument("COM1", config, &error)) << error;
  }
  static InstrumentConfig Config(uint8_t address, uint16_t type, double value = 0) {
    InstrumentConfig config;
    config.address = address;
    config.type = type;
    config.defaultValue.value = value;
    return config;
  }
  void Start() {
    std::string error;
    ASSERT_TRUE(sim_.Start(&error)) << error;
    client_ = std::make_unique<PtyClient>(sim_.DevicePath("COM1"));
    ASSERT_TRUE(client_->IsOpen());
  }
  // Sends and reads one answer parcel (with whatever came before its CR).
  std::string Ask(const std::string& request) {
    EXPECT_TRUE(client_->Send(request));
    return client_->ReadParcel();
  }
  // The request gets no answer: the answer to a later request is the first thing to arrive.
  void ExpectSilence(const std::string& request, const std::string& probe,
                     const std::string& probeAnswer) {
    const uint64_t before = sim_.RequestCount("COM1");
    ASSERT_TRUE(client_->Send(request));
    ASSERT_TRUE(WaitFor([&] { return sim_.RequestCount("COM1") > before; }));
    EXPECT_EQ(Ask(probe), probeAnswer);
  }

  Simulator sim_;
  std::unique_ptr<PtyClient> client_;
};

}  // namespace korvel::sim::testing
