// The values that pass between the stages of the DCT tile decoder: the bit
// reader (bit_reader.h, bit_window.h), the coefficient decoding
// (coefficients.h), the transform (idct.h, dct_avx2.h) and the colour step
// (macroblock.h). JpegLoad (jpeg_load.h) runs them for a whole tile.
#pragma once

#include <array>
#include <cstdint>

namespace grp {

// 64 coefficients in scan order, or 64 samples in natural order (8 * row + column).
using DctBlock = std::array<std::int16_t, 64>;

// The transform output of one macroblock: luminance 0, 1, 2, 3 (so that its
// 256 luminance samples can be walked with one index), then chroma 0, 1.
using MacroblockSamples = std::array<DctBlock, 6>;

// Chooses the DC predictor and the DC size code table of a block.
enum class DctComponent : std::uint8_t { Chroma0 = 0, Chroma1 = 1, Luminance = 2 };

// The products of dequantisation without the shift: entry p of the matrix
// times quantScale for p >= 1 (the AC coefficients), the matrix entry alone
// for p = 0, modulo 2^32 as the products wrap. A coefficient c at natural
// position p dequantises to (c * scaled[p]) >> 5.
using ScaledMatrix = std::array<std::uint32_t, 64>;

// What the tile header sets for every block, and the DC predictors, which
// run through the whole tile.
struct DctTileState {
    std::int32_t quantScale = 0;                // header byte 4
    std::int32_t version = 0;                   // header byte 6
    ScaledMatrix scaledMatrix{};                // scaleMatrix(quantScale)
    std::array<std::int32_t, 3> dcPredictor{};  // by DctComponent
};

}  // namespace grp
