// The DCT tile decoder alone: a tile of width x height (the first two input
// bytes) decoding the tile data that follows (8-byte header, then the bit
// stream), which ends where the input ends. The tile is then placed into a
// canvas holding an image of the tile's size.
#include <vector>

#include "common/globals.h"
#include "common/limits.h"
#include "dct/jpeg_load.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grpfuzz::TileInput input;
    if (!grpfuzz::splitTileInput(data, size, input)) return 0;

    grp::JpegLoad tile(input.width, input.height);
    (void)tile.decode(grp::ByteView(input.data));
    grpfuzz::readAll(tile.tilePixels());

    static std::vector<std::uint8_t> canvas(grp::kCanvasSize);
    grp::g_imageWidth = input.width;
    grp::g_imageHeight = input.height;
    tile.putTile(tile.tilePixels(), canvas, 0, 0);
    grpfuzz::readAll(std::span(canvas).first(3 * static_cast<std::size_t>(input.width) *
                                             static_cast<std::size_t>(input.height)));
    return 0;
}
