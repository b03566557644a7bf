#include "instance_u.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvel {

std::filesystem::path InstanceLockFile() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && std::filesystem::path(runtime).is_absolute()) {
    return std::filesystem::path(runtime) / kInstanceLockName;
  }
  // /tmp is shared by every user: a file of one user's would keep the others out.
  return std::filesystem::path("/tmp") /
         (std::string(kInstanceLockName) + "." + std::to_string(::geteuid()));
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
  // A file someone else made under our name could be held by them to keep us out.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    ::close(fd);
    error_ = "lock file " + lockFile.string() + " belongs to another user";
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
