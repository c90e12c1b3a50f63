#include "grptool/text/path_text.h"

namespace grptool {

// The file system takes the bytes as they are.
std::filesystem::path pathOf(std::string_view text) { return std::filesystem::path(text); }

std::string textOf(const std::filesystem::path& path) { return path.string(); }

}  // namespace grptool
