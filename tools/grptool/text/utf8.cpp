/*
 * Makes valid UTF-8 of any bytes, either widening each byte from 0x80 on or only those that begin
 * no well-formed character.
 */
#include "grptool/text/utf8.h"

#include <cstdint>

namespace grptool {
namespace {

// The UTF-8 form of a byte from 0x80 on as the code point of its value.
void appendByteAsCodePoint(std::string& text, std::uint8_t byte) {
    // The top two bits go into the lead byte, the low six into the second: E9 becomes C3 A9.
    text += static_cast<char>(0xC0 | (byte >> 6));
    text += static_cast<char>(0x80 | (byte & 0x3F));
}

}  // namespace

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
        // Drops a single byte, so decoding resumes at the very next one: E9 41 becomes C3 A9 41.
        appendByteAsCodePoint(text, static_cast<std::uint8_t>(bytes.front()));
        bytes.remove_prefix(1);
    }
    return text;
}

}  // namespace grptool
