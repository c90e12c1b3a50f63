// Text as a terminal shows it: the columns a string takes, its characters
// read as utf8.h reads them; counts as the summaries say them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace grptool {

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

// A count with its noun, singular for one: "1 entry", "2 entries".
[[nodiscard]] std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

}  // namespace grptool
