// A serial line device: termios on a device file, opened exclusively, with single-byte reads
// bounded by a millisecond time-out. Stands in for the Windows communications functions, so
// its operations fail in the same places theirs do.
//
// One thread at a time per object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class SerialOpenError { kNone, kNoSuchDevice, kAccessDenied, kOther };

// Parity codes as the Windows device control block has them.
enum SerialParity : uint8_t { kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4 };

struct LineSettings {
  uint32_t baudRate = 9600;
  uint8_t dataBits = 8;
  uint8_t parity = kParityNone;
  uint8_t stopBits = 1;  // 1 or 2
};

// Read time-outs in ms, as the Windows serial time-outs. With one-byte reads only the total
// constant bounds a read; the interval is kept for what the caller asked.
struct SerialTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalConstant = 0;
};

enum class ReadStatus { kByte, kTimeout, kError };

class SerialDevice {
 public:
  SerialDevice() = default;
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  SerialOpenError Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // False when not open or the close failed (the device then stays open).
  bool Close();

  bool GetLineSettings(LineSettings* settings) const;
  bool SetLineSettings(const LineSettings& settings);
  bool GetTimeouts(SerialTimeouts* timeouts) const;
  bool SetTimeouts(const SerialTimeouts& timeouts);

  bool ClearBreak();
  bool PurgeOutput();
  bool PurgeInput();
  // Throws away what the receive queue holds, then whatever arrives until the line has been
  // quiet for `quiet` (0: only what is there now). Returns the bytes thrown away.
  size_t DiscardInput(std::chrono::milliseconds quiet);
  // Bytes thrown away by DiscardInput since the object was made: the port's count of stale
  // answers and noise that no request took.
  uint64_t DiscardedBytes() const { return discardedBytes_; }

  // Waits at most the read total constant for one byte. A device that vanished (adapter
  // pulled, pseudo-terminal closed) is kError at once.
  ReadStatus ReadByte(uint8_t* byte);
  // Bytes written by one write call, or -1 when the call failed.
  ssize_t Write(const uint8_t* data, size_t length);

 private:
  ReadStatus FillBuffer();

  int fd_ = -1;
  SerialTimeouts timeouts_;
  // Bytes already taken from the kernel but not yet handed out: part of the receive queue.
  std::vector<uint8_t> buffer_;
  size_t bufferPos_ = 0, bufferEnd_ = 0;  // the bytes not yet handed out: [pos, end)
  uint32_t baudRate_ = 9600;
  uint64_t discardedBytes_ = 0;
};

// Pseudo-terminal pair for simulators and tests: the master end is the instrument side,
// the slave path is what a port map points a COM name at.
struct PtyPair {
  int master = -1;
  int slave = -1;  // kept open so that the master never sees a hang-up between openers
  std::string slavePath;
};
bool OpenPtyPair(PtyPair* pair, std::string* error);
void ClosePtyPair(PtyPair* pair);

}  // namespace platform
