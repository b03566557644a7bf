// Whatever a line delivers to the simulator: cut into requests, and each text request parsed.
// What the splitter holds stays bounded: a parcel's worth beyond the latest burst.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frame_splitter.h"
#include "text_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::sim::FrameSplitter splitter;
  // Feed in two pieces, as bytes arrive from the line in bursts.
  const size_t cut = size ? data[0] % (size + 1) : 0;
  splitter.Feed(data, cut);
  korvel::sim::Frame frame;
  while (splitter.Next(&frame)) {
    if (frame.kind == korvel::sim::FrameKind::kText) korvel::sim::ParseTextRequest(frame.bytes);
  }
  splitter.Feed(data + cut, size - cut);
  while (splitter.Next(&frame)) {
    if (frame.kind == korvel::sim::FrameKind::kText) korvel::sim::ParseTextRequest(frame.bytes);
  }
  if (splitter.Pending() > korvel::sim::FrameSplitter::kMaxParcel + size) std::abort();
  return 0;
}
