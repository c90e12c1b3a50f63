#include "grptool/text/names.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <vector>

#include "grptool/text/utf8.h"

namespace grptool {
namespace {

// One conversion with iconv; nothing on any invalid or unconvertible input.
std::optional<std::string> convert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    // A Shift-JIS character takes at most 2 bytes, its UTF-8 form at most 3
    // (the other way round fewer): four bytes out per byte in always suffice.
    std::vector<char> out(4 * in.size() + 4);
    std::vector<char> source(in.begin(), in.end());
    char* inPtr = source.data();
    std::size_t inLeft = source.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (result == static_cast<std::size_t>(-1) || inLeft != 0 || result != 0) return std::nullopt;
    return std::string(out.data(), out.size() - outLeft);
}

bool isAscii(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

// "U+XXXX", at least four hexadecimal digits.
std::string codePointText(char32_t codePoint) {
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(codePoint));
    return text;
}

}  // namespace

std::string whyNotShiftJis(const std::string& name) {
    for (std::size_t at = 0; at < name.size();) {
        const auto one = utf8CharAt(std::string_view(name).substr(at));
        if (!one) return "is not UTF-8 text (--raw-names stores the bytes of names as they are)";
        const std::string character = name.substr(at, one->length);
        if (!utf8ToShiftJis(character)) {
            return "holds " + codePointText(one->codePoint) + " \"" + character +
                   "\", which Shift-JIS cannot write";
        }
        at += one->length;
    }
    return "cannot be written in Shift-JIS";
}

std::optional<std::string> shiftJisToUtf8(const std::string& bytes) {
    if (isAscii(bytes)) return bytes;
    return convert("UTF-8", "CP932", bytes);
}

std::optional<std::string> utf8ToShiftJis(const std::string& text) {
    if (isAscii(text)) return text;
    return convert("CP932", "UTF-8", text);
}

std::string fileNameOf(const std::string& entryName, bool rawNames) {
    if (rawNames) return entryName;
    return shiftJisToUtf8(entryName).value_or(entryName);
}

}  // namespace grptool
