// The users file "users" of the program folder: who may sign in to the OPC server, each with a
// salted, slow hash of the password (PBKDF2-HMAC-SHA256), never the password itself. One line
// per user: name:pbkdf2-sha256:<iterations>:<salt base64>:<hash base64>.
//
// Threads: a UsersFile is plain data. The command line changes it on the main thread; the OPC
// server checks passwords on its I/O thread against a copy that nobody changes afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel {

inline constexpr const char* kUsersFileName = "users";
inline constexpr const char* kUsersHashScheme = "pbkdf2-sha256";

// Enough to make each guess cost tens of milliseconds, little enough for a session's sign-in.
inline constexpr uint32_t kUsersIterations = 210000;
inline constexpr size_t kUsersSaltBytes = 16;
inline constexpr size_t kUsersHashBytes = 32;

struct UserRecord {
  std::string name;
  uint32_t iterations = kUsersIterations;
  std::string salt;  // bytes
  std::string hash;  // bytes
};

// Empty when `name` may be a user name, else why not (for the operator, in words).
std::string UserNameProblem(const std::string& name);

class UsersFile {
 public:
  // Reads the file; a missing file is no users. Damaged lines are skipped, each with one line
  // in `problems` ("line N: why"). False (with `error`) only when the file exists but cannot be
  // read; the list is then empty.
  bool Load(const std::filesystem::path& file, std::vector<std::string>* problems, std::string* error);
  // Replaces the file atomically, readable by its owner alone.
  bool Save(const std::filesystem::path& file, std::string* error) const;

  // The lines of the file as Save writes them.
  std::string Serialize() const;
  // Fills the list from the file's text (as Load does).
  void Parse(const std::string& text, std::vector<std::string>* problems);

  bool Empty() const { return users_.empty(); }
  bool Contains(const std::string& name) const;
  const std::vector<UserRecord>& Users() const { return users_; }

  // Adds the user or gives an existing one a new password, with a fresh salt. False when the
  // name is not allowed or no random salt could be had (`error` says which).
  bool SetPassword(const std::string& name, const std::string& password, std::string* error);
  bool Remove(const std::string& name);
  // Whether `password` is the user's. Takes as long for an unknown name as for a known one.
  bool Check(const std::string& name, const std::string& password) const;

 private:
  std::vector<UserRecord> users_;  // in the order they were added
};

// The users file of a program folder.
std::filesystem::path UsersFilePath(const std::filesystem::path& programFolder);

}  // namespace korvel
