// Coefficient decoding of DCT tiles: one block's DC and AC coefficients.
//
// DC, version below 3: a 10-bit two's-complement field, -512..511; the
// predictors are not touched. From version 3 on: a size code (vlc_tables.h)
// and the difference it announces; the component's predictor grows by four
// times the difference and the DC is its low 16 bits.
//
// AC: run/level codes fill scan indices 1..63, each pair writing `run`
// zeros and then `level`. The block ends only at an end of block or at
// twelve 0 bits, even after coefficient 63; the rest of the block is 0. A
// pair whose coefficient would fall past index 63 (only in damaged data) is
// dropped and ends the block.
#include <algorithm>
#include <bit>

#include "dct/idct.h"
#include "dct/jpeg_load.h"
#include "dct/vlc_lookup.h"
#include "dct/vlc_tables.h"

namespace grp {
namespace {

// Two's complement of an n-bit field.
constexpr std::int32_t signExtend(std::uint32_t value, int bits) {
    const auto v = static_cast<std::int32_t>(value);
    return (v & (1 << (bits - 1))) != 0 ? v - (1 << bits) : v;
}

}  // namespace

std::int32_t JpegLoad::readDcSize(ByteView data, std::size_t& readPos, DctComponent component) {
    const auto& table =
        component == DctComponent::Luminance ? kDcSizeLuminance : kDcSizeChrominance;
    // Both tables are complete prefix codes: every bit pattern resolves,
    // within 10 bits for chroma and 9 for luminance.
    std::uint32_t code = getBits(2, data, readPos);
    for (int length = 2;; ++length) {
        for (std::int32_t size = 0; size <= kMaxDcSize; ++size) {
            const VlcCode& entry = table[static_cast<std::size_t>(size)];
            if (entry.length == length && entry.bits == code) return size;
        }
        if (length == kLongestDcSizeCode) return 0;  // not reached
        code = code << 1 | getBits(1, data, readPos);
    }
}

AcStatus JpegLoad::readRunLevel(ByteView data, std::size_t& readPos, std::int32_t& level,
                                std::int32_t& run) {
    int zeros = 0;
    while (getBits(1, data, readPos) == 0) {
        if (++zeros == kNoCodeZeros) return AcStatus::TwelveZeros;
    }
    // The code from its first 1 bit on, then the sign: the index into the
    // group's table. The groups of 0, 1 and 2 zeros hold codes of two lengths.
    std::uint32_t index;
    switch (zeros) {
        case 0:  // '10' end of block, '11s'
            if (getBits(1, data, readPos) == 0) return AcStatus::EndOfBlock;
            index = 0b110 | getBits(1, data, readPos);
            break;
        case 1:  // '011s', '010xs'
            index = getBits(1, data, readPos) != 0 ? 0b110 | getBits(1, data, readPos)
                                                   : 0b1000 | getBits(2, data, readPos);
            break;
        case 2: {  // '001xxs' for xx other than 00, '00100xxxs'
            const std::uint32_t xx = getBits(2, data, readPos);
            index = xx != 0 ? (0b100 | xx) << 1 | getBits(1, data, readPos)
                            : 0b1000000 | getBits(4, data, readPos);
            break;
        }
        case 3:
        case 4:  // '0001xxs', '00001xxs'
            index = 0b1000 | getBits(3, data, readPos);
            break;
        case 5:  // escape '000001', run, level
            run = static_cast<std::int32_t>(getBits(kEscapeRunBits, data, readPos));
            level = signExtend(getBits(kEscapeLevelBits, data, readPos), kEscapeLevelBits);
            return AcStatus::Pair;
        case 6:  // '0000001xxxs'
            index = 0b10000 | getBits(4, data, readPos);
            break;
        default:  // 7 to 11 zeros, a 1, four code bits and the sign
            index = 0b100000 | getBits(5, data, readPos);
            break;
    }
    const RunLevel pair = kAcDecode[static_cast<std::size_t>(zeros)][index];
    if (pair.run < 0) return AcStatus::EndOfBlock;  // not reached: the code is complete
    run = pair.run;
    level = pair.level;
    return AcStatus::Pair;
}

void JpegLoad::decodeBlock(ByteView data, std::size_t& readPos, std::span<std::int16_t, 64> block,
                           DctComponent component) {
    if (version < 3) {
        block[0] = static_cast<std::int16_t>(
            signExtend(getBits(kFixedDcBits, data, readPos), kFixedDcBits));
    } else {
        const std::int32_t size = readDcSize(data, readPos, component);
        std::int32_t difference = 0;
        if (size > 0) {
            const std::uint32_t v = getBits(size, data, readPos);
            difference = (v >> (size - 1)) != 0 ? static_cast<std::int32_t>(v)
                                                : static_cast<std::int32_t>(v) + 1 - (1 << size);
        }
        // Only the low 16 bits of the predictor reach the block; the sum wraps
        // rather than overflows on an endless run of large differences.
        std::int32_t& predictor = dcPredictor[static_cast<std::size_t>(component)];
        predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                              4 * static_cast<std::uint32_t>(difference));
        block[0] = static_cast<std::int16_t>(predictor);
    }

