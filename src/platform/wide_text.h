// Windows only: the programs' UTF-8 text as the UTF-16 of the system's wide
// functions, and back.
#pragma once

#include <windows.h>

#include <climits>
#include <string>
#include <string_view>

namespace grp::platform {

// UTF-8 as UTF-16; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] inline std::wstring widen(std::string_view text) {
    if (text.empty() || text.size() > INT_MAX) return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
[[nodiscard]] inline std::string narrow(std::wstring_view wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace grp::platform
