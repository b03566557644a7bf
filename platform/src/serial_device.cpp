#include "platform/serial_device.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "serial_line_settings.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

SerialOpenError ClassifyOpenError(int error) {
  switch (error) {
    // EIO: a /dev/ttyS node with no UART behind it.
    case ENOENT: case ENXIO: case ENODEV: case EIO: return SerialOpenError::kNoSuchDevice;
    case EACCES: case EPERM: case EBUSY: case EWOULDBLOCK: return SerialOpenError::kAccessDenied;
    default: return SerialOpenError::kOther;
  }
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

constexpr size_t kReadChunk = 4096;

}  // namespace

SerialDevice::~SerialDevice() { Close(); }

SerialOpenError SerialDevice::Open(const std::string& path) {
  if (IsOpen()) return SerialOpenError::kAccessDenied;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ClassifyOpenError(errno);
  // Root ignores TIOCEXCL, so the lock is what keeps a second opener out.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    return ClassifyOpenError(error == EWOULDBLOCK ? EBUSY : error);
  }
  (void)::ioctl(fd, TIOCEXCL);
  fd_ = fd;
  bufferPos_ = bufferEnd_ = 0;
  return SerialOpenError::kNone;
}

bool SerialDevice::Close() {
  if (fd_ < 0) return false;
  (void)::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // the descriptor is gone whatever close() reports
  fd_ = -1;
  bufferPos_ = bufferEnd_ = 0;
  return true;
}

bool SerialDevice::GetLineSettings(LineSettings* settings) const {
  return fd_ >= 0 && detail::ReadLineSettings(fd_, settings);
}

bool SerialDevice::SetLineSettings(const LineSettings& settings) {
  if (fd_ < 0 || !detail::WriteLineSettings(fd_, settings)) return false;
  baudRate_ = settings.baudRate;
  return true;
}

bool SerialDevice::GetTimeouts(SerialTimeouts* timeouts) const {
  LineSettings probe;
  if (!GetLineSettings(&probe)) return false;  // the device must still answer
  *timeouts = timeouts_;
  return true;
}

// Time-outs are ours, not the driver's: nothing to write, so only a closed device fails.
bool SerialDevice::SetTimeouts(const SerialTimeouts& timeouts) {
  if (fd_ < 0) return false;
  timeouts_ = timeouts;
  return true;
}

bool SerialDevice::ClearBreak() { return fd_ >= 0 && ::ioctl(fd_, TIOCCBRK) == 0; }

bool SerialDevice::PurgeOutput() { return fd_ >= 0 && ::ioctl(fd_, TCFLSH, 1 /*TCOFLUSH*/) == 0; }

bool SerialDevice::PurgeInput() {
  if (fd_ < 0 || ::ioctl(fd_, TCFLSH, 0 /*TCIFLUSH*/) != 0) return false;
  bufferPos_ = bufferEnd_ = 0;
  return true;
}

size_t SerialDevice::DiscardInput(std::chrono::milliseconds quiet) {
  if (fd_ < 0) return 0;
  size_t discarded = bufferEnd_ - bufferPos_;
  bufferPos_ = bufferEnd_ = 0;
  auto quietUntil = Clock::now() + quiet;
  uint8_t chunk[kReadChunk];
  // Bounded, so that a line that babbles for ever cannot hold the caller for ever.
  while (discarded < 16 * kReadChunk) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);  // the descriptor does not block
    if (n > 0) {
      discarded += static_cast<size_t>(n);
      quietUntil = Clock::now() + quiet;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) break;  // the device has gone: the next read says so
    const int wait = RemainingMs(quietUntil);
    if (wait <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) break;
  }
  discardedBytes_ += discarded;
  return discarded;
}

ReadStatus SerialDevice::FillBuffer() {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeouts_.readTotalConstant);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kError;
    }
    if (ready == 0) return ReadStatus::kTimeout;
    if (!(p.revents & POLLIN)) return ReadStatus::kError;  // hang-up or error, nothing to read
    buffer_.resize(kReadChunk);  // once: later reads fill only what they read
    const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
    bufferPos_ = 0;
    bufferEnd_ = n > 0 ? static_cast<size_t>(n) : 0;
    if (n > 0) return ReadStatus::kByte;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return ReadStatus::kError;  // end of file or a failed read: the device has gone
  }
}

ReadStatus SerialDevice::ReadByte(uint8_t* byte) {
  if (fd_ < 0) return ReadStatus::kError;
  if (bufferPos_ >= bufferEnd_) {
    const ReadStatus status = FillBuffer();
    if (status != ReadStatus::kByte) return status;
  }
  *byte = buffer_[bufferPos_++];
  return ReadStatus::kByte;
}

ssize_t SerialDevice::Write(const uint8_t* data, size_t length) {
  if (fd_ < 0) return -1;
  // A blocking write: wait for room until the bytes could have left the line twice over.
  const auto lineTime = std::chrono::milliseconds(length * 10 * 1000 / (baudRate_ ? baudRate_ : 9600));
  const auto deadline = Clock::now() + std::chrono::seconds(1) + 2 * lineTime;
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(fd_, data + done, length - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return done > 0 ? static_cast<ssize_t>(done) : -1;
    pollfd p{fd_, POLLOUT, 0};
    const int ready = ::poll(&p, 1, RemainingMs(deadline));
    if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace platform
