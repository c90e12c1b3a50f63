// What the fuzz targets share: a check that stops the run with a message,
// and a sink that every output byte is folded into, so that each byte the
// decoders leave behind is read once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace grpfuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) fail(what);
}

inline volatile std::uint32_t g_sink = 0;

inline void readAll(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) sum = sum * 31 + b;
    g_sink = g_sink + sum;
}

// A single tile's input: its width and height in the first two bytes, then
// the tile's data (LZ stream or DCT tile) up to the end.
struct TileInput {
    std::int32_t width;
    std::int32_t height;
    std::span<const std::uint8_t> data;
};

inline bool splitTileInput(const std::uint8_t* bytes, std::size_t size, TileInput& input) {
    if (size < 2) return false;
    input = {bytes[0], bytes[1], std::span(bytes + 2, size - 2)};
    return true;
}

}  // namespace grpfuzz
