// Paths between the program's UTF-8 text and the file system's own form:
// on Linux the same bytes, on Windows UTF-16 (path_text_win.cpp). Every
// std::filesystem::path made from a name or an argument, and every path
// shown or handed on as text, goes through these, never through the
// narrow conversions of std::filesystem (the ANSI code page on Windows).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace grptool {

[[nodiscard]] std::filesystem::path pathOf(std::string_view text);
[[nodiscard]] std::string textOf(const std::filesystem::path& path);

}  // namespace grptool
