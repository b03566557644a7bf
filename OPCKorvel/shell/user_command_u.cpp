#include "user_command_u.h"

#include <termios.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "users_u.h"

namespace korvel {
namespace {

// One line without its line break; empty optional at the end of input before any character.
std::optional<std::string> ReadLine(std::FILE* in) {
  std::string line;
  int c = 0;
  while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Echo off while the password is typed, restored whatever happens.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    active_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (active_) ::tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Echo goes off before the prompt: what is typed once the prompt shows is never echoed nor
// flushed away.
std::optional<std::string> Ask(std::FILE* in, std::FILE* err, const char* prompt) {
  NoEcho quiet(::fileno(in));
  std::fputs(prompt, err);
  std::fflush(err);
  return ReadLine(in);
}

// The new password, or empty optional with the reason told on `err`.
std::optional<std::string> ReadNewPassword(const std::string& user, std::FILE* in, std::FILE* err) {
  std::optional<std::string> password;
  if (::isatty(::fileno(in))) {
    password = Ask(in, err, ("Password for " + user + ": ").c_str());
    const std::optional<std::string> again = Ask(in, err, "Password again: ");
    if (password && again && *password != *again) {
      std::fputs("The passwords differ; nothing changed\n", err);
      return std::nullopt;
    }
  } else {
    password = ReadLine(in);
  }
  if (!password || password->empty()) {
    std::fputs("No password given; nothing changed\n", err);
    return std::nullopt;
  }
  return password;
}

int Fail(std::FILE* err, const std::string& text) {
  std::fprintf(err, "%s\n", text.c_str());
  return 1;
}

}  // namespace

int RunUserCommand(const CommandLine& line, const std::filesystem::path& programFolder, std::FILE* in,
                   std::FILE* out, std::FILE* err) {
  const std::filesystem::path file = UsersFilePath(programFolder);
  const std::string& name = line.userName;
  UsersFile users;
  std::vector<std::string> problems;
  std::string error;
  if (!users.Load(file, &problems, &error)) return Fail(err, "Users file not read: " + error);
  // Writing the file back would drop what could not be read: the operator mends it first.
  if (!problems.empty()) {
    std::string text = "Users file " + file.string() + " has damaged lines; mend or remove them first:";
    for (const std::string& p : problems) text += "\n  " + p;
    return Fail(err, text);
  }
  if (line.userAction == CommandLine::UserAction::kRemove) {
    if (!users.Remove(name)) return Fail(err, "No user \"" + name + "\" in " + file.string());
  } else {
    if (std::string why = UserNameProblem(name); !why.empty()) return Fail(err, "User not added: " + why);
    const std::optional<std::string> password = ReadNewPassword(name, in, err);
    if (!password) return 1;
    if (!users.SetPassword(name, *password, &error)) return Fail(err, "User not added: " + error);
  }
  if (!users.Save(file, &error)) return Fail(err, "Users file not written: " + error);
  const bool removed = line.userAction == CommandLine::UserAction::kRemove;
  std::fprintf(out, "User \"%s\" %s in %s; a running program takes it up at its next start\n", name.c_str(),
               removed ? "removed" : "saved", file.string().c_str());
  return 0;
}

}  // namespace korvel
