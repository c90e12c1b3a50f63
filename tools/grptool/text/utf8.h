// UTF-8 as grptool reads it, in every place that reads it: a character is a
// well-formed sequence of one to four bytes. Not characters are overlong
// forms (leads C0 and C1, E0 followed by 80 to 9F, F0 followed by 80 to 8F),
// surrogates (ED followed by A0 to BF), code points past U+10FFFF (F4
// followed by 90 or more, leads F5 to FF), continuation bytes without a lead
// and sequences cut short.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace grptool {

struct Utf8Char {
    char32_t codePoint;
    std::size_t length;  // in bytes, 1 to 4
};

// The character at the start of `text`; nothing when its first bytes make
// none (or `text` is empty).
[[nodiscard]] std::optional<Utf8Char> utf8CharAt(std::string_view text);

// Whether the whole of `text` is characters.
[[nodiscard]] bool isUtf8(std::string_view text);

// Every byte from 0x80 on made the code point U+0080 to U+00FF of the same
// value, in UTF-8: bytes that are not UTF-8 become valid text from which the
// bytes can be read back, one character each.
[[nodiscard]] std::string bytesAsCodePoints(std::string_view bytes);

// The characters of `bytes` as they are, and every byte that begins none
// made the code point U+0080 to U+00FF of its value: valid text in which
// the characters of a partly UTF-8 name stay readable.
[[nodiscard]] std::string validUtf8(std::string_view bytes);

}  // namespace grptool
