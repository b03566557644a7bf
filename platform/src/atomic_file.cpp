#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {
namespace {

// Deeper chains of links than this are a loop (the kernel's own limit).
constexpr int kMaxLinkDepth = 40;
constexpr std::string_view kTempMark = ".tmp";

std::string Describe(const char* what, const std::filesystem::path& path, int err = errno) {
  return std::string(what) + " \"" + path.string() + "\": " + std::strerror(err);
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncDirectory(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The file a path finally names: an operator's link (say Korvel.ini -> /etc/korvel/Korvel.ini)
// must keep pointing there after a save, so the file behind it is the one replaced.
std::optional<std::filesystem::path> FinalTarget(const std::filesystem::path& path,
                                                 std::string* error) {
  std::filesystem::path p = path;
  for (int depth = 0; depth < kMaxLinkDepth; ++depth) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(p, ec)) return p;
    const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) {
      if (error) *error = Describe("cannot read the link", p, ec.value());
      return std::nullopt;
    }
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  if (error) *error = Describe("cannot follow", path, ELOOP);
  return std::nullopt;
}

// "<name>.tmp<pid>" of a save that was killed before its rename; saves of a live process are
// left alone.
void RemoveStaleTemporaries(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + std::string(kTempMark);
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || pid <= 0) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlink(entry.path().c_str());
  }
}

// O_EXCL and O_NOFOLLOW: a name planted beside the file cannot redirect the write.
int CreateTemporary(const std::filesystem::path& temp) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(temp.c_str(), kFlags, 0644);
  if (fd < 0 && errno == EEXIST && ::unlink(temp.c_str()) == 0) {
    fd = ::open(temp.c_str(), kFlags, 0644);
  }
  return fd;
}

// The replacement takes the old file's owner (as far as this process may give it) and mode.
void TakeOverAttributes(int fd, const struct stat& old) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  ::fchmod(fd, old.st_mode & 07777);
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error) {
  const std::optional<std::filesystem::path> target = FinalTarget(path, error);
  if (!target) return false;
  struct stat old {};
  const bool exists = ::stat(target->c_str(), &old) == 0;
  // A rename would replace a file this process may not write; keep it as a direct write would.
  if (exists && ::access(target->c_str(), W_OK) != 0) {
    if (error) *error = Describe("cannot write", *target);
    return false;
  }
  RemoveStaleTemporaries(*target);
  std::filesystem::path temp = *target;
  temp += std::string(kTempMark) + std::to_string(::getpid());
  const int fd = CreateTemporary(temp);
  if (fd < 0) {
    if (error) *error = Describe("cannot create", temp);
    return false;
  }
  if (exists) TakeOverAttributes(fd, old);
  const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
  const std::string writeError = written ? "" : Describe("cannot write", temp);
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    if (error) *error = written ? Describe("cannot close", temp) : writeError;
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), target->c_str()) != 0) {
    if (error) *error = Describe("cannot replace", *target);
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(target->parent_path());
  return true;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = Describe("cannot open", path);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = Describe("cannot read", path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace platform
