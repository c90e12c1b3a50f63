// The variable-length codes of DCT tile streams.
//
// DC size (from version 3 on): ISO/IEC 13818-2 Table B.12
// (dct_dc_size_luminance) for luminance blocks, Table B.13
// (dct_dc_size_chrominance) for chroma blocks. Size k > 0 is followed by k
// bits v: v itself when its top bit is 1, otherwise v + 1 - 2^k.
//
// AC run/level pairs: ISO/IEC 13818-2 Table B.14 (DCT coefficients table
// zero, the same as ISO/IEC 11172-2 dct_coeff_next), every code followed by
// a sign bit (1 negative). Run 0, level 1 is always '11s', end of block is
// '10', and the escape '000001' is followed by this format's own fields:
// 6 bits of run and 10 bits of level in two's complement. Twelve 0 bits in a
// row begin no code.
//
// The decoder counts the 0 bits before the first 1; the count chooses a
// group, and the code bits after the 1 together with the sign index the
// group's table (kAcDecode).
#pragma once

#include <array>
#include <cstdint>

namespace grp {

// A code: its bits as a number, the first bit the most significant.
struct VlcCode {
    std::uint16_t bits;
    std::uint8_t length;
};

// Indexed by the DC size 0..11. Table B.12.
inline constexpr std::array<VlcCode, 12> kDcSizeLuminance = {{
    {0b100, 3},
    {0b00, 2},
    {0b01, 2},
    {0b101, 3},
    {0b110, 3},
    {0b1110, 4},
    {0b11110, 5},
    {0b111110, 6},
    {0b1111110, 7},
    {0b11111110, 8},
    {0b111111110, 9},
    {0b111111111, 9},
}};

// Indexed by the DC size 0..11. Table B.13.
inline constexpr std::array<VlcCode, 12> kDcSizeChrominance = {{
    {0b00, 2},
    {0b01, 2},
    {0b10, 2},
    {0b110, 3},
    {0b1110, 4},
    {0b11110, 5},
    {0b111110, 6},
    {0b1111110, 7},
    {0b11111110, 8},
    {0b111111110, 9},
    {0b1111111110, 10},
    {0b1111111111, 10},
}};

inline constexpr int kMaxDcSize = 11;
inline constexpr int kLongestDcSizeCode = 10;

inline constexpr VlcCode kEndOfBlock{0b10, 2};
inline constexpr VlcCode kEscape{0b000001, 6};
inline constexpr int kEscapeRunBits = 6;
inline constexpr int kEscapeLevelBits = 10;  // two's complement, -512..511
inline constexpr int kFixedDcBits = 10;      // version below 3, two's complement
inline constexpr int kNoCodeZeros = 12;      // this many 0 bits begin no code

// A run/level code of Table B.14, without its sign bit.
struct AcCode {
    std::uint16_t bits;
    std::uint8_t length;
    std::uint8_t run;
    std::uint8_t level;
};

// The 111 run/level pairs of Table B.14, by code length.
inline constexpr std::array<AcCode, 111> kAcCodes = {{
    {0b11, 2, 0, 1},
    {0b011, 3, 1, 1},
    {0b0100, 4, 0, 2},
    {0b0101, 4, 2, 1},
    {0b00101, 5, 0, 3},
    {0b00110, 5, 4, 1},
    {0b00111, 5, 3, 1},
    {0b000100, 6, 7, 1},
    {0b000101, 6, 6, 1},
    {0b000110, 6, 1, 2},
    {0b000111, 6, 5, 1},
    {0b0000100, 7, 2, 2},
    {0b0000101, 7, 9, 1},
    {0b0000110, 7, 0, 4},
    {0b0000111, 7, 8, 1},
    {0b00100000, 8, 13, 1},
    {0b00100001, 8, 0, 6},
    {0b00100010, 8, 12, 1},
    {0b00100011, 8, 11, 1},
    {0b00100100, 8, 3, 2},
    {0b00100101, 8, 1, 3},
    {0b00100110, 8, 0, 5},
    {0b00100111, 8, 10, 1},
    {0b0000001000, 10, 16, 1},
    {0b0000001001, 10, 5, 2},
    {0b0000001010, 10, 0, 7},
    {0b0000001011, 10, 2, 3},
    {0b0000001100, 10, 1, 4},
    {0b0000001101, 10, 15, 1},
    {0b0000001110, 10, 14, 1},
    {0b0000001111, 10, 4, 2},
    {0b000000010000, 12, 0, 11},
    {0b000000010001, 12, 8, 2},
    {0b000000010010, 12, 4, 3},
    {0b000000010011, 12, 0, 10},
    {0b000000010100, 12, 2, 4},
    {0b000000010101, 12, 7, 2},
    {0b000000010110, 12, 21, 1},
    {0b000000010111, 12, 20, 1},
    {0b000000011000, 12, 0, 9},
    {0b000000011001, 12, 19, 1},
    {0b000000011010, 12, 18, 1},
    {0b000000011011, 12, 1, 5},
    {0b000000011100, 12, 3, 3},
    {0b000000011101, 12, 0, 8},
    {0b000000011110, 12, 6, 2},
    {0b000000011111, 12, 17, 1},
    {0b0000000010000, 13, 10, 2},
    {0b0000000010001, 13, 9, 2},
    {0b0000000010010, 13, 5, 3},
    {0b0000000010011, 13, 3, 4},
    {0b0000000010100, 13, 2, 5},
    {0b0000000010101, 13, 1, 7},
    {0b0000000010110, 13, 1, 6},
    {0b0000000010111, 13, 0, 15},
    {0b0000000011000, 13, 0, 14},
    {0b0000000011001, 13, 0, 13},
    {0b0000000011010, 13, 0, 12},
    {0b0000000011011, 13, 26, 1},
    {0b0000000011100, 13, 25, 1},
    {0b0000000011101, 13, 24, 1},
    {0b0000000011110, 13, 23, 1},
    {0b0000000011111, 13, 22, 1},
    {0b00000000010000, 14, 0, 31},
    {0b00000000010001, 14, 0, 30},
    {0b00000000010010, 14, 0, 29},
    {0b00000000010011, 14, 0, 28},
    {0b00000000010100, 14, 0, 27},
    {0b00000000010101, 14, 0, 26},
    {0b00000000010110, 14, 0, 25},
    {0b00000000010111, 14, 0, 24},
    {0b00000000011000, 14, 0, 23},
    {0b00000000011001, 14, 0, 22},
    {0b00000000011010, 14, 0, 21},
    {0b00000000011011, 14, 0, 20},
    {0b00000000011100, 14, 0, 19},
    {0b00000000011101, 14, 0, 18},
    {0b00000000011110, 14, 0, 17},
    {0b00000000011111, 14, 0, 16},
    {0b000000000010000, 15, 0, 40},
    {0b000000000010001, 15, 0, 39},
    {0b000000000010010, 15, 0, 38},
    {0b000000000010011, 15, 0, 37},
    {0b000000000010100, 15, 0, 36},
    {0b000000000010101, 15, 0, 35},
    {0b000000000010110, 15, 0, 34},
    {0b000000000010111, 15, 0, 33},
    {0b000000000011000, 15, 0, 32},
    {0b000000000011001, 15, 1, 14},
    {0b000000000011010, 15, 1, 13},
    {0b000000000011011, 15, 1, 12},
    {0b000000000011100, 15, 1, 11},
    {0b000000000011101, 15, 1, 10},
    {0b000000000011110, 15, 1, 9},
    {0b000000000011111, 15, 1, 8},
    {0b0000000000010000, 16, 1, 18},
    {0b0000000000010001, 16, 1, 17},
    {0b0000000000010010, 16, 1, 16},
    {0b0000000000010011, 16, 1, 15},
    {0b0000000000010100, 16, 6, 3},
    {0b0000000000010101, 16, 16, 2},
    {0b0000000000010110, 16, 15, 2},
    {0b0000000000010111, 16, 14, 2},
    {0b0000000000011000, 16, 13, 2},
    {0b0000000000011001, 16, 12, 2},
    {0b0000000000011010, 16, 11, 2},
    {0b0000000000011011, 16, 31, 1},
    {0b0000000000011100, 16, 30, 1},
    {0b0000000000011101, 16, 29, 1},
    {0b0000000000011110, 16, 28, 1},
    {0b0000000000011111, 16, 27, 1},
}};

// The number of 0 bits in front of the first 1 of a code.
[[nodiscard]] constexpr int leadingZeros(VlcCode code) {
    int zeros = 0;
    while (zeros < code.length && ((code.bits >> (code.length - 1 - zeros)) & 1u) == 0) ++zeros;
    return zeros;
}

// One decoded pair, the sign applied; run -1 marks an index no code reaches.
struct RunLevel {
    std::int8_t run;
    std::int8_t level;
};

// kAcDecode[zeros][index]: index is the code with its leading zeros dropped
// (so it begins with its first 1 bit) followed by the sign bit, that is
// code * 2 + sign. The longest group index, '1 00 xxx s', has 7 bits.
using AcDecodeTable = std::array<std::array<RunLevel, 128>, kNoCodeZeros>;

[[nodiscard]] constexpr AcDecodeTable makeAcDecodeTable() {
    AcDecodeTable table{};
    for (auto& group : table) {
        for (auto& entry : group) entry = {-1, 0};
    }
    for (const AcCode& code : kAcCodes) {
        const int zeros = leadingZeros({code.bits, code.length});
        for (int sign = 0; sign < 2; ++sign) {
            const int level = sign != 0 ? -code.level : code.level;
            table[static_cast<std::size_t>(zeros)][static_cast<std::size_t>(code.bits * 2 + sign)] =
                {static_cast<std::int8_t>(code.run), static_cast<std::int8_t>(level)};
        }
    }
    return table;
}

inline constexpr AcDecodeTable kAcDecode = makeAcDecodeTable();

}  // namespace grp
