// The LZ decoder alone: a tile of width x height (the first two input bytes)
// decoding the stream that follows, which ends where the input ends.
#include "fuzz_check.h"
#include "lz/decode_lz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grpfuzz::TileInput input;
    if (!grpfuzz::splitTileInput(data, size, input)) return 0;

    grp::DecodeLZ tile(input.width, input.height);
    const grp::LzResult result = tile.decode(grp::ByteView(input.data));
    const auto pixels = tile.tilePixels();
    grpfuzz::check(result.written <= pixels.size(), "wrote past the tile's buffer");
    grpfuzz::check(result.stop != grp::LzStop::None || result.written >= result.outputSize,
                   "stopped short without a reason");
    grpfuzz::readAll(pixels.first(result.written));
    return 0;
}
