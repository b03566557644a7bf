// Record texts, command texts and command answers of any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "network/chan_u.h"
#include "network/com_u.h"
#include "network/dev_u.h"
#include "network/exchange_u.h"

// The same text goes to the record loader of each of the four object kinds, and then to the port
// name, the command request builder, both answer decoders and the checksum.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  korvel::TNet net;
  korvel::TCOM port;
  korvel::TDev dev("fuzz");
  korvel::TChan chan("fuzz");
  korvel::TNetObject* objects[] = {&net, &port, &dev, &chan};
  for (auto* o : objects) {
    std::string error;
    const int rc = o->LoadFromRecord(text, &error);
    // A return code outside -2..0, or -2 without an error text, aborts so the fuzzer reports it.
    if (rc < -2 || rc > 0 || (rc == -2 && error.empty())) std::abort();
    if (o->SaveToRecord().front() != '|') std::abort();
  }
  const auto port1 = port.PortName();
  // Whatever record loaded, the port name must keep 4 to 6 characters.
  if (port1.size() < 4 || port1.size() > 6) std::abort();
  const korvel::CommandRequest req = korvel::BuildCommandRequest(7, text);
  // Exactly one of error and request must be filled.
  if (req.error.empty() == req.request.empty()) std::abort();
  (void)korvel::DecodeCommandAnswer(37, text);
  (void)korvel::DecodeCommandAnswer(1, text);
  std::string sum;
  (void)korvel::ByteSumChecksum(text, &sum);
  return 0;
}
