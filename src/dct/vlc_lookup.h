// Look-up tables for the codes of vlc_tables.h: the next few bits of the
// stream, taken as a number, index an entry that gives what they begin with
// and how many bits that takes. Built from the code lists at compile time,
// so they cannot disagree with them.
//
// AC: 11 bits hold every run/level code of up to 10 bits with its sign, end
// of block and the escape's 6-bit prefix. Codes of 12 to 16 bits (seven or
// more leading 0 bits) and the twelve 0 bits that begin no code are left to
// the caller, who counts the zeros. The decode loop reads kAcSteps, built
// from that table: the same 11 bits, resolving up to two codes at once.
// DC size: 9 bits (luminance) or 10 bits (chroma) hold every code; the
// decode loop first tries kDc*Difference, which reads the size code and the
// difference after it together when they fit in 10 bits.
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

// Two codes at a time: the next kAcStepBits bits of the stream resolve the
// run/level code (or end of block) they begin with and, when it is short
// enough, the code after it too, as the decode loop applies them: a step
// moves the scan index on by run + 1 and writes the level there. 2048
// entries of 8 bytes (16 KiB): 11 bits, like kAcLookup, take every code of
// up to 10 bits with its sign and most pairs of the short codes that
// pictures are made of ('11s', '011s', '10' ...; on a photograph more than
// half the look-ups take two codes), while the table keeps to half the
// first-level data cache.
//
// step: run + 1 of a pair; kAcStepEnd for an end of block, which no scan
// index can take; for the second code 0 when the bits do not hold one (the
// second level is then the first, so that writing it again changes
// nothing). kAcStepSlow marks a first code that the table does not resolve:
// level1 1 for the escape, 0 for the codes of 12 bits and more and twelve 0
// bits.
inline constexpr int kAcStepBits = 11;
inline constexpr std::uint8_t kAcStepEnd = 65;
inline constexpr std::uint8_t kAcStepSlow = 255;

struct AcSteps {
    std::uint8_t length;       // bits of both codes (of the first alone without a second)
    std::uint8_t firstLength;  // bits of the first code
    std::uint8_t step1;
    std::int8_t level1;
    std::uint8_t step2;
    std::int8_t level2;
    std::uint8_t unused0 = 0;
    std::uint8_t unused1 = 0;
};

[[nodiscard]] constexpr std::array<AcSteps, 1u << kAcStepBits> makeAcSteps() {
    static_assert(kAcStepBits == kAcLookupBits);
    constexpr std::uint32_t kMask = (1u << kAcStepBits) - 1;
    std::array<AcSteps, 1u << kAcStepBits> table{};
    for (std::uint32_t bits = 0; bits <= kMask; ++bits) {
        const AcLookup first = kAcLookup[bits];
        AcSteps& entry = table[bits];
        entry.length = entry.firstLength = first.length;
        entry.level1 = entry.level2 = first.level;
        entry.step2 = 0;
        if (first.kind == AcLookupKind::EndOfBlock) {
            entry.step1 = kAcStepEnd;
            continue;
        }
        if (first.kind != AcLookupKind::Pair) {
            // level1 tells the escape (1) from the long codes (0).
            entry.length = entry.firstLength = 0;
            entry.step1 = kAcStepSlow;
            entry.level1 = entry.level2 = first.kind == AcLookupKind::Escape ? 1 : 0;
            continue;
        }
        entry.step1 = static_cast<std::uint8_t>(first.run + 1);
        // The bits after the first code, 0 below them: an entry of kAcLookup
        // no longer than what is known of them is the second code.
        const int known = kAcStepBits - first.length;
        const AcLookup second = kAcLookup[(bits << first.length) & kMask];
        if (second.length > known) continue;
        if (second.kind == AcLookupKind::Pair) {
            entry.step2 = static_cast<std::uint8_t>(second.run + 1);
            entry.level2 = second.level;
        } else if (second.kind == AcLookupKind::EndOfBlock) {
            entry.step2 = kAcStepEnd;
        } else {
            continue;  // the escape: left to the next look-up
        }
        entry.length = static_cast<std::uint8_t>(first.length + second.length);
    }
    return table;
}

inline constexpr auto kAcSteps = makeAcSteps();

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

// A DC size code and the difference after it in one look-up, when both fit
// in kDcDifferenceBits bits: 10 bits take sizes up to 5 or 6 of luminance
// and up to 5 of chroma, the differences of most blocks. 1024 entries of 4
// bytes (4 KiB) a table. length 0: the code or its difference is longer,
// and kDcLuminanceLookup or kDcChromaLookup reads it.
struct DcDifferenceLookup {
    std::int16_t difference;
    std::uint8_t length;  // the size code and the difference
    std::uint8_t unused = 0;
};

inline constexpr int kDcDifferenceBits = 10;

[[nodiscard]] constexpr std::array<DcDifferenceLookup, 1u << kDcDifferenceBits>
makeDcDifferenceLookup(const std::array<VlcCode, 12>& codes) {
    std::array<DcDifferenceLookup, 1u << kDcDifferenceBits> table{};
    for (std::size_t size = 0; size < codes.size(); ++size) {
        const int length = codes[size].length + static_cast<int>(size);
        if (length > kDcDifferenceBits) continue;
        const int free = kDcDifferenceBits - length;
        for (std::uint32_t v = 0; v < (1u << size); ++v) {
            // v itself when its top bit is 1, otherwise v + 1 - 2^size.
            const int difference = size == 0                ? 0
                                   : (v >> (size - 1)) != 0 ? static_cast<int>(v)
                                                            : static_cast<int>(v) + 1 - (1 << size);
            const std::uint32_t prefix = std::uint32_t{codes[size].bits} << size | v;
            for (std::uint32_t rest = 0; rest < (1u << free); ++rest) {
                table[(prefix << free) | rest] = {static_cast<std::int16_t>(difference),
                                                  static_cast<std::uint8_t>(length)};
            }
        }
    }
    return table;
}

inline constexpr auto kDcLuminanceDifference = makeDcDifferenceLookup(kDcSizeLuminance);
inline constexpr auto kDcChromaDifference = makeDcDifferenceLookup(kDcSizeChrominance);

}  // namespace grp
