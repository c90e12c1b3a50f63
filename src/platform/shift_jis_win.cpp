// Shift-JIS and UTF-8 on Windows: the system's code page 932, named
// explicitly, so that the names are the same whatever code page the user's
// Windows runs with.
#include <windows.h>

#include <climits>

#include "common/shift_jis.h"
#include "platform/wide_text.h"

namespace grp {
namespace {

constexpr UINT kShiftJis = 932;

// The UTF-16 form of code page 932 bytes; with `strict`, nothing for bytes
// that are not valid, else the code page's stand-in for what it cannot read.
std::optional<std::wstring> wideOf(std::string_view bytes, bool strict) {
    if (bytes.empty()) return std::wstring();
    if (bytes.size() > INT_MAX) return std::nullopt;
    const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(kShiftJis, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (MultiByteToWideChar(kShiftJis, flags, bytes.data(), size, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

}  // namespace

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    const auto wide = wideOf(bytes, true);
    if (!wide) return std::nullopt;
    return platform::narrow(*wide);
}

std::optional<std::string> utf8ToShiftJis(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() > INT_MAX) return std::nullopt;
    const int size = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
    // Shift-JIS's own forms of the characters code page 932 reads otherwise.
    for (wchar_t& c : wide) c = static_cast<wchar_t>(codePage932Form(c));
    // No near look-alike in place of a character without a code.
    BOOL defaulted = FALSE;
    const int count = WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                          nullptr, 0, nullptr, &defaulted);
    if (count <= 0 || defaulted) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(count), '\0');
    WideCharToMultiByte(kShiftJis, WC_NO_BEST_FIT_CHARS, wide.data(), length, bytes.data(), count,
                        nullptr, &defaulted);
    if (defaulted) return std::nullopt;
    return bytes;
}

NameText nameTextOf(std::string_view bytes) {
    if (auto text = shiftJisToUtf8(bytes)) return {std::move(*text), true};
    return {platform::narrow(wideOf(bytes, false).value_or(std::wstring())), false};
}

}  // namespace grp
