// One simulated instrument: its configuration, the state of its readings and the answers it
// gives. Owned by its line and used under the line's lock (answering thread and setters).
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "catalogue.h"
#include "simulator.h"
#include "text_request.h"
#include "value_source.h"

namespace korvel::sim {

// What goes back on the line for one request.
struct Reply {
  bool silent = true;
  int delayMs = 0;
  std::string bytes;  // noise included
};

class Instrument {
 public:
  // `info` is the catalogue entry of config.type (the caller checked it exists).
  Instrument(const InstrumentConfig& config, const serlink::TDeviceInfo& info);

  uint8_t Address() const { return config_.address; }
  bool SpeaksRegisters() const { return info_.Protocol == serlink::ProtocolKind::kRegister; }

  // The request is addressed to this instrument and its checksum is good.
  Reply AnswerText(const TextRequest& request);
  // An 8-byte register request with a good CRC, addressed to this instrument.
  Reply AnswerRegister(const std::string& frame);

  // reading < 0 sets the default for readings without their own value.
  void SetValue(int reading, const ValueSpec& value);
  void SetFaults(const Faults& faults) { config_.faults = faults; }
  ClockSetting Clock() const { return clock_; }

 private:
  enum class Meter { kNone, kTavik40, kTavik18, kBlock };

  std::string MeterAnswer(const TextRequest& request, bool* handled);
  std::string CatalogueData(const TextRequest& request);
  std::string ClockTavik(const std::vector<std::string>& params);
  std::string ClockBlock(const std::vector<std::string>& params);
  std::string BlockData(const std::vector<std::string>& params);

  std::string TavikFortyBody();
  std::string TavikEighteenBody();

  std::string AddressedParcel(const std::string& data);
  std::string TavikParcel(const std::string& body);
  Reply Finish(std::string answer);
  std::string RegisterReply(const std::string& frame);

  double NextValue(int reading);
  const ValueSpec& SpecOf(int reading) const;
  std::string ErrorData(int number) const { return "$" + std::to_string(number); }

  InstrumentConfig config_;
  const serlink::TDeviceInfo& info_;
  Meter meter_ = Meter::kNone;
  int commandError_;  // the type's own number for "command not recognised"
  std::map<int, ValueSource> values_;
  std::mt19937 noise_;
  ClockSetting clock_;
};

}  // namespace korvel::sim
