// Archives that ask for far more decoding than their size: many entries at
// one offset whose record sizes differ by a byte each (so that no two are
// the same record), one record of many tiles at (0, 0) on one stream, each
// tile a column narrower than the one before (so that no two share a decode,
// and each keeps the one column the next leaves uncovered). The tests build
// small ones, the benchmarks those of the full size.
#pragma once

#include <cstdint>

#include "support/archive_builder.h"

namespace grptest {

enum class CostlyKind : std::uint8_t {
    Dct,     // a stream of the cheapest macroblocks, filling the record
    Lz,      // 15-bit pixels: a literal, then long matches as long as a row
    Stored,  // 8-bit pixels, the tiles as tall as the record holds them
};

struct CostlyArchive {
    CostlyKind kind = CostlyKind::Dct;
    std::uint32_t entries = 2729;  // as many as a 32 KiB directory holds
    std::uint16_t width = 1296;    // the image; 1296 x 119 fills the canvas
    std::uint16_t height = 119;
    std::uint16_t tiles = 255;
    std::uint16_t tileHeight = 714;   // DCT and LZ tiles: the most pixels a tile may have
    std::uint32_t firstSize = 16870;  // the record size of the first entry
    // Entry i's record size: firstSize + i * sizeStep; 0 makes every entry
    // the same record, which the walk decodes once and replays.
    std::int32_t sizeStep = 1;

    // The directory, then one record as large as the largest entry's.
    [[nodiscard]] Bytes build() const;
};

}  // namespace grptest
