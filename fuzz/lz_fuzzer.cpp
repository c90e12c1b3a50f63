// The LZ decoder alone: a tile of width x height (the first two input bytes)
// decoding the stream that follows, which ends where the input ends. Both
// builds of the decoder's fast loop must write what the plain reference
// decoder of the tests writes, report the same count and stop for the same
// reason, and leave the bytes past the tile's buffer alone. A decode that ends
// after fewer bytes wanted (as the extractor asks for the rows its image
// shows) must agree with the whole one up to where it ends.
#include <algorithm>
#include <vector>

#include "common/cpu_features.h"
#include "fuzz/fuzz_check.h"
#include "lz/decode_lz.h"
#include "lz/lz_reference_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    grpfuzz::TileInput input;
    if (!grpfuzz::splitTileInput(data, size, input)) return 0;
    const grp::ByteView stream(input.data);

    const std::size_t capacity = grp::DecodeLZ::bufferBytes(input.width, input.height);
    std::vector<std::uint8_t> want(capacity);
    const grp::LzResult reference = grptest::referenceDecodeLz(stream, want);

    // A guard of bytes after the buffer that the decoder must not touch.
    constexpr std::size_t kGuard = 64;
    constexpr std::uint8_t kGuardByte = 0xA5;
    for (const bool avx2 : {false, true}) {
        grp::allowSimd(avx2);
        std::vector<std::uint8_t> buffer(capacity + kGuard, kGuardByte);
        grp::DecodeLZ tile(input.width, input.height, buffer);
        const grp::LzResult result = tile.decode(stream);
        grpfuzz::check(result.written <= capacity, "wrote past the tile's buffer");
        grpfuzz::check(result.stop != grp::LzStop::None || result.written >= result.outputSize,
                       "stopped short without a reason");
        grpfuzz::check(result.stop == reference.stop, "stopped for another reason");
        grpfuzz::check(result.written == reference.written, "wrote another count");
        grpfuzz::check(result.outputSize == reference.outputSize, "read another output size");
        grpfuzz::check(
            std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(reference.written),
                       buffer.begin()),
            "wrote other bytes");
        grpfuzz::check(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(capacity),
                                   buffer.end(), [](std::uint8_t b) { return b == kGuardByte; }),
                       "touched bytes past the tile's buffer");
    }
    grp::allowSimd(true);

    // Up to some count of bytes, taken from the input's size. A stream
    // without its outputSize stops at once either way.
    const std::size_t wanted = (size * 2654435761u) % (capacity + 2);
    const std::size_t end = std::min(wanted, reference.outputSize);
    std::vector<std::uint8_t> early(capacity);
    grp::DecodeLZ tile(input.width, input.height, early);
    const grp::LzResult result = tile.decode(stream, early, wanted);
    grpfuzz::check(result.outputSize == reference.outputSize, "read another output size (wanted)");
    if (!stream.u24le(0) || (reference.stop != grp::LzStop::None && reference.written < end)) {
        grpfuzz::check(result.stop == reference.stop && result.written == reference.written,
                       "stopped otherwise before the bytes wanted");
    } else {
        grpfuzz::check(result.stop == grp::LzStop::None && result.written >= end &&
                           result.written <= reference.written,
                       "did not end after the bytes wanted");
    }
    grpfuzz::check(
        std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(result.written),
                   early.begin()),
        "wrote other bytes (wanted)");
    return 0;
}
