// Names and paths as a message shows them. An entry name may hold any byte
// but NUL, and the programs' paths are made from names: a control in a
// message would move the cursor, end the line or send the terminal a command
// (set its title, clear the screen, have it answer a query as if typed).
// Every control becomes \xNN, byte by byte:
// - C0 (bytes below 0x20) and DEL (0x7F);
// - C1 in UTF-8 (U+0080 to U+009F, the bytes C2 80 to C2 9F), wherever the
//   two bytes stand: a UTF-8 terminal reads them so even right after bytes
//   that make no character;
// - a byte 0x80 to 0x9F that lies in no character, which an 8-bit
//   terminal takes as C1.
// Text that is UTF-8 throughout is read as UTF-8; any other as Shift-JIS,
// the archive's own (two-byte characters kept whole), and as UTF-8 where
// Shift-JIS makes no character. Every other byte stays as it is, so that a
// name of text (ASCII, Shift-JIS, UTF-8) shows as it always has.
#pragma once

#include <string>
#include <string_view>

namespace grp {

// `text` with every control written \xNN (above).
[[nodiscard]] std::string escapeControlBytes(std::string_view text);

// An entry name in a warning: escaped, and "(empty name)" for a name of no
// bytes, so that the warning still says which entry it is about.
[[nodiscard]] std::string printableName(std::string_view name);

}  // namespace grp
