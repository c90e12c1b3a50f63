// Text for the JSON documents of `list --json`, `info --json` and the
// gallery's page. A JSON string must be UTF-8 (utf8.h); names and messages
// need not be, so each document makes its text valid in one of two ways.
#pragma once

#include <string>

namespace grptool {

// `list --json`: the bytes as they are when they are UTF-8 and not asked
// for raw; else every byte from 0x80 on becomes the character U+00XX, which
// keeps two names that differ in one byte different.
[[nodiscard]] std::string jsonText(const std::string& bytes, bool rawBytes);

// The JSON string literal of jsonText(text, rawBytes), as jsonForTerminal
// writes it.
[[nodiscard]] std::string jsonString(const std::string& text, bool rawBytes);

// A JSON text (valid UTF-8, as the encoder writes it) with DEL and the C1
// controls U+0080 to U+009F written \u007f to \u009f: a document on a
// terminal sends it no command, and it parses to the same strings. The
// encoder writes those characters as they are, and below U+0020 escapes
// every one.
[[nodiscard]] std::string jsonForTerminal(const std::string& json);

}  // namespace grptool
