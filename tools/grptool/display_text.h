// Text as a terminal and a JSON reader see it: UTF-8 checked strictly, the
// columns a string takes on a terminal, and bytes that are not UTF-8 made
// characters of their own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace grptool {

// Whether `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
[[nodiscard]] bool isUtf8(std::string_view text);

// The terminal columns of one code point: 2 for East Asian Wide and
// Fullwidth characters (CJK ideographs, Hiragana, Katakana, Hangul, the
// fullwidth forms), 0 for combining marks and other zero-width characters,
// 1 for the rest (half-width katakana U+FF61 to U+FF9F among them).
[[nodiscard]] int codePointWidth(char32_t c);

// The terminal columns of UTF-8 text; a byte that does not begin a
// well-formed character takes one column.
[[nodiscard]] std::size_t displayWidth(std::string_view text);

// `text` padded with spaces to `columns` terminal columns (as it is when
// already as wide or wider).
[[nodiscard]] std::string padToWidth(const std::string& text, std::size_t columns);

// Every byte from 0x80 on made the code point U+0080 to U+00FF of the same
// value, in UTF-8: bytes that are not UTF-8 become valid text from which the
// bytes can be read back, one character each.
[[nodiscard]] std::string bytesAsCodePoints(std::string_view bytes);

}  // namespace grptool
