// Macroblock colour conversion and placement of DCT tiles.
//
// A macroblock is 16x16 pixels: four 8x8 luminance blocks (0 top-left,
// 1 top-right, 2 bottom-left, 3 bottom-right) and two 8x8 chroma blocks that
// cover the whole macroblock at half resolution, chroma entry (r, c) serving
// the pixels of rows 2r, 2r + 1 and columns 2c, 2c + 1, without
// interpolation. Each pixel becomes three bytes, written in memory order
// byte 0, 1, 2 (blue, green, red in the BMP file):
//   byte 0 = Y + ((91881 * C1) >> 16) + 128
//   byte 1 = Y + ((-23393 * C0 - 46786 * C1) >> 16) + 128
//   byte 2 = Y + ((116117 * C0 - 79 * C1) >> 16) + 128
// each clamped to 0..255, the shifts arithmetic (rounding toward minus
// infinity), the products and sums 32-bit two's complement.
//
// Tile pixels are `height` rows of `width` * 3 bytes. The part of a
// macroblock that lies outside the tile (tile sizes that are not multiples
// of 16) is dropped.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "dct/dct_types.h"

namespace grp {

// Colour factors in 16-bit fixed point (v / 65536): 91881 ~ 1.402,
// 23393 ~ 0.357, 46786 ~ 0.714 (twice 23393), 116117 ~ 1.772, 79 ~ 0.0012.
inline constexpr std::int32_t kC1ToByte0 = 91881;
inline constexpr std::int32_t kC0ToByte1 = -23393;
inline constexpr std::int32_t kC1ToByte1 = -46786;
inline constexpr std::int32_t kC0ToByte2 = 116117;
inline constexpr std::int32_t kC1ToByte2 = -79;

using Pixel24 = std::array<std::uint8_t, 3>;  // byte 0, 1, 2 in memory order

[[nodiscard]] constexpr std::uint8_t clampByte(std::int32_t v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The products can leave 32 bits only for samples far outside the 8-bit
// range; they wrap as on a 32-bit machine.
[[nodiscard]] constexpr std::int32_t colourTerm(std::int32_t f0, std::int32_t c0, std::int32_t f1,
                                                std::int32_t c1) {
    const std::uint32_t sum = static_cast<std::uint32_t>(f0) * static_cast<std::uint32_t>(c0) +
                              static_cast<std::uint32_t>(f1) * static_cast<std::uint32_t>(c1);
    return static_cast<std::int32_t>(sum) >> 16;
}

[[nodiscard]] constexpr Pixel24 convertPixel(std::int32_t y, std::int32_t c0, std::int32_t c1) {
    // y is a 16-bit sample and each term lies within -32768..32767, so the
    // sums stay far inside 32 bits.
    return {clampByte(y + colourTerm(0, c0, kC1ToByte0, c1) + 128),
            clampByte(y + colourTerm(kC0ToByte1, c0, kC1ToByte1, c1) + 128),
            clampByte(y + colourTerm(kC0ToByte2, c0, kC1ToByte2, c1) + 128)};
}

// Converts one macroblock into the pixels of a width x height tile at
// `target`, its top-left pixel at (x, y) of the tile. Writes only pixels
// inside the tile and only whole rows inside `target`.
void storeMacroblock(const MacroblockSamples& samples, std::span<std::uint8_t> target,
                     std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y);

// storeMacroblock with the same result, a whole row of 16 pixels at a time
// and the chroma terms of each chroma entry worked out once for its four
// pixels. Macroblocks that reach past the tile or `target` are left to
// storeMacroblock.
void storeMacroblockFast(const MacroblockSamples& samples, std::span<std::uint8_t> target,
                         std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y);

}  // namespace grp
