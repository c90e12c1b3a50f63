// Dequantisation and inverse DCT of one 8x8 block.
//
// A block arrives as 64 coefficients in scan order. Coefficient i goes to
// natural position kZigzag[i] (8 * row + column, row the vertical
// frequency) and is scaled there: the DC by kQuantMatrix[0] alone, the AC
// coefficients by the matrix entry and the tile's quantScale, each product
// shifted right by 5. The transform is separable: a pass down the columns
// (shift 9), then one along the rows (shift 16), both with 12-bit
// fixed-point cosines and no rounding constant, so every shift rounds toward
// minus infinity. The samples come out centred on 0, four times the
// orthonormal inverse DCT of the dequantised block.
//
// All sums and products are 32-bit two's complement: values that leave that
// range (large escapes with a large quantScale) wrap around as they do on a
// 32-bit machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dct/dct_types.h"

namespace grp {

// ISO/IEC 11172-2 default intra quantiser matrix, natural order, except for
// its first entry: 16 instead of 8.
inline constexpr std::array<std::int16_t, 64> kQuantMatrix = {
    16, 16, 19, 22, 26, 27, 29, 34,  //
    16, 16, 22, 24, 27, 29, 34, 37,  //
    19, 22, 26, 27, 29, 34, 34, 38,  //
    22, 22, 26, 27, 29, 34, 37, 40,  //
    22, 26, 27, 29, 32, 35, 40, 48,  //
    26, 27, 29, 32, 35, 40, 48, 58,  //
    26, 27, 29, 34, 38, 46, 56, 69,  //
    27, 29, 35, 38, 46, 56, 69, 83,  //
};

// Natural position of each scan index: the zigzag scan of ISO/IEC 11172-2,
// the same as that of JPEG (ITU-T T.81).
inline constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10,  //
    17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34,  //
    27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36,  //
    29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46,  //
    53, 60, 61, 54, 47, 55, 62, 63,  //
};

// 4096 * sqrt(2) * cos(k * pi / 16), rounded, for k = 1, 2, 3, 5, 6, 7; the
// k = 4 factor, 4096, is a shift left by 12.
inline constexpr std::int32_t kCos1 = 5681;
inline constexpr std::int32_t kCos2 = 5352;
inline constexpr std::int32_t kCos3 = 4816;
inline constexpr std::int32_t kCos5 = 3218;
inline constexpr std::int32_t kCos6 = 2217;
inline constexpr std::int32_t kCos7 = 1130;

// The transform of dequantised values in natural order whose scan indices
// after `last` are 0, bit for bit the whole transform above: columns that
// hold no coefficient are skipped (a zero column stays zero through the
// first pass), rows that hold only their first value after it take one
// product, and a block of the DC alone is one value computed once. The AVX2
// kernel (dct_avx2.h) takes the blocks of more than one column when
// common/cpu_features.h allows it. Leaves `dequantised` all 0 again.
void transformDequantised(std::span<std::int32_t, 64> dequantised, std::int32_t last,
                          std::span<std::int16_t, 64> out);

// transformDequantised for the six blocks of a macroblock, in stream order
// (chroma 0, chroma 1, luminance 0 to 3, as decodeMacroblockFast leaves
// them), into `samples` (luminance first); the kernel is chosen once.
void transformMacroblock(std::span<std::array<std::int32_t, 64>, 6> dequantised,
                         std::span<const std::int32_t, 6> last, MacroblockSamples& samples);

[[nodiscard]] ScaledMatrix scaleMatrix(std::int32_t quantScale);

// Dequantises `block` (scan order) with quantScale and transforms it into
// `out` (natural order), through transformDequantised: for the encoder,
// which follows what the decoder makes of its blocks (idct_scan_order.cpp).
void inverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                std::span<std::int16_t, 64> out);

}  // namespace grp
