// The part of the canvas that one tile's placement writes: the tile clipped
// to its image (and the image to the canvas), in rows and canvas bytes. The
// placement functions (DecodeLZ::putTile, JpegLoad::putTile) write exactly
// these bytes and no others, each from the tile's pixels alone, whatever
// the canvas held before.
#pragma once

#include <cstdint>

namespace grp {

struct CanvasArea {
    std::uint64_t top = 0;   // the first row
    std::uint64_t rows = 0;  // rows from top on
    std::uint64_t left = 0;  // the first byte in each row
    std::uint64_t bytes = 0;

    [[nodiscard]] bool empty() const { return rows == 0 || bytes == 0; }
    // Whether `part` is not empty and lies within this area.
    [[nodiscard]] bool holds(const CanvasArea& part) const {
        return !part.empty() && part.top >= top && part.left >= left &&
               part.top + part.rows <= top + rows && part.left + part.bytes <= left + bytes;
    }
};

}  // namespace grp
