// The DCT decoder's stages in their plainest form, kept as the oracle that
// the shipped fast stages are checked against (as the LZ reference decoder
// is for the LZ decoder): coefficients one bit at a time through the unit
// reader, and the whole transform of every block without skipping zeros.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/byte_view.h"
#include "dct/bit_reader.h"
#include "dct/dct_types.h"

namespace grptest {

// What one AC code was.
enum class AcStatus : std::int8_t {
    Pair = 0,          // a run/level pair
    EndOfBlock = -1,   // '10'
    TwelveZeros = 12,  // twelve 0 bits, which begin no code; the block ends
};

// `data` is always the whole tile data from header byte 0, and `readPos`
// the offset of the next 32-bit unit to load.
class DctReferenceStages {
  public:
    // Reads quantScale and version from the header, clears the predictors
    // and primes the reader; returns the first readPos (12).
    std::size_t startTile(grp::ByteView data);

    std::uint32_t getBits(int n, grp::ByteView data, std::size_t& readPos) {
        return reader.getBits(n, data, readPos);
    }

    // Decodes one block's DC and AC coefficients into `block` (scan order),
    // writing all 64 entries.
    void decodeBlock(grp::ByteView data, std::size_t& readPos, std::span<std::int16_t, 64> block,
                     grp::DctComponent component);

    // Decodes one AC code; `level` and `run` are set for AcStatus::Pair only.
    AcStatus readRunLevel(grp::ByteView data, std::size_t& readPos, std::int32_t& level,
                          std::int32_t& run);

    [[nodiscard]] bool ranPastEnd(grp::ByteView data, std::size_t readPos) const {
        return reader.ranPastEnd(data, readPos);
    }
    [[nodiscard]] std::int32_t bitsConsumed() const { return reader.bitsConsumed(); }
    [[nodiscard]] const std::array<std::int32_t, 3>& predictors() const { return dcPredictor; }
    [[nodiscard]] std::int32_t quantScale() const { return scale; }

  private:
    [[nodiscard]] std::int32_t readDcSize(grp::ByteView data, std::size_t& readPos,
                                          grp::DctComponent component);

    grp::DctUnitReader reader;
    std::int32_t scale = 0;    // header byte 4
    std::int32_t version = 0;  // header byte 6
    std::array<std::int32_t, 3> dcPredictor{};
};

// Dequantises `block` (scan order) and transforms it into `out` (natural
// order): every coefficient, both passes over all eight columns and rows,
// written apart from the shipped transform (64-bit arithmetic cut to 32
// bits, the cosines spelled out), so that it checks the shipped one.
void referenceInverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                         std::span<std::int16_t, 64> out);

// Both passes of that transform over dequantised values `f` (natural order).
void referenceTransform(std::span<const std::int32_t, 64> f, std::span<std::int16_t, 64> out);

// The shipped transform (grp::transformDequantised) of `block`, whose scan
// indices after `last` are 0, dequantised here in plain arithmetic.
void sparseInverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                      std::int32_t last, std::span<std::int16_t, 64> out);

}  // namespace grptest
