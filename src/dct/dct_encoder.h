// The DCT tile encoder: the inverse of JpegLoad, for tools that build
// archives.
//
// A tile's pixels (rows of width * 3 bytes, in canvas order: byte 0, 1, 2 =
// blue, green, red) become one luminance and two chroma planes by inverting
// the decoder's colour conversion; the chroma planes are averaged over 2x2
// pixels (4:2:0). Each 16x16 macroblock, taken in the decoder's order (down
// each column of macroblocks, then the next column), gives six 8x8 blocks:
// chroma 0, chroma 1, luminance top-left, top-right, bottom-left,
// bottom-right. A block is transformed with an orthonormal forward DCT
// scaled to the decoder's inverse (the DC comes back as 2 * block[0], an AC
// coefficient as block[i] * matrix * quantScale / 8) and quantised with the
// fixed matrix and quantScale. The DC is coded as a difference with a size
// code (version 3 on) or as a fixed field (below 3), the AC coefficients as run/level codes,
// escapes where the table has none, and an end of block, all by DctStreamWriter
// (dct_stream_writer.h).
//
// The chroma blocks are reconstructed with the decoder's own inverse
// transform before the luminance is chosen, so that each pixel's luminance
// makes up for the chroma actually decoded. Pixels of a macroblock that lie
// outside the tile repeat the tile's last column and row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace grp {

// The tile data for JpegLoad::decode: the 8-byte header (quantScale in byte
// 4, the version in byte 6, the rest 0), then the bit stream as 16-bit
// little-endian words, padded with zero bits to a whole 32-bit unit.
// `pixels` holds width * height * 3 bytes; quantScale is 0..255. Version 3
// and above code the DC as differences; below 3, as the fixed 10-bit field
// (held to -512..511), with the same rounding.
[[nodiscard]] std::vector<std::uint8_t> encodeDctTile(std::span<const std::uint8_t> pixels,
                                                      std::int32_t width, std::int32_t height,
                                                      std::int32_t quantScale,
                                                      std::uint8_t version = 3);

}  // namespace grp
