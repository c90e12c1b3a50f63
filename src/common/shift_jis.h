// Entry names between the archive's Shift-JIS and the text of file names and
// messages. The archive stores names as code page 932 bytes (Shift-JIS as
// Windows extends it); the programs keep text as UTF-8, which the file
// functions take on Linux and which Windows gets as UTF-16. The conversion
// is code page 932 as the system has it: on Linux the tables generated from
// the C library's CP932 converter when the project is built (cp932_tables.h),
// on Windows the system's own (MultiByteToWideChar with code page 932),
// whatever code page the user's Windows runs with.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace grp {

// The UTF-8 form of Shift-JIS bytes, or nothing when they are not valid
// code page 932 (a byte that begins no character, a first byte without a
// second that belongs to it). ASCII stays as it is.
[[nodiscard]] std::optional<std::string> shiftJisToUtf8(std::string_view bytes);

// The code page 932 form of UTF-8 text, or nothing when it is not UTF-8 or
// a character has no code. A character of Shift-JIS's own (JIS X 0208's)
// where code page 932 reads the same code as another is written as that code
// (codePage932Form).
[[nodiscard]] std::optional<std::string> utf8ToShiftJis(std::string_view text);

// The character code page 932 reads for `c` where Shift-JIS as JIS X 0208
// maps the code to another: the wave dash 〜 U+301C is ～ U+FF5E (81 60),
// ‖ U+2016 is ∥ U+2225 (81 61), − U+2212 is － U+FF0D (81 7C), — U+2014 is
// ― U+2015 (81 5C), and ¢ £ ¬ (U+00A2, U+00A3, U+00AC) are ￠ ￡ ￢ (81 91,
// 81 92, 81 CA). Every other character is itself. A name typed with either
// is stored, and matched, as the code page's; names read from an archive
// show the code page's.
[[nodiscard]] constexpr char32_t codePage932Form(char32_t c) {
    switch (c) {
        case U'\u301C': return U'\uFF5E';
        case U'\u2016': return U'\u2225';
        case U'\u2212': return U'\uFF0D';
        case U'\u2014': return U'\u2015';
        case U'\u00A2': return U'\uFFE0';
        case U'\u00A3': return U'\uFFE1';
        case U'\u00AC': return U'\uFFE2';
        default: return c;
    }
}

// An entry's name as the programs show it and name its file after it.
struct NameText {
    std::string text;
    bool shiftJis = true;  // the bytes were valid Shift-JIS
};

// The text of a stored name: its UTF-8 form; for bytes that are not valid
// Shift-JIS, on Linux the bytes as they are (as a file name takes them) and
// on Windows what code page 932 makes of them with its stand-in character
// for what it cannot read (what the file functions of a Japanese Windows
// have always made of them).
[[nodiscard]] NameText nameTextOf(std::string_view bytes);

}  // namespace grp
