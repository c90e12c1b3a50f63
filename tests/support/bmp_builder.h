// Builds BMP files of every kind grptool reads, byte by byte, for the tests
// and the fuzzers' seeds: every header field spelled out by the fixture.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/archive_builder.h"

namespace grptest {

struct BmpColour {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

struct Bmp {
    std::int32_t width = 0;
    std::int32_t height = 0;  // negative: rows from the top
    std::uint16_t bits = 24;
    std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS
    // 12 (BITMAPCOREHEADER), 40 (BITMAPINFOHEADER), 52, 56, 108 (V4), 124 (V5).
    std::uint32_t infoSize = 40;
    // Colour masks: after a 40-byte header, or in the larger ones from their
    // byte 40 on.
    std::vector<std::uint32_t> masks;
    std::vector<BmpColour> palette;            // 3-byte entries after a 12-byte header, else 4
    std::uint32_t coloursUsed = 0;             // biClrUsed as written
    Bytes pixels;                              // the pixel data as the file holds it
    std::optional<std::uint32_t> pixelOffset;  // default: right after the palette

    [[nodiscard]] Bytes build() const;
};

// Uncompressed rows of `bits` a pixel as the file holds them (bottom row
// first unless `topDown`), each padded to 4 bytes. values[y * width + x] is
// pixel (x, y) counted from the top: an index (1 to 8 bits, the leftmost
// pixel in the highest bits), a 16- or 32-bit word, or 0xRRGGBB (24 bits).
[[nodiscard]] Bytes bmpRows(const std::vector<std::uint32_t>& values, std::uint32_t width,
                            std::uint32_t height, std::uint16_t bits, bool topDown = false);

// RLE8 (bits 8) or RLE4 (bits 4) data of indices (rows from the top), bottom
// row first: a run where an index repeats, absolute runs elsewhere (padded
// to 16 bits), an end of line after each row and the end-of-picture mark.
[[nodiscard]] Bytes rleData(const std::vector<std::uint8_t>& indices, std::uint32_t width,
                            std::uint32_t height, std::uint16_t bits);

}  // namespace grptest
