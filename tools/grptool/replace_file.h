// A file replaced only once its new contents are complete: written beside
// the target under a temporary name and renamed over it, so that the target
// is at any moment either the old file or the new one (POSIX).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace grptool {

// Writes `bytes` to a new file `.NAME.grptool-XXXXXX` in the folder of
// `target` (created with O_CREAT | O_EXCL, mode 0666 less the umask), flushes
// it to the disk, checks its size, closes it and renames it to `target`. On
// any failure the temporary file is removed and `error` says what failed.
// While it exists, SIGINT, SIGTERM and SIGHUP remove it before the program
// ends.
[[nodiscard]] bool replaceFile(const std::filesystem::path& target,
                               std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace grptool
