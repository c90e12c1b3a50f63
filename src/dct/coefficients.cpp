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
#include "dct/coefficients.h"

#include <bit>

#include "dct/idct.h"
#include "dct/vlc_lookup.h"
#include "dct/vlc_tables.h"

namespace grp {
namespace {

// The body of decodeBlockFast and decodeMacroblockFast, inlined into them so
// that the window's copy stays in registers. SizeCodedDc: version 3 on.
template <bool SizeCodedDc>
[[gnu::always_inline]] inline std::int32_t decodeBlockWith(DctBitWindow& bits, DctTileState& tile,
                                                           std::span<std::int32_t, 64> dequantised,
                                                           DctComponent component) {
    // The codes of vlc_tables.h, resolved by look-ups in the window's top
    // bits (vlc_lookup.h): a DC size code with its difference, or one or two
    // AC codes, at a time; only AC codes of 12 bits and more count their
    // zeros.
    // A coefficient c at scan index i is, as a 16-bit value, dequantised
    // into natural position kZigzag[i]: (c * scaled) >> 5.
    const auto put = [&](std::size_t i, std::int16_t c) {
        const std::size_t p = kZigzag[i];
        dequantised[p] =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(c) * tile.scaledMatrix[p]) >> 5;
    };
    bits.refill();
    if constexpr (!SizeCodedDc) {
        put(0, static_cast<std::int16_t>(signExtend(bits.get(kFixedDcBits), kFixedDcBits)));
    } else {
        const DcDifferenceLookup both = component == DctComponent::Luminance
                                            ? kDcLuminanceDifference[bits.peek(kDcDifferenceBits)]
                                            : kDcChromaDifference[bits.peek(kDcDifferenceBits)];
        std::int32_t difference = both.difference;
        if (both.length != 0) {
            bits.skip(both.length);
        } else {
            const DcSizeLookup code = component == DctComponent::Luminance
                                          ? kDcLuminanceLookup[bits.peek(kDcLuminanceLookupBits)]
                                          : kDcChromaLookup[bits.peek(kDcChromaLookupBits)];
            bits.skip(code.length);
            const std::int32_t size = code.size;  // 1 or more: size 0 fits the first look-up
            const std::uint32_t v = bits.get(size);
            difference = (v >> (size - 1)) != 0 ? static_cast<std::int32_t>(v)
                                                : static_cast<std::int32_t>(v) + 1 - (1 << size);
        }
        std::int32_t& predictor = tile.dcPredictor[static_cast<std::size_t>(component)];
        predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                              4 * static_cast<std::uint32_t>(difference));
        put(0, static_cast<std::int16_t>(predictor));
    }

    // i is the scan index after the last one written (unsigned and as wide
    // as a pointer, so that i - 1 folds into the address of its zigzag
    // entry). One look-up of the steps and what it resolves; false when the
    // block ends.
    std::size_t i = 1;
    const auto step = [&]() -> bool {
        // Read in place: each field is then a load of its own, where a copy
        // of the entry would take a shift and a mask for each.
        const AcSteps& code = kAcSteps[bits.peek(kAcStepBits)];
        // An end of block, a first pair past index 63, or a code that the
        // steps do not resolve.
        if (i + code.step1 > 64) [[unlikely]] {
            if (code.step1 != kAcStepSlow) {
                bits.skip(code.firstLength);
                return false;
            }
            std::int32_t run;
            std::int32_t level;
            if (code.level1 != 0) {  // the escape
                bits.skip(kEscape.length);
                run = static_cast<std::int32_t>(bits.get(kEscapeRunBits));
                level = signExtend(bits.get(kEscapeLevelBits), kEscapeLevelBits);
            } else {
                // Seven to eleven 0 bits, a 1, four code bits and the sign; or
                // twelve 0 bits, which end the block.
                const std::uint32_t next = bits.peek(32);
                const int zeros = std::countl_zero(next);
                if (zeros >= kNoCodeZeros) {
                    bits.skip(kNoCodeZeros);
                    return false;
                }
                const std::uint32_t index = 0b100000 | ((next << (zeros + 1)) >> 27);
                bits.skip(zeros + 6);
                const RunLevel pair = kAcDecode[static_cast<std::size_t>(zeros)][index];
                if (pair.run < 0) return false;  // not reached: the code is complete
                run = pair.run;
                level = pair.level;
            }
            // The coefficient would lie past index 63 (run is 0..63).
            if (static_cast<std::size_t>(run) + i > 63) return false;
            i += static_cast<std::size_t>(run);
            put(i, static_cast<std::int16_t>(level));
            ++i;
            return true;
        }
        i += code.step1;
        put(i - 1, code.level1);
        // The second code: none (step 0, the first level again), an end of
        // block or a pair, which ends the block past index 63.
        bits.skip(code.length);
        if (i + code.step2 > 64) return false;
        i += code.step2;
        put(i - 1, code.level2);
        return true;
    };
    // A step takes at most 22 bits (an escape).
    do {
        bits.ensure(22);
    } while (step());
    const auto last = static_cast<std::int32_t>(i - 1);
    return last;
}

}  // namespace

DctTileState startDctTile(ByteView data) {
    DctTileState tile;
    tile.quantScale = data.u8(4).value_or(0);
    tile.version = data.u8(6).value_or(0);
    tile.scaledMatrix = scaleMatrix(tile.quantScale);
    return tile;
}

std::int32_t decodeBlockFast(DctBitWindow& window, DctTileState& tile,
                             std::span<std::int32_t, 64> dequantised, DctComponent component) {
    // A copy of the window for the block, so that it can stay in registers.
    DctBitWindow bits = window;
    const std::int32_t last = tile.version < 3
                                  ? decodeBlockWith<false>(bits, tile, dequantised, component)
                                  : decodeBlockWith<true>(bits, tile, dequantised, component);
    window.continueFrom(bits);
    return last;
}

void decodeMacroblockFast(DctBitWindow& window, DctTileState& tile,
                          std::span<std::array<std::int32_t, 64>, 6> dequantised,
                          std::span<std::int32_t, 6> last) {
    // One copy of the window for the six blocks: it stays in registers from
    // block to block.
    DctBitWindow bits = window;
    const auto blocks = [&]<bool SizeCodedDc>() {
        for (std::size_t b = 0; b < 6; ++b) {
            const DctComponent component = b == 0   ? DctComponent::Chroma0
                                           : b == 1 ? DctComponent::Chroma1
                                                    : DctComponent::Luminance;
            last[b] = decodeBlockWith<SizeCodedDc>(bits, tile, dequantised[b], component);
        }
    };
    if (tile.version < 3) {
        blocks.template operator()<false>();
    } else {
        blocks.template operator()<true>();
    }
    window.continueFrom(bits);
}

}  // namespace grp
