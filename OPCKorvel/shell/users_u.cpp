/*
 * Keeps users with salted PBKDF2-HMAC-SHA256 password hashes, one line each in the form
 * name:scheme:iterations:salt:hash, with salt and hash in Base64. UsersFile holds the records in
 * file order. Load reads the text, and Parse checks every line, reporting damaged or repeated ones
 * without failing. SetPassword and Remove change the list in memory. Save makes the file
 * owner-only and then writes Serialize's text atomically. Check derives the hash again and
 * compares it in constant time.
 */
#include "users_u.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/atomic_file.h"

namespace korvel {
namespace {

// Beyond this a line is taken for damage, not for a slower hash: a check must stay quick.
constexpr uint32_t kMaxIterations = 10000000;

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters for each started group of 3 bytes, plus a terminating NUL,
  // hence the +1; resizing to its count drops the NUL. Example: 5 bytes give a 9-byte buffer and n
  // = 8.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> FromBase64(std::string_view text) {
  // The decoder works on whole 4-character groups only, so any other length is refused before
  // decoding.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // The decoder counts the padding as zero bytes.
  size_t pad = 0;
  if (text.back() == '=') ++pad;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++pad;
  // Example: 8 characters ending in a single "=" decode to n = 6, so 5 bytes are kept.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Derive(const std::string& password, const std::string& salt, uint32_t iterations) {
  std::string out(kUsersHashBytes, '\0');
  const int ok = PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                                   reinterpret_cast<const unsigned char*>(salt.data()),
                                   static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                                   static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data()));
  // A failed derivation returns empty, which SetPassword treats as an error. In Check it can never
  // match a stored hash of kUsersHashBytes.
  return ok == 1 ? out : std::string();
}

// Always at least one field. "a::b" gives a, empty, b, and a trailing colon gives an empty last
// field, so the field count is exact.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const size_t colon = line.find(':');
    fields.push_back(line.substr(0, colon));
    if (colon == std::string_view::npos) return fields;
    line.remove_prefix(colon + 1);
  }
}

// The record of one line, or why the line is damaged.
std::string ParseLine(std::string_view line, UserRecord& record) {
  const std::vector<std::string_view> f = SplitFields(line);
  // Exactly five fields are required, so any extra colon on the line makes it damaged.
  if (f.size() != 5) return "expected name:" + std::string(kUsersHashScheme) + ":iterations:salt:hash";
  record.name = std::string(f[0]);
  if (std::string why = UserNameProblem(record.name); !why.empty()) return why;
  if (f[1] != kUsersHashScheme) return "unknown hash scheme \"" + std::string(f[1]) + "\"";
  // from_chars must consume the whole field, so "10x", "-1", "+5" and an empty field all fail. The
  // upper cap also keeps the count within the int that Derive passes on.
  const auto [p, ec] = std::from_chars(f[2].data(), f[2].data() + f[2].size(), record.iterations);
  if (ec != std::errc{} || p != f[2].data() + f[2].size() || record.iterations == 0 ||
      record.iterations > kMaxIterations)
    return "bad iteration count";
  const std::optional<std::string> salt = FromBase64(f[3]);
  // A salt longer than kUsersSaltBytes is accepted and a shorter one is not. The hash must have
  // exactly the derived length.
  if (!salt || salt->size() < kUsersSaltBytes) return "bad salt";
  const std::optional<std::string> hash = FromBase64(f[4]);
  if (!hash || hash->size() != kUsersHashBytes) return "bad hash";
  // Salt and hash are set only after every check, but name and iterations may already be in
  // `record` for a damaged line.
  record.salt = *salt;
  record.hash = *hash;
  return {};
}

// The file made, or narrowed, to its owner alone before the replacement takes over its mode:
// hashes never sit in a file that others may read, not even for a moment.
bool PrepareOwnerOnly(const std::filesystem::path& file, std::string* error) {
  // O_CREAT with 0600 makes a new file owner-only from its creation. O_NOFOLLOW refuses a symbolic
  // link at the path itself with ELOOP.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return true;  // a link: the replacement follows it, its target keeps its mode
    if (error) *error = "cannot create " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  // fchmod narrows an existing file, whatever mode it had; the open's 0600 applies only to a file
  // it creates.
  const bool ok = ::fchmod(fd, 0600) == 0;
  ::close(fd);
  if (!ok && error) *error = "cannot restrict " + file.string() + ": " + std::strerror(errno);
  return ok;
}

}  // namespace

std::string UserNameProblem(const std::string& name) {
  if (name.empty()) return "the user name is empty";
  if (name.size() > 256) return "the user name is longer than 256 bytes";
  // Each rule keeps a name storable. A colon would split its field, a control character such as a
  // line break would split its line, and leading or trailing spaces would not show in the file.
  for (unsigned char c : name) {
    if (c == ':') return "the user name contains \":\"";
    if (c < 0x20 || c == 0x7F) return "the user name contains a control character";
  }
  if (name.front() == ' ' || name.back() == ' ') return "the user name begins or ends with a space";
  return {};
}

