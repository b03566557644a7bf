#include "frame_splitter.h"

#include "checksums.h"
#include "text_request.h"

namespace korvel::sim {
namespace {

bool IsParcelStart(char c) { return c == ':' || c == '>'; }
bool IsRegisterFunction(char c) { return c == 3 || c == 4; }

}  // namespace

void FrameSplitter::Feed(const uint8_t* data, size_t length) {
  buffer_.append(reinterpret_cast<const char*>(data), length);
}

// True while the bytes from `at` on may still be the beginning of a register request.
bool FrameSplitter::RegisterShaped(size_t at) const {
  const size_t have = buffer_.size() - at;
  if (have < 2) return !IsParcelStart(buffer_[at]);
  if (!IsRegisterFunction(buffer_[at + 1])) return false;
  return have < 5 || buffer_[at + 4] == 0;
}

bool FrameSplitter::RegisterCrcOk(size_t at) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(buffer_.data()) + at;
  const uint16_t crc = Crc16(bytes, 6);
  return bytes[6] == (crc & 0xFF) && bytes[7] == (crc >> 8);
}

FrameSplitter::Step FrameSplitter::TakeRegister(Frame* frame) {
  if (buffer_.size() < kRegisterFrameSize) return Step::kWait;
  const bool crcOk = RegisterCrcOk(0);
  // A frame with a bad CRC counts as a request only when nothing followed it: otherwise it
  // is more likely noise in front of the real frame, which the next byte may start.
  if (crcOk || buffer_.size() == kRegisterFrameSize) {
    frame->kind = crcOk ? FrameKind::kRegister : FrameKind::kBadRegister;
    frame->bytes = buffer_.substr(0, kRegisterFrameSize);
    Drop(kRegisterFrameSize);
    return Step::kFrame;
  }
  Drop(1);
  return Step::kRetry;
}

FrameSplitter::Step FrameSplitter::TakeText(Frame* frame) {
  size_t start = 0;
  for (size_t i = 1; i < buffer_.size(); ++i) {
    const char c = buffer_[i];
    if (c == '\r') {
      // A broken parcel may run into a register frame for address 13 (CR): the frame wins.
      const bool parcelOk =
          ParseTextRequest(std::string_view(buffer_).substr(start, i + 1 - start)).checksumOk;
      if (!parcelOk && buffer_.size() - i >= 2 && RegisterShaped(i)) {
        if (buffer_.size() - i < kRegisterFrameSize) return Step::kWait;
        if (RegisterCrcOk(i)) {
          Drop(i);
          return Step::kRetry;
        }
      }
      frame->kind = FrameKind::kText;
      frame->bytes = buffer_.substr(start, i + 1 - start);
      Drop(i + 1);
      return Step::kFrame;
    }
    if (IsParcelStart(c)) {
      start = i;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // No parcel holds control bytes: a register frame began one byte earlier.
      Drop(i - 1 > 0 ? i - 1 : 1);
      return Step::kRetry;
    }
  }
  if (buffer_.size() > kMaxParcel) Drop(start > 0 ? start : buffer_.size());
  return Step::kWait;
}

bool FrameSplitter::Next(Frame* frame) {
  while (!buffer_.empty()) {
    Step step;
    if (RegisterShaped(0)) {
      step = TakeRegister(frame);
    } else if (IsParcelStart(buffer_[0])) {
      step = TakeText(frame);
    } else {
      Drop(1);
      step = Step::kRetry;
    }
    if (step == Step::kFrame) return true;
    if (step == Step::kWait) return false;
  }
  return false;
}

}  // namespace korvel::sim