    std::int32_t i = 1;
    for (;;) {
        std::int32_t level = 0;
        std::int32_t run = 0;
        if (readRunLevel(data, readPos, level, run) != AcStatus::Pair) break;
        if (run > 63 - i) break;  // the coefficient would lie past index 63
        std::fill_n(block.begin() + i, run, std::int16_t{0});
        i += run;
        block[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(level);
        ++i;
    }
    std::fill(block.begin() + i, block.end(), std::int16_t{0});
}

inline std::int32_t JpegLoad::decodeBlockWith(DctBitWindow& bits,
                                              std::span<std::int32_t, 64> dequantised,
                                              DctComponent component) {
    // The same codes as decodeBlock, each resolved by one look-up in the
    // window's top bits (vlc_lookup.h); only AC codes of 12 bits and more
    // count their zeros.
    // A coefficient c at scan index i is, as a 16-bit value, dequantised
    // into natural position kZigzag[i]: (c * scaled) >> 5.
    const auto put = [&](std::size_t i, std::int16_t c) {
        const std::size_t p = kZigzag[i];
        dequantised[p] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(c) * scaledMatrix[p]) >> 5;
    };
    bits.refill();
    if (version < 3) {
        put(0, static_cast<std::int16_t>(signExtend(bits.get(kFixedDcBits), kFixedDcBits)));
    } else {
        const DcSizeLookup code = component == DctComponent::Luminance
                                      ? kDcLuminanceLookup[bits.peek(kDcLuminanceLookupBits)]
                                      : kDcChromaLookup[bits.peek(kDcChromaLookupBits)];
        bits.skip(code.length);
        const std::int32_t size = code.size;
        std::int32_t difference = 0;
        if (size > 0) {
            const std::uint32_t v = bits.get(size);
            difference = (v >> (size - 1)) != 0 ? static_cast<std::int32_t>(v)
                                                : static_cast<std::int32_t>(v) + 1 - (1 << size);
        }
        std::int32_t& predictor = dcPredictor[static_cast<std::size_t>(component)];
        predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                              4 * static_cast<std::uint32_t>(difference));
        put(0, static_cast<std::int16_t>(predictor));
    }

    std::int32_t last = 0;
    for (std::int32_t i = 1;;) {
        // The longest code, an escape, takes 22 bits.
        bits.ensure(22);
        const AcLookup code = kAcLookup[bits.peek(kAcLookupBits)];
        std::int32_t run;
        std::int32_t level;
        if (code.kind == AcLookupKind::Pair) {
            bits.skip(code.length);
            run = code.run;
            level = code.level;
        } else if (code.kind == AcLookupKind::EndOfBlock) {
            bits.skip(code.length);
            break;
        } else if (code.kind == AcLookupKind::Escape) {
            bits.skip(code.length);
            run = static_cast<std::int32_t>(bits.get(kEscapeRunBits));
            level = signExtend(bits.get(kEscapeLevelBits), kEscapeLevelBits);
        } else {
            // Seven to eleven 0 bits, a 1, four code bits and the sign; or
            // twelve 0 bits, which end the block.
            const std::uint32_t next = bits.peek(32);
            const int zeros = std::countl_zero(next);
            if (zeros >= kNoCodeZeros) {
                bits.skip(kNoCodeZeros);
                break;
            }
            const std::uint32_t index = 0b100000 | ((next << (zeros + 1)) >> 27);
            bits.skip(zeros + 6);
            const RunLevel pair = kAcDecode[static_cast<std::size_t>(zeros)][index];
            if (pair.run < 0) break;  // not reached: the code is complete
            run = pair.run;
            level = pair.level;
        }
        if (run > 63 - i) break;  // the coefficient would lie past index 63
        i += run;
        put(static_cast<std::size_t>(i), static_cast<std::int16_t>(level));
        last = i;
        ++i;
    }
    return last;
}

std::int32_t JpegLoad::decodeBlockFast(DctBitWindow& window,
                                       std::span<std::int32_t, 64> dequantised,
                                       DctComponent component) {
    // A copy of the window for the block, so that it can stay in registers.
    DctBitWindow bits = window;
    const std::int32_t last = decodeBlockWith(bits, dequantised, component);
    window = bits;
    return last;
}

}  // namespace grp
