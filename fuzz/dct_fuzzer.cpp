// The DCT tile decoder alone: a tile of width x height (the first two input
// bytes) decoding the tile data that follows (8-byte header, then the bit
// stream), which ends where the input ends. The tile is then placed into a
// canvas holding an image of the tile's size.
//
// The scalar and the AVX2 kernels (where the processor has them) must give
// the same pixels and the same run-out flag. A second decode of only the
// tile's top-left quarter (what a tile reaching past its image's edges
// shows) must give the same pixels there.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/cpu_features.h"
#include "common/globals.h"
#include "common/limits.h"
#include "dct/jpeg_load.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grpfuzz::TileInput input;
    if (!grpfuzz::splitTileInput(data, size, input)) return 0;
    const grp::ByteView tileData(input.data);

    grp::allowSimd(false);
    grp::JpegLoad scalar(input.width, input.height);
    const grp::DctResult scalarResult = scalar.decode(tileData);
    grp::allowSimd(true);
    grp::JpegLoad tile(input.width, input.height);
    const grp::DctResult result = tile.decode(tileData);
    grpfuzz::readAll(tile.tilePixels());
    grpfuzz::check(result.streamRanOut == scalarResult.streamRanOut,
                   "the scalar kernels see the stream run out otherwise");
    grpfuzz::check(std::equal(tile.tilePixels().begin(), tile.tilePixels().end(),
                              scalar.tilePixels().begin(), scalar.tilePixels().end()),
                   "the scalar kernels decode to other pixels");

    const std::int32_t visibleWidth = (input.width + 1) / 2;
    const std::int32_t visibleHeight = (input.height + 1) / 2;
    grp::JpegLoad part(input.width, input.height);
    (void)part.decodeVisible(tileData, visibleWidth, visibleHeight);
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(input.width);
    for (std::int32_t row = 0; visibleWidth > 0 && row < visibleHeight; ++row) {
        const std::size_t at = static_cast<std::size_t>(row) * rowBytes;
        grpfuzz::check(std::memcmp(tile.tilePixels().data() + at, part.tilePixels().data() + at,
                                   3 * static_cast<std::size_t>(visibleWidth)) == 0,
                       "the visible part decodes to other pixels than the whole tile");
    }

    static std::vector<std::uint8_t> canvas(grp::kCanvasSize);
    grp::g_imageWidth = input.width;
    grp::g_imageHeight = input.height;
    tile.putTile(tile.tilePixels(), canvas, 0, 0);
    grpfuzz::readAll(std::span(canvas).first(3 * static_cast<std::size_t>(input.width) *
                                             static_cast<std::size_t>(input.height)));
    return 0;
}
