// The image record an entry points to. Offsets count from the record's first
// byte; little-endian throughout.
//
// ImageHeader, 16 bytes at offset 0:
//   0  2  width          pixels
//   2  2  height         pixels
//   4  1  tileCount      TileEntry records that follow the header
//   5  1  skipFlag       non-zero: the record is not extracted
//   6  1  -
//   7  1  pixelFormat    0 4-bit (16 colours), 1 8-bit (256), 2 Color15;
//                        not read for DCT records
//   8  3  paletteOffset  16 (format 0) or 256 (format 1) Color15 words
//  11  4  -
//  15  1  compression    0 stored, 1 DCT, 2..255 LZ
// TileEntry, 16 bytes, tile i at offset 16 + 16 * i:
//   0  2  width, 2 2 height, 4 2 x, 6 2 y (pixels; x, y place the tile's
//         top-left pixel in the image)
//   8  3  dataOffset     the tile's pixels, LZ stream or DCT stream
//  11  5  -
// A record is also skipped when its width's low byte is 0x10 and its height
// is 0 (the high byte of width is not examined).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/byte_view.h"

namespace grp {

inline constexpr std::size_t kImageHeaderSize = 16;
inline constexpr std::size_t kTileEntrySize = 16;

enum class Compression : std::uint8_t { Stored, Dct, Lz };

struct ImageHeader {
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t tileCount;
    std::uint8_t skipFlag;
    std::uint8_t pixelFormat;
    std::uint32_t paletteOffset;
    std::uint8_t compressionByte;

    [[nodiscard]] Compression compression() const {
        return compressionByte == 0   ? Compression::Stored
               : compressionByte == 1 ? Compression::Dct
                                      : Compression::Lz;
    }
    // Palette bytes staged for the record: 32, 512 or none.
    [[nodiscard]] std::uint32_t paletteBytes() const {
        if (compression() == Compression::Dct) return 0;
        return pixelFormat == 0 ? 32 : pixelFormat == 1 ? 512 : 0;
    }
};

struct TileEntry {
    std::uint16_t width;
    std::uint16_t height;
    std::uint16_t x;
    std::uint16_t y;
    std::uint32_t dataOffset;
};

[[nodiscard]] std::optional<ImageHeader> readImageHeader(ByteView record);

// The skip rule, read from as much of the header as the record holds: a
// placeholder record may be shorter than a whole header.
[[nodiscard]] bool isSkippedRecord(ByteView record);
[[nodiscard]] std::optional<TileEntry> readTileEntry(ByteView record, std::uint32_t index);

// The entries of the tile table up to the first that does not lie inside
// the record: what a damaged record's table still shows.
[[nodiscard]] std::vector<TileEntry> readTileTable(ByteView record, const ImageHeader& header);

}  // namespace grp
