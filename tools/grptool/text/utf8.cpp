#include "grptool/text/utf8.h"

#include <cstdint>

namespace grptool {
namespace {

// The UTF-8 form of a byte from 0x80 on as the code point of its value.
void appendByteAsCodePoint(std::string& text, std::uint8_t byte) {
    text += static_cast<char>(0xC0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

}  // namespace

std::optional<Utf8Char> utf8CharAt(std::string_view text) {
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

bool isUtf8(std::string_view text) {
    while (!text.empty()) {
        const auto one = utf8CharAt(text);
        if (!one) return false;
        text.remove_prefix(one->length);
    }
    return true;
}

std::string bytesAsCodePoints(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x80) {
            text += ch;
        } else {
            appendByteAsCodePoint(text, c);
        }
    }
    return text;
}

std::string validUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        if (const auto one = utf8CharAt(bytes)) {
            text.append(bytes.substr(0, one->length));
            bytes.remove_prefix(one->length);
            continue;
        }
        appendByteAsCodePoint(text, static_cast<std::uint8_t>(bytes.front()));
        bytes.remove_prefix(1);
    }
    return text;
}

}  // namespace grptool
