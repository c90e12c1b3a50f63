// Reading BMP files: every size and offset the file claims is checked
// against the file before it is used.
//
// A BMP is a 14-byte file header ("BM", file size, reserved, offset of the
// pixel data), an info header, the masks and the palette, then the pixels.
// Read are
//   - info headers of 12 bytes (BITMAPCOREHEADER: 16-bit sizes, palette
//     entries of 3 bytes) and of 40 bytes or more (BITMAPINFOHEADER and its
//     V2 to V5 forms: 32-bit sizes, palette entries of 4 bytes, the colour
//     masks at bytes 40 to 55 of the larger forms);
//   - 1, 2, 4 and 8 bits a pixel with a palette (as many entries as the
//     header's colour count says, 2^bits when it is 0 or larger, fewer when
//     the pixel data starts earlier), uncompressed, RLE8 (8 bits) or RLE4
//     (4 bits);
//   - 16 and 32 bits a pixel, with the default masks (5-5-5, or 8-8-8 and
//     alpha in the top byte) or those of BI_BITFIELDS (after a 40-byte header,
//     or in the larger ones with their alpha mask) and BI_ALPHABITFIELDS;
//   - 24 bits a pixel (blue, green, red);
//   - rows from the bottom (positive height) or from the top (negative);
//     either side may be 0.
// Colour components of n bits keep their top bits (c << (8 - n) for n <= 8,
// as the archive widens its own 5-bit colours); alpha is scaled to 0..255.
// An alpha channel whose every value is 0 is taken for an unused one (as the
// top byte of most 32-bit files is): the picture is opaque. Pixels that an
// RLE picture skips (by a delta or an early end of line) are index 0.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "grptool/picture/picture.h"

namespace grptool {

[[nodiscard]] std::optional<SourcePicture> readBmp(std::span<const std::uint8_t> file,
                                                   std::string& error);

}  // namespace grptool
