// File permissions as an ordinary user meets them. Root reads and writes any file whatever its
// mode, so when the tests run as root the body runs in a child process that has become the
// user "nobody"; otherwise it runs here as it is.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

inline constexpr uid_t kNobody = 65534;

// The user the body runs as.
inline uid_t UnprivilegedUid() { return ::geteuid() == 0 ? kNobody : ::geteuid(); }

// Hands `path` to that user (a folder it must write in, a file that must be its own).
inline void GiveToUnprivilegedUser(const std::filesystem::path& path) {
  if (::geteuid() == 0) (void)::chown(path.c_str(), kNobody, kNobody);
}

// The body's result; -1 when the child could not become that user or did not end normally.
// The body must not use the test framework's assertions when it may run in a child.
inline int RunUnprivileged(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    ::_exit(body() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}
