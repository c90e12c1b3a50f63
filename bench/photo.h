// Photographs for the benchmarks: JPEG files decoded with libjpeg-turbo and
// 8-bit RGB PNG files (non-interlaced) decoded with zlib, and the pixel sets
// the benchmarks derive from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace grpbench {

using Bytes = std::vector<std::uint8_t>;

// Rows from top to bottom, three bytes a pixel in the order red, green, blue.
struct Photo {
    int width = 0;
    int height = 0;
    Bytes rgb;
};

// Throws std::runtime_error when the file is not a photograph it can read.
[[nodiscard]] Photo loadPhoto(const std::filesystem::path& path);

// The part of `photo` from (x, y) on, `width` x `height`, clamped at its edges.
[[nodiscard]] Photo crop(const Photo& photo, int x, int y, int width, int height);

// 8-bit palette indices: 3 bits of red, 3 of green, 2 of blue.
[[nodiscard]] Bytes toIndexed332(const Photo& photo);
// The palette that goes with toIndexed332, 256 Color15 words as stored.
[[nodiscard]] Bytes palette332();
// 4-bit palette indices (a grey level from 0 to 15), two a byte, the left
// pixel in the low nibble; width must be even.
[[nodiscard]] Bytes toIndexed4(const Photo& photo);
// One Color15 word a pixel (low byte first): each component cut to 5 bits.
[[nodiscard]] Bytes toColor15(const Photo& photo);
// Three bytes a pixel in the canvas order blue, green, red: the pixels of a
// DCT tile for grp::encodeDctTile.
[[nodiscard]] Bytes toBgr(const Photo& photo);

[[nodiscard]] Bytes readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace grpbench
