#include "instance_u.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace korvel {

std::filesystem::path InstanceLockFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path folder =
      runtime && std::filesystem::path(runtime).is_absolute() ? runtime : "/tmp";
  return folder / kInstanceLockName;
}

SingleInstance::~SingleInstance() { Release(); }

SingleInstance::Result SingleInstance::Acquire(const std::filesystem::path& lockFile) {
  Release();
  error_.clear();
  // O_NOFOLLOW: in a shared /tmp the name must not lead somewhere else.
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error_ = "cannot open " + lockFile.string() + ": " + std::strerror(errno);
    return Result::kError;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::kAlreadyRunning;
    error_ = "cannot lock " + lockFile.string() + ": " + std::strerror(err);
    return Result::kError;
  }
  fd_ = fd;
  return Result::kAcquired;
}

void SingleInstance::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace korvel
