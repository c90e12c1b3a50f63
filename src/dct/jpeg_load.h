// JpegLoad: the tile object for DCT-coded tiles.
// (Decoder under construction: decode() currently leaves the tile black.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_view.h"

namespace grp {

struct DctResult {
    // Bits from beyond the record were consumed: the stream ran out.
    bool streamRanOut = false;
};

class JpegLoad {
public:
    JpegLoad(std::int32_t width, std::int32_t height);

    // Decodes the tile whose data (8-byte header, then the bit stream) begins
    // at the first byte of `data`; `data` runs to the end of the record.
    [[nodiscard]] DctResult decode(ByteView data, std::span<std::uint8_t> target);
    [[nodiscard]] DctResult decode(ByteView data) { return decode(data, pixels); }

    // Copies the tile into the 24-bit canvas at (x, y) of the image
    // g_imageWidth x g_imageHeight, clipped to the image.
    void putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                 std::int32_t x, std::int32_t y) const;

    [[nodiscard]] std::span<const std::uint8_t> tilePixels() const { return pixels; }

private:
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint8_t> pixels;
};

}  // namespace grp
