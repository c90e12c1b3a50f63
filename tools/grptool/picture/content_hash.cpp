/*
 * Chains one byte hash over a picture's size and shown colours, so that the result does not depend
 * on how the pixels are stored.
 */
#include "grptool/picture/content_hash.h"

#include <array>
#include <cstdio>

namespace grptool {

std::uint64_t fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
    for (const std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3u;
    }
    return hash;
}

std::uint64_t pixelHash(const Picture& picture) {
    std::array<std::uint8_t, 8> size{};
    for (int i = 0; i < 4; ++i) {
        // Shifts make the bytes independent of the machine: a width of 300 gives 2C 01 00 00.
        size[i] = static_cast<std::uint8_t>(picture.width >> (8 * i));
        size[4 + i] = static_cast<std::uint8_t>(picture.height >> (8 * i));
    }
    // Starting from the size tells 2x3 from 3x2 pictures with the same run of colours.
    std::uint64_t hash = fnv1a64(size);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const Rgb c = picture.colourAt(x, y);
            hash = fnv1a64(std::array<std::uint8_t, 3>{c.red, c.green, c.blue}, hash);
        }
    }
    return hash;
}

std::string hashText(std::uint64_t hash) {
    // 16 digits and the terminating null.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace grptool
