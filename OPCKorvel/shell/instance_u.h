// The single-instance check, one instance per user: an exclusive flock on the lock file
// "OPCServ_CHECKEXIST_flag" in $XDG_RUNTIME_DIR, or "OPCServ_CHECKEXIST_flag.<user id>" in /tmp
// when there is none (as for services). The first copy holds it for its whole run; a second
// copy fails at once. The kernel drops the lock when the holder ends, even after a crash, so
// a stale file never keeps the program out.
#pragma once

#include <filesystem>
#include <string>

namespace korvel {

inline constexpr const char* kInstanceLockName = "OPCServ_CHECKEXIST_flag";

std::filesystem::path InstanceLockFile();

class SingleInstance {
 public:
  enum class Result {
    kAcquired,        // this copy is the only one
    kAlreadyRunning,  // another copy holds the lock
    kError,           // the lock file could not be opened; see Error()
  };

  SingleInstance() = default;
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Never waits. On kAcquired the lock is held until Release() or destruction.
  Result Acquire(const std::filesystem::path& lockFile = InstanceLockFile());
  void Release();
  bool Held() const { return fd_ >= 0; }
  const std::string& Error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace korvel
