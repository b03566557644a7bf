// A scripted serial line in place of serlink: tests queue the results of device reads and
// the answers of parcel exchanges, and see what was sent. Checksums come from the real
// library (pure functions). One test at a time; guarded, since polling threads call it.
#pragma once

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "network/sl_api.h"

namespace korvel::testing {

struct FakeLine {
  std::mutex mu;
  std::deque<std::pair<int, double>> reads;  // GetDeviceData results; empty: {-14, 0}
  std::deque<std::pair<int, std::string>> answers;  // ReceiveParcel; empty: {-14, ""}
  std::vector<std::string> sent;
  int openResult = 0;
  int baudResult = 0;
  int opens = 0, closes = 0, deviceReads = 0;

  static FakeLine& Get() {
    static FakeLine line;
    return line;
  }
  void Reset() {
    std::lock_guard l(mu);
    reads.clear();
    answers.clear();
    sent.clear();
    openResult = baudResult = 0;
    opens = closes = deviceReads = 0;
  }
  std::vector<std::string> Sent() {
    std::lock_guard l(mu);
    return sent;
  }
};

inline SlApi MakeFakeApi() {
  SlApi api = RealSlApi();
  api.SetBaudRate = [](SL_Handle, uint16_t) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    return static_cast<int32_t>(f.baudResult);
  };
  api.SetTimeout = [](SL_Handle, uint16_t) { return int32_t{0}; };
  api.OpenCOM = [](SL_Handle, const char*) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    ++f.opens;
    return static_cast<int32_t>(f.openResult);
  };
  api.CloseCOM = [](SL_Handle) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    ++f.closes;
    return int32_t{0};
  };
  api.GetDeviceData = [](SL_Handle, uint16_t, uint8_t, uint16_t, double* value) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    ++f.deviceReads;
    if (f.reads.empty()) return int32_t{-14};
    const auto [rc, v] = f.reads.front();
    f.reads.pop_front();
    *value = v;
    return static_cast<int32_t>(rc);
  };
  api.TransmitParcel = [](SL_Handle, const char* parcel) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    f.sent.emplace_back(parcel);
    return int32_t{0};
  };
  api.ReceiveParcel = [](SL_Handle, char** out) {
    auto& f = FakeLine::Get();
    std::lock_guard l(f.mu);
    std::pair<int, std::string> a{-14, ""};
    if (!f.answers.empty()) {
      a = f.answers.front();
      f.answers.pop_front();
    }
    if (*out) std::strcpy(*out, a.second.c_str());
    return static_cast<int32_t>(a.first);
  };
  return api;
}

// Installs the fake for one test's life.
class ScopedFakeLine {
 public:
  ScopedFakeLine() : api_(MakeFakeApi()) {
    FakeLine::Get().Reset();
    SetSlApi(&api_);
  }
  ~ScopedFakeLine() { SetSlApi(nullptr); }
  FakeLine& line() { return FakeLine::Get(); }

 private:
  SlApi api_;
};

// An answer parcel "!" body CRC CR as an instrument sends it.
inline std::string AnswerParcel(const std::string& body) {
  return "!" + body + SlCrcText("!" + body) + "\r";
}

}  // namespace korvel::testing
