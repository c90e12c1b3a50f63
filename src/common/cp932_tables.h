// The code page 932 tables (Shift-JIS as Windows extends it) that
// shift_jis.h converts entry names with. They are generated when the project
// is built, by generate_cp932_tables.cpp from the build machine's iconv
// (the C library's CP932 converter), into the build folder: the programs
// carry the tables and load no converter when they run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grp::cp932 {

// No character: U+FFFF is none of code page 932's.
inline constexpr std::uint16_t kNone = 0xFFFF;
// A byte that begins no double-byte character.
inline constexpr std::uint8_t kNotALead = 0xFF;

// The second byte of a double-byte character lies in 0x40 to 0xFC (the
// generator fails the build if the converter takes any other).
inline constexpr unsigned kFirstTrail = 0x40;
inline constexpr unsigned kLastTrail = 0xFC;
inline constexpr unsigned kTrailCount = kLastTrail - kFirstTrail + 1;

// The character of a byte standing alone (ASCII, half-width katakana), or
// kNone.
extern const std::uint16_t kSingleByte[256];
// The row of kDoubleByte of a first byte, or kNotALead.
extern const std::uint8_t kLeadRow[256];
// The character of a first byte's row and a second byte from kFirstTrail
// on, or kNone.
extern const std::uint16_t kDoubleByte[][kTrailCount];

// A character and its code (one byte when below 0x100, else first byte *
// 256 + second byte), in the order of the characters.
struct FromUnicode {
    std::uint16_t unicode;
    std::uint16_t code;
};
extern const FromUnicode kFromUnicode[];
extern const std::size_t kFromUnicodeCount;

}  // namespace grp::cp932
