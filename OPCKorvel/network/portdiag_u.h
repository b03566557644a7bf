// Per-port diagnostics: what the polling passes of a port met on its line, counted by kind of
// result, for the port page and for OPC clients.
//
// Threads: the port's polling thread is the only writer; it tallies a pass's exchanges in the
// pass's own PortTally (no lock) and adds the tally once when the pass ends. The window thread
// (port page) and the OPC server's I/O thread read consistent snapshots and may reset. One
// small lock, taken once per pass by the writer, so polling threads never contend on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace korvel {

// What one pass's exchanges gave (polling thread only).
struct PortTally {
  uint32_t requests = 0, good = 0, timeouts = 0, checksumErrors = 0, wrongAddresses = 0,
           instrumentErrors = 0;
  int32_t lastResult = 0;
  uint16_t lastType = 0;  // the instrument type of the last result, for its text

  void Count(int32_t rc, uint16_t type);
  // The last answer, counted good by the line, was refused by the program's own check.
  void Reclassify(int32_t rc);
};

struct PortDiagSnapshot {
  uint64_t requests = 0, good = 0, timeouts = 0, checksumErrors = 0, wrongAddresses = 0,
           instrumentErrors = 0, staleAnswers = 0;
  uint64_t passes = 0;  // passes that sent at least one request
  int32_t lastResult = 0;
  uint16_t lastType = 0;
  double lastPassMs = 0;  // the last pass that sent a request, port lock held
};

class TPortDiag {
 public:
  // Polling thread, after a pass. `staleAnswers`: inputs thrown away as stale meanwhile. A
  // pass without requests (nothing was due) changes neither the last result nor the duration.
  void AddPass(const PortTally& tally, uint32_t staleAnswers, std::chrono::microseconds duration);
  PortDiagSnapshot Snapshot() const;
  void Reset();

 private:
  mutable std::mutex mu_;
  PortDiagSnapshot s_;
};

// The text of the snapshot's last result (UTF-8), as the library words it.
std::string LastResultText(const PortDiagSnapshot& s);

// The counters by name, in the order the port page and the OPC folder show them.
struct PortCounter {
  const char* name;     // OPC browse name
  const char* caption;  // port page
  uint64_t PortDiagSnapshot::*field;
};
inline constexpr PortCounter kPortCounters[] = {
    {"Requests", "Запросов", &PortDiagSnapshot::requests},
    {"GoodAnswers", "Верных ответов", &PortDiagSnapshot::good},
    {"Timeouts", "Нет ответа (тайм-аут)", &PortDiagSnapshot::timeouts},
    {"ChecksumErrors", "Ошибок контрольной суммы", &PortDiagSnapshot::checksumErrors},
    {"WrongAddresses", "Ответов с чужим адресом", &PortDiagSnapshot::wrongAddresses},
    {"InstrumentErrors", "Ошибок прибора", &PortDiagSnapshot::instrumentErrors},
    {"StaleAnswers", "Отброшено запоздавших ответов", &PortDiagSnapshot::staleAnswers},
};

}  // namespace korvel
