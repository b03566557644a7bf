// Whole-file reads and atomic replacement, so a crash or a full disk never leaves a
// half-written project or settings file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a temporary file "<name>.tmp<pid>" beside `path`, flushes it to disk and
// renames it over `path`. A symbolic link is followed: the file it names is replaced and the
// link stays. The new file keeps the old one's mode and, as far as the process may, its owner
// and group; a file this process may not write is not replaced. Temporary files that killed
// saves of the same name left behind are removed first. On failure the old file is untouched
// and `error` says why.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error);

// The file's bytes; empty optional when it cannot be read (`error` says why).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error);

}  // namespace platform
