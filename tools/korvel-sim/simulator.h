// korvel-sim: answers on pseudo-terminals as the catalogue's instruments would, for the test
// suite, the benchmarks and the demo.
//
// Threads: the owner configures (AddLine, AddInstrument, LoadConfig) and starts; then one
// answering thread serves every line and owns the pseudo-terminal masters. The calls marked
// thread-safe may come from any thread while it runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::sim {

enum class ValueKind { kConstant, kRamp, kRandomWalk };

struct ValueSpec {  // value of one reading
  ValueKind kind = ValueKind::kConstant;
  double value = 0;              // constant, or start of ramp / walk
  double step = 1;               // ramp increment per request, or walk max step
  double min = -1e9, max = 1e9;  // ramp wraps / walk clamps in [min, max]
  uint32_t seed = 1;             // random walk seed (fixed seeds for tests)
  // Multichannel meters only: the channel's status (Tavik: a digit, 0 good; block meter:
  // the status byte, 0 good) and the Tavik-18 relay digit (0..3).
  int status = 0;
  int relay = 0;
};

struct Faults {
  int errorNumber = -1;        // >= 0: answer data "$n" instead of the value
  bool silent = false;         // never answer
  int delayMs = 0;             // wait before answering
  int noiseBytes = 0;          // random bytes (never '!' or CR) before the answer
  bool badChecksum = false;    // answer with a wrong checksum
  int wrongAddress = -1;       // >= 0: answer as if from this address
  int registerException = -1;  // register types: >= 0 answers exception with this code
  int registerStatus = 0;      // register types: status low byte (instrument error number)
};

struct InstrumentConfig {
  uint8_t address = 1;
  uint16_t type = 0;                  // catalogue type code
  ValueSpec defaultValue;             // for readings without their own value
  std::map<int, ValueSpec> readings;  // reading number -> value
  Faults faults;
  // Type 17 answers as the Tavik-40, type 30 as the Tavik-18 (instead of the catalogue's
  // Velot-660 and Wexo-57). Type 46 is always the block meter.
  bool multichannel = false;
};

// The last clock setting an instrument received (command 33 or 38 with the clock block).
struct ClockSetting {
  int count = 0;  // clock commands accepted so far
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // year in full
};

class Simulator {
 public:
  Simulator();
  ~Simulator();  // stops, closes every pseudo-terminal
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  bool AddLine(const std::string& comName, std::string* error = nullptr);  // makes a pty pair
  bool AddInstrument(const std::string& comName, const InstrumentConfig& config,
                     std::string* error = nullptr);  // makes the line when it is new
  bool LoadConfig(const std::filesystem::path& file, std::string* error = nullptr);
  // One line or instrument description of the config file format (see demo.sim); `origin`
  // prefixes error messages.
  bool ApplyConfigLine(const std::string& text, const std::string& origin,
                       std::string* error = nullptr);
  bool WritePortMap(const std::filesystem::path& file, std::string* error = nullptr) const;
  std::string DevicePath(const std::string& comName) const;  // the pty slave path
  std::map<std::string, std::string> PortMap() const;        // COM name -> slave path
  // Called on the answering thread for every request, with the answer ("" when it stays
  // silent). Set before Start.
  using TraceFunction = std::function<void(const std::string& comName, const std::string& request,
                                           const std::string& answer)>;
  void SetTrace(TraceFunction trace);
  bool Start(std::string* error = nullptr);  // one answering thread for all lines
  void Stop();

  // Thread-safe while running. Unknown lines and addresses are ignored. A new value starts
  // afresh (a ramp at its start); reading < 0 sets the default of the readings without one.
  void SetValue(const std::string& comName, uint8_t address, int reading, const ValueSpec& value);
  void SetFaults(const std::string& comName, uint8_t address, const Faults& faults);
  void DropLine(const std::string& comName);  // closes the master: the device vanishes (reads fail)
  uint64_t RequestCount(const std::string& comName) const;  // requests received (valid or not)
  ClockSetting Clock(const std::string& comName, uint8_t address) const;

  struct Line;  // internal: one simulated line

 private:
  // Both with mutex_ held.
  Line* FindLine(const std::string& comName) const;
  Line* AddLineLocked(const std::string& comName, std::string* error);
  void StartThread();
  void StopThread();
  void Serve(std::vector<Line*> lines, TraceFunction trace);  // the answering thread

  mutable std::mutex mutex_;  // guards lines_ (the map) and running_
  std::map<std::string, std::unique_ptr<Line>> lines_;
  bool running_ = false;
  TraceFunction trace_;  // guarded by mutex_; the answering thread keeps its own copy
  int wakeFd_;           // eventfd: Stop wakes the answering thread through it
  std::thread thread_;   // started and joined with mutex_ held
};

}  // namespace korvel::sim
