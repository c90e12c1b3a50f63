// Coefficient decoding of DCT tiles: one block's DC and AC coefficients,
// read through the 64-bit window (bit_window.h) with the look-up tables of
// vlc_lookup.h. The rules of the codes are at the top of coefficients.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "common/byte_view.h"
#include "dct/bit_window.h"
#include "dct/dct_types.h"

namespace grp {

// Reads quantScale and version from the tile header, with the predictors at 0.
[[nodiscard]] DctTileState startDctTile(ByteView data);

// Decodes one block. Each coefficient goes straight to `dequantised`, which
// must be all 0, dequantised with the tile's scaledMatrix in natural order
// (the input of the transform); the component's predictor in `tile` moves
// on. Returns the last scan index written (0 when only the DC is); every
// scan index after it is 0.
std::int32_t decodeBlockFast(DctBitWindow& bits, DctTileState& tile,
                             std::span<std::int32_t, 64> dequantised, DctComponent component);

// decodeBlockFast for the six blocks of a macroblock, in stream order
// (chroma 0, chroma 1, then the four luminance blocks); last[b] is what
// decodeBlockFast returns for block b.
void decodeMacroblockFast(DctBitWindow& bits, DctTileState& tile,
                          std::span<std::array<std::int32_t, 64>, 6> dequantised,
                          std::span<std::int32_t, 6> last);

// Two's complement of an n-bit field.
[[nodiscard]] constexpr std::int32_t signExtend(std::uint32_t value, int bits) {
    const auto v = static_cast<std::int32_t>(value);
    return (v & (1 << (bits - 1))) != 0 ? v - (1 << bits) : v;
}

}  // namespace grp
