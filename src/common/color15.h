// Color15: a 16-bit colour word, little-endian in the archive.
//   bits 0-4 red, 5-9 green, 10-14 blue, bit 15 ignored.
// It widens to three bytes in the order blue, green, red, each 5-bit
// component c becoming c * 8 (31 becomes 0xF8, not 0xFF). Direct-colour
// pixels and palette entries are widened by this one rule.
#pragma once

#include <array>
#include <cstdint>

namespace grp {

struct Bgr {
    std::uint8_t blue;
    std::uint8_t green;
    std::uint8_t red;
};

[[nodiscard]] constexpr Bgr expandColor15(std::uint16_t word) {
    return Bgr{static_cast<std::uint8_t>((word & 0x7C00u) >> 7),
               static_cast<std::uint8_t>((word & 0x03E0u) >> 2),
               static_cast<std::uint8_t>((word & 0x001Fu) << 3)};
}

[[nodiscard]] constexpr Bgr expandColor15(std::uint8_t low, std::uint8_t high) {
    return expandColor15(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace grp
