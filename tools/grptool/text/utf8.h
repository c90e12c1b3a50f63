// UTF-8 as grptool reads it, in every place that reads it: the rule of
// common/utf8.h (the one the messages of both programs read names by),
// and the two ways grptool makes text of bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "common/utf8.h"

namespace grptool {

using grp::isUtf8;
using grp::Utf8Char;
using grp::utf8CharAt;

// Every byte from 0x80 on made the code point U+0080 to U+00FF of the same
// value, in UTF-8: bytes that are not UTF-8 become valid text from which the
// bytes can be read back, one character each.
[[nodiscard]] std::string bytesAsCodePoints(std::string_view bytes);

// The characters of `bytes` as they are, and every byte that begins none
// made the code point U+0080 to U+00FF of its value: valid text in which
// the characters of a partly UTF-8 name stay readable.
[[nodiscard]] std::string validUtf8(std::string_view bytes);

}  // namespace grptool
