// UTF-8 as the programs read it, in every place that reads it: a character
// is a well-formed sequence of one to four bytes. Not characters are
// overlong forms (leads C0 and C1, E0 followed by 80 to 9F, F0 followed by
// 80 to 8F), surrogates (ED followed by A0 to BF), code points past U+10FFFF
// (F4 followed by 90 or more, leads F5 to FF), continuation bytes without a
// lead and sequences cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace grp {

struct Utf8Char {
    char32_t codePoint;
    std::size_t length;  // in bytes, 1 to 4
};

// The character at the start of `text`; nothing when its first bytes make
// none (or `text` is empty).
[[nodiscard]] inline std::optional<Utf8Char> utf8CharAt(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return Utf8Char{lead, 1};
    // The lead tells the length and the range of the second byte, which
    // leaves out the overlong forms, the surrogates and what lies past
    // U+10FFFF; every later byte is 80 to BF.
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return std::nullopt;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return std::nullopt;
    char32_t c = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i) & 0x3Fu);
    }
    return Utf8Char{c, length};
}

// Whether the whole of `text` is characters.
[[nodiscard]] inline bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto one = utf8CharAt(text);
        if (!one) return false;
        text.remove_prefix(one->length);
    }
    return true;
}

// Appends the UTF-8 form of a code point (one of U+0000 to U+10FFFF that is
// no surrogate).
inline void appendUtf8(std::string& text, char32_t c) {
    if (c < 0x80) {
        text += static_cast<char>(c);
    } else if (c < 0x800) {
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += static_cast<char>(0xE0 | (c >> 12));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (c >> 18));
        text += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace grp
