// Whole-file reads and atomic replacement, so a crash or a full disk never leaves a
// half-written project or settings file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and renames it over
// `path`. On failure the old file is untouched and `error` says why.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                         std::string* error);

// The file's bytes; empty optional when it cannot be read (`error` says why).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, std::string* error);

}  // namespace platform
