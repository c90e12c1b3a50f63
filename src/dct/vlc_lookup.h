// Look-up tables for the codes of vlc_tables.h: the next few bits of the
// stream, taken as a number, index an entry that gives what they begin with
// and how many bits that takes. Built from the code lists at compile time,
// so they cannot disagree with them.
//
// AC: 11 bits hold every run/level code of up to 10 bits with its sign, end
// of block and the escape's 6-bit prefix. Codes of 12 to 16 bits (seven or
// more leading 0 bits) and the twelve 0 bits that begin no code are left to
// the caller, who counts the zeros.
// DC size: 9 bits (luminance) or 10 bits (chroma) hold every code.
#pragma once

#include <array>
#include <cstdint>

#include "dct/vlc_tables.h"

namespace grp {

enum class AcLookupKind : std::uint8_t { Long, Pair, EndOfBlock, Escape };

struct AcLookup {
    AcLookupKind kind;
    std::uint8_t length;  // bits used, the sign included
    std::int8_t run;
    std::int8_t level;  // the sign applied
};

inline constexpr int kAcLookupBits = 11;

[[nodiscard]] constexpr std::array<AcLookup, 1u << kAcLookupBits> makeAcLookup() {
    std::array<AcLookup, 1u << kAcLookupBits> table{};
    const auto fill = [&](std::uint32_t prefix, int length, AcLookup entry) {
        const int free = kAcLookupBits - length;
        for (std::uint32_t rest = 0; rest < (1u << free); ++rest) {
            table[(prefix << free) | rest] = entry;
        }
    };
    for (const AcCode& code : kAcCodes) {
        const int length = code.length + 1;  // and the sign
        if (length > kAcLookupBits) continue;
        for (std::uint32_t sign = 0; sign < 2; ++sign) {
            const int level = sign != 0 ? -code.level : code.level;
            fill(std::uint32_t{code.bits} << 1 | sign, length,
                 {AcLookupKind::Pair, static_cast<std::uint8_t>(length),
                  static_cast<std::int8_t>(code.run), static_cast<std::int8_t>(level)});
        }
    }
    fill(kEndOfBlock.bits, kEndOfBlock.length,
         {AcLookupKind::EndOfBlock, kEndOfBlock.length, 0, 0});
    fill(kEscape.bits, kEscape.length, {AcLookupKind::Escape, kEscape.length, 0, 0});
    return table;
}

inline constexpr auto kAcLookup = makeAcLookup();

struct DcSizeLookup {
    std::uint8_t size;
    std::uint8_t length;
};

template <int Bits>
[[nodiscard]] constexpr std::array<DcSizeLookup, 1u << Bits> makeDcSizeLookup(
    const std::array<VlcCode, 12>& codes) {
    std::array<DcSizeLookup, 1u << Bits> table{};
    for (std::size_t size = 0; size < codes.size(); ++size) {
        const int free = Bits - codes[size].length;
        for (std::uint32_t rest = 0; rest < (1u << free); ++rest) {
            table[(std::uint32_t{codes[size].bits} << free) | rest] = {
                static_cast<std::uint8_t>(size), codes[size].length};
        }
    }
    return table;
}

inline constexpr int kDcLuminanceLookupBits = 9;
inline constexpr int kDcChromaLookupBits = 10;
inline constexpr auto kDcLuminanceLookup =
    makeDcSizeLookup<kDcLuminanceLookupBits>(kDcSizeLuminance);
inline constexpr auto kDcChromaLookup = makeDcSizeLookup<kDcChromaLookupBits>(kDcSizeChrominance);

}  // namespace grp