std::filesystem::path UsersFilePath(const std::filesystem::path& programFolder) {
  return programFolder / kUsersFileName;
}

void UsersFile::Parse(const std::string& text, std::vector<std::string>* problems) {
  users_.clear();
  // Every line is counted, blank and comment lines too, so the numbers in `problems` match those
  // in an editor.
  size_t lineNo = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++lineNo;
    // A line ending in "\r\n" loses its "\r" before parsing.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    UserRecord record;
    std::string why = ParseLine(line, record);
    // The first record of a name wins; later ones are reported as repeats and dropped.
    if (why.empty() && Contains(record.name)) why = "user \"" + record.name + "\" again";
    if (!why.empty()) {
      if (problems) problems->push_back("line " + std::to_string(lineNo) + ": " + why);
      continue;
    }
    users_.push_back(std::move(record));
  }
}

std::string UsersFile::Serialize() const {
  std::string out;
  for (const UserRecord& u : users_) {
    out += u.name + ":" + kUsersHashScheme + ":" + std::to_string(u.iterations) + ":" + Base64(u.salt) + ":" +
           Base64(u.hash) + "\n";
  }
  return out;
}

bool UsersFile::Load(const std::filesystem::path& file, std::vector<std::string>* problems, std::string* error) {
  users_.clear();
  std::error_code ec;
  // A file that does not exist is an empty user list. If the existence check itself fails, the
  // read below reports the reason.
  if (!std::filesystem::exists(file, ec) && !ec) return true;
  const std::optional<std::string> text = platform::ReadWholeFile(file, error);
  if (!text) return false;
  // Damaged lines only go to `problems`, and Load still succeeds with the good ones. Saving such a
  // list would drop those lines, which is why RunUserCommand refuses to go on while `problems` is
  // not empty.
  Parse(*text, problems);
  return true;
}

bool UsersFile::Save(const std::filesystem::path& file, std::string* error) const {
  // Owner-only first; if that fails, nothing is written.
  return PrepareOwnerOnly(file, error) && platform::WriteFileAtomically(file, Serialize(), error);
}

bool UsersFile::Contains(const std::string& name) const {
  return std::any_of(users_.begin(), users_.end(), [&](const UserRecord& u) { return u.name == name; });
}

bool UsersFile::SetPassword(const std::string& name, const std::string& password, std::string* error) {
  if (std::string why = UserNameProblem(name); !why.empty()) {
    if (error) *error = why;
    return false;
  }
  UserRecord record;
  record.name = name;
  record.salt.resize(kUsersSaltBytes);
  // A fresh random salt on every call, so setting the same password again gives a different line.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(record.salt.data()), static_cast<int>(record.salt.size())) != 1) {
    if (error) *error = "no random salt could be had";
    return false;
  }
  // record.iterations is the UserRecord default, not the count of any earlier record of this name.
  record.hash = Derive(password, record.salt, record.iterations);
  if (record.hash.empty()) {
    if (error) *error = "the password hash could not be computed";
    return false;
  }
  auto it = std::find_if(users_.begin(), users_.end(), [&](const UserRecord& u) { return u.name == name; });
  // Replaced in place, so the order of the file stays; a new name is appended at the end.
  if (it != users_.end()) *it = std::move(record);
  else users_.push_back(std::move(record));
  return true;
}

bool UsersFile::Remove(const std::string& name) {
  const auto it = std::find_if(users_.begin(), users_.end(), [&](const UserRecord& u) { return u.name == name; });
  if (it == users_.end()) return false;
  users_.erase(it);
  return true;
}

bool UsersFile::Check(const std::string& name, const std::string& password) const {
  const auto it = std::find_if(users_.begin(), users_.end(), [&](const UserRecord& u) { return u.name == name; });
  // An unknown name costs a hash too, so that the time of an answer does not tell which names exist.
  static const UserRecord unknown{"", kUsersIterations, std::string(kUsersSaltBytes, '\0'),
                                  std::string(kUsersHashBytes, '\0')};
  // An unknown name uses a fixed record at kUsersIterations, so it costs a full derivation like a
  // known one.
  const UserRecord& u = it != users_.end() ? *it : unknown;
  const std::string hash = Derive(password, u.salt, u.iterations);
  // CRYPTO_memcmp takes the same time wherever the bytes differ. A failed derivation gives an
  // empty hash, and so a size mismatch.
  const bool same = hash.size() == u.hash.size() && CRYPTO_memcmp(hash.data(), u.hash.data(), hash.size()) == 0;
  // The fixed record for unknown names can never pass, whatever the comparison says, because `it`
  // must point at a real user.
  return same && it != users_.end();
}

}  // namespace korvel
