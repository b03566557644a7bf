// --add-user and --remove-user: the users file changed from the command line, without starting
// the server (a running program reads the file at its next start).
#pragma once

#include <cstdio>
#include <filesystem>

#include "cmdline_u.h"

namespace korvel {

// Runs the line's user action on the users file of `programFolder`. The password comes from
// `in`: asked twice without echo when it is a terminal, else its first line. Messages go to
// `out` (success) and `err`. The exit code: 0 done, 1 not done (the message says why).
int RunUserCommand(const CommandLine& line, const std::filesystem::path& programFolder, std::FILE* in,
                   std::FILE* out, std::FILE* err);

}  // namespace korvel
