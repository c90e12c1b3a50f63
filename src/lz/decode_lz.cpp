// The tile object's sizes (the LZ buffer and a stored tile's source bytes)
// and the messages of its stops. The token loops are in lz_fast_loop.cpp and
// lz_checked_loop.cpp, the match copies in match_copy.h.
#include "lz/decode_lz.h"

#include <algorithm>

namespace grp {

const char* describe(LzStop stop) {
    switch (stop) {
        case LzStop::None: return "decoded in full";
        case LzStop::OutputFull: return "a token would write past the tile's buffer";
        case LzStop::DistanceBeforeStart:
            return "a match would copy from before the tile's first byte";
        case LzStop::StreamPastEnd: return "the stream runs past the end of the record";
        case LzStop::ExtensionTooLong: return "a length extension has 32 or more 1 bits";
    }
    return "unknown";
}

std::size_t DecodeLZ::bufferBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width < 0 ? 0 : width) *
           static_cast<std::size_t>(height < 0 ? 0 : height) * 3;
}

DecodeLZ::DecodeLZ(std::int32_t width, std::int32_t height)
    : width(width), height(height), ownPixels(bufferBytes(width, height)), pixels(ownPixels) {}

DecodeLZ::DecodeLZ(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer)
    : width(width),
      height(height),
      pixels(buffer.first(std::min(buffer.size(), bufferBytes(width, height)))) {}

std::uint64_t DecodeLZ::sourceBytes(std::uint8_t format, std::uint32_t width,
                                    std::uint32_t height) {
    switch (format) {
        case 0: return std::uint64_t{width / 2} * height;
        case 1: return std::uint64_t{width} * height;
        case 2: return 2 * std::uint64_t{width} * height;
        default: return 0;
    }
}

}  // namespace grp
