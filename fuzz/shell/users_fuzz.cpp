// The users file as a hand edit or a damaged disk may leave it: whatever it holds, the users
// kept are well formed, and writing them and reading them back gives them unchanged, with no
// line reported damaged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "users_u.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  korvel::UsersFile users;
  std::vector<std::string> problems;
  users.Parse(std::string(reinterpret_cast<const char*>(data), size), &problems);
  for (const korvel::UserRecord& u : users.Users()) {
    if (!korvel::UserNameProblem(u.name).empty() || u.iterations == 0 ||
        u.salt.size() < korvel::kUsersSaltBytes || u.hash.size() != korvel::kUsersHashBytes)
      std::abort();
  }
  korvel::UsersFile again;
  std::vector<std::string> none;
  again.Parse(users.Serialize(), &none);
  if (!none.empty() || again.Users().size() != users.Users().size()) std::abort();
  for (size_t i = 0; i < users.Users().size(); ++i) {
    const korvel::UserRecord& a = users.Users()[i];
    const korvel::UserRecord& b = again.Users()[i];
    if (a.name != b.name || a.iterations != b.iterations || a.salt != b.salt || a.hash != b.hash) std::abort();
  }
  return 0;
}
