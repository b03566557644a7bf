/*
 * Tests the users file: per user, one colon-separated line holding the name, the scheme, an
 * iteration count, a base64 salt and a base64 PBKDF2-SHA256 hash. UsersFile is filled by
 * SetPassword or by Parse and Load, queried with Check, and written with Save, which leaves the
 * file at mode 0600. The tests cover round trips, distinct salts, a line made by another tool,
 * damaged lines reported by line number and skipped, refused names, and a missing or too widely
 * readable file.
 */
#include "users_u.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "temp_dir.h"

namespace korvel {
namespace {

// A line another tool can write: PBKDF2-HMAC-SHA256 of a published test vector
// (P="passwordPASSWORDpassword", S="saltSALTsaltSALTsaltSALTsaltSALTsalt", c=4096).
const char* kVectorLine =
    "vector:pbkdf2-sha256:4096:c2FsdFNBTFRzYWx0U0FMVHNhbHRTQUxUc2FsdFNBTFRzYWx0:"
    "NIyJ28vTKy8y2BS4EW6EzysXNH68GAAYHE4qH7jdU+E=";

TEST(UsersFile, RoundTripKeepsEveryUserAndOnlyTheirPasswordsPass) {
  TempDir dir;
  UsersFile users;
  std::string error;
  ASSERT_TRUE(users.SetPassword("operator", "s3cret", &error)) << error;
  ASSERT_TRUE(users.SetPassword("Инженер", "пароль №1", &error)) << error;
  const auto file = UsersFilePath(dir.path());
  ASSERT_TRUE(users.Save(file, &error)) << error;

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Save leaves mode 0600, so only the owner can read the hashes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = platform::ReadWholeFile(file, &error).value_or("");
  // The plaintext password never appears in the file.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);

  UsersFile loaded;
  std::vector<std::string> problems;
  ASSERT_TRUE(loaded.Load(file, &problems, &error)) << error;
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(loaded.Users().size(), 2u);

  struct Case {
    const char* name;
    const char* password;
    bool accepted;
  };
  // Matching is exact: a trailing space, a case change, an empty or another user's password, a
  // name in other case, an unknown name and the empty name all fail.
  for (const Case& c : std::vector<Case>{{"operator", "s3cret", true},
                                         {"Инженер", "пароль №1", true},
                                         {"operator", "s3cret ", false},
                                         {"operator", "S3cret", false},
                                         {"operator", "", false},
                                         {"operator", "пароль №1", false},
                                         {"OPERATOR", "s3cret", false},
                                         {"nobody", "s3cret", false},
                                         {"", "", false}}) {
    EXPECT_EQ(loaded.Check(c.name, c.password), c.accepted) << c.name << " / " << c.password;
  }
}

TEST(UsersFile, SaltsDifferAndANewPasswordReplacesTheOld) {
  UsersFile users;
  std::string error;
  ASSERT_TRUE(users.SetPassword("a", "same", &error));
  ASSERT_TRUE(users.SetPassword("b", "same", &error));
  // Each SetPassword draws its own salt, so equal passwords give different hashes.
  EXPECT_NE(users.Users()[0].salt, users.Users()[1].salt);
  EXPECT_NE(users.Users()[0].hash, users.Users()[1].hash);
  // A new password for an existing name replaces that entry; the list stays at two.
  ASSERT_TRUE(users.SetPassword("a", "other", &error));
  EXPECT_EQ(users.Users().size(), 2u);
  EXPECT_FALSE(users.Check("a", "same"));
  EXPECT_TRUE(users.Check("a", "other"));
  EXPECT_TRUE(users.Remove("a"));
  // Remove reports whether the name was present; the second call finds nothing.
  EXPECT_FALSE(users.Remove("a"));
  EXPECT_FALSE(users.Check("a", "other"));
  EXPECT_TRUE(users.Check("b", "same"));
}

TEST(UsersFile, ALineWrittenByAnotherToolIsChecked) {
  UsersFile users;
  std::vector<std::string> problems;
  // Parse takes whole text with line breaks and collects problems instead of failing.
  users.Parse(std::string(kVectorLine) + "\n", &problems);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(users.Check("vector", "passwordPASSWORDpassword"));
  EXPECT_FALSE(users.Check("vector", "passwordPASSWORDpasswor"));
  // The stored count is the one used: the same line with another count matches nothing.
  std::string line = kVectorLine;
  // Only the count changes while salt and hash stay, so a match would mean the stored count was
  // ignored.
  line.replace(line.find("4096"), 4, "4097");
  users.Parse(line, &problems);
  EXPECT_FALSE(users.Check("vector", "passwordPASSWORDpassword"));
}

TEST(UsersFile, DamagedLinesAreReportedAndSkipped) {
  const std::string good = kVectorLine;
  const std::string salt = "c2FsdFNBTFRzYWx0U0FMVHNhbHRTQUxUc2FsdFNBTFRzYWx0";
  const std::string hash = "NIyJ28vTKy8y2BS4EW6EzysXNH68GAAYHE4qH7jdU+E=";
  const std::vector<std::string> damaged = {
      "justaname",
      ":pbkdf2-sha256:4096:" + salt + ":" + hash,
      "x:pbkdf2-sha1:4096:" + salt + ":" + hash,
      "x:pbkdf2-sha256:0:" + salt + ":" + hash,
      "x:pbkdf2-sha256:-5:" + salt + ":" + hash,
      "x:pbkdf2-sha256:4096x:" + salt + ":" + hash,
      "x:pbkdf2-sha256:99999999999:" + salt + ":" + hash,
      "x:pbkdf2-sha256:4096:c2FsdA==:" + hash,  // a salt too short to be one of ours
      "x:pbkdf2-sha256:4096:" + salt + ":AAAA",
      "x:pbkdf2-sha256:4096:" + salt + ":not*base64*at*all=",
      "x:pbkdf2-sha256:4096:" + salt + ":" + hash + ":extra",
      "x:pbkdf2-sha256:4096::" + hash,
      "vector:pbkdf2-sha256:4096:" + salt + ":" + hash,  // the same name again
      std::string("nul\0x:pbkdf2-sha256:4096:", 25) + salt + ":" + hash,
  };
  std::string text = "# comment\n\n" + good + "\r\n";
  // The entry with the NUL was built with an explicit length of 25, so the NUL stays inside the
  // text.
  for (const std::string& line : damaged) text += line + "\n";
  // The last line has no line break and must still be read.
  text += "tail:pbkdf2-sha256:4096:" + salt + ":" + hash;  // no final line break

  UsersFile users;
  std::vector<std::string> problems;
  users.Parse(text, &problems);
  // Only the good line and the tail survive; the repeated name vector is reported rather than
  // added.
  ASSERT_EQ(users.Users().size(), 2u);
  EXPECT_EQ(users.Users()[0].name, "vector");
  EXPECT_EQ(users.Users()[1].name, "tail");
  // Exactly one problem per damaged line, fourteen in all.
  ASSERT_EQ(problems.size(), damaged.size());
  EXPECT_EQ(problems.front().rfind("line 4: ", 0), 0u) << problems.front();
  EXPECT_TRUE(users.Check("tail", "passwordPASSWORDpassword"));
}

TEST(UsersFile, NamesThatCannotBeStoredAreRefused) {
  // Each of these names is refused with a reason, and the list stays empty after the refusal.
  for (const char* name : {"", "a:b", "tab\there", "line\nbreak", " lead", "trail "}) {
    UsersFile users;
    std::string error;
    EXPECT_FALSE(users.SetPassword(name, "pw", &error)) << name;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(users.Empty());
  }
  // An empty problem text means the name is acceptable; Cyrillic letters, a digit and an inner
  // space pass.
  EXPECT_EQ(UserNameProblem("Оператор 2"), "");
}

TEST(UsersFile, MissingFileIsNoUsersAndALooserFileIsNarrowed) {
  TempDir dir;
  const auto file = UsersFilePath(dir.path());
  UsersFile users;
  std::string error;
  // A missing file loads successfully as no users.
  ASSERT_TRUE(users.Load(file, nullptr, &error)) << error;
  EXPECT_TRUE(users.Empty());
  ASSERT_TRUE(platform::WriteFileAtomically(file, kVectorLine, &error));
  // The file is loosened to 0644 first; the next save must narrow it back to 0600 and keep the
  // user already there.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(users.Load(file, nullptr, &error));
  ASSERT_TRUE(users.SetPassword("new", "pw", &error));
  ASSERT_TRUE(users.Save(file, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  UsersFile again;
  ASSERT_TRUE(again.Load(file, nullptr, &error));
  EXPECT_TRUE(again.Check("vector", "passwordPASSWORDpassword"));
  EXPECT_TRUE(again.Check("new", "pw"));
}

}  // namespace
}  // namespace korvel
