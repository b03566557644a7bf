// The program options that exchanges and polling read. The shell fills them from the
// settings file; polling, command and page threads read them at any time, hence atomics.
#pragma once

#include <atomic>

namespace korvel {

struct ExchangeOptions {
  std::atomic<int> chRepCount{2};        // 1..10 failed polls before a channel counts as failed
  std::atomic<bool> chDisabling{true};   // take unreachable channels out of polling
  std::atomic<int> chDisablingInt{300};  // for this many seconds (1..43200)
  std::atomic<bool> chSync{true};        // set the multichannel meters' clocks
  std::atomic<int> chSyncPeriod{24};     // every this many hours (1..24)
  std::atomic<bool> Emulation{false};    // the editor's "Эмуляция" button is down

  // chRepCount within its range 1..10, whatever the settings file held.
  int RepCount() const {
    const int n = chRepCount;
    return n < 1 ? 1 : n > 10 ? 10 : n;
  }

  void Reset() {
    chRepCount = 2;
    chDisabling = true;
    chDisablingInt = 300;
    chSync = true;
    chSyncPeriod = 24;
    Emulation = false;
  }
};

// The one options object of the process.
ExchangeOptions& Options();

}  // namespace korvel
