// Entry names between the archive and the file system. The archive stores
// names as Shift-JIS (code page 932) bytes; file names here are UTF-8.
#pragma once

#include <optional>
#include <string>

namespace grptool {

// The UTF-8 form of Shift-JIS bytes, or nothing when they are not valid
// Shift-JIS. ASCII stays as it is.
[[nodiscard]] std::optional<std::string> shiftJisToUtf8(const std::string& bytes);

// The Shift-JIS form of UTF-8 text, or nothing when a character has none.
[[nodiscard]] std::optional<std::string> utf8ToShiftJis(const std::string& text);

// Why a UTF-8 name has no Shift-JIS form, in words that follow the name:
// "holds U+00E9 \"é\", which Shift-JIS cannot write", or that its bytes are
// not UTF-8.
[[nodiscard]] std::string whyNotShiftJis(const std::string& name);

// The file-system form of an entry name: UTF-8 from Shift-JIS unless the raw
// bytes are asked for or the bytes are not Shift-JIS.
[[nodiscard]] std::string fileNameOf(const std::string& entryName, bool rawNames);

}  // namespace grptool
