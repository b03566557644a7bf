// Cuts the bytes a line delivers into requests. One line may carry text parcels (optional
// byte 255, ':' or '>', text, CR) and register frames (8 bytes: address, function 3 or 4,
// register, 0, count, CRC) in any order. Both are told apart by content, not by timing:
// - a register frame has function 3 or 4 in its second byte and 0 in its fifth, and only a
//   matching CRC makes it one; text parcels never hold those control bytes;
// - a text parcel runs from its last ':' or '>' to the CR, so garbage and broken parcels
//   before it are skipped as an instrument's receiver resynchronises on the start character;
//   a broken parcel whose "CR" starts a register frame (address 13) gives way to the frame.
// Bytes that fit neither are dropped one at a time until a request starts.
//
// Owned by one line's answering thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvel::sim {

enum class FrameKind {
  kText,         // from ':' or '>' up to and including the CR
  kRegister,     // 8 bytes with a good CRC
  kBadRegister,  // 8 bytes shaped like a register request, arrived alone, CRC wrong
};

struct Frame {
  FrameKind kind = FrameKind::kText;
  std::string bytes;
};

class FrameSplitter {
 public:
  static constexpr size_t kRegisterFrameSize = 8;
  static constexpr size_t kMaxParcel = 512;  // longer "parcels" without CR are noise

  void Feed(const uint8_t* data, size_t length);
  // Takes the next complete request out of the bytes fed so far.
  bool Next(Frame* frame);
  size_t Pending() const { return buffer_.size(); }

 private:
  enum class Step { kFrame, kWait, kRetry };
  bool RegisterShaped(size_t at) const;
  bool RegisterCrcOk(size_t at) const;
  Step TakeRegister(Frame* frame);
  Step TakeText(Frame* frame);
  void Drop(size_t count) { buffer_.erase(0, count); }

  std::string buffer_;
};

}  // namespace korvel::sim
