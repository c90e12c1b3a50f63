// Writes PNG files of every colour type and depth with libpng, for the tests
// of what pack reads: the samples are given at the file's own depth.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace grptest {

struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int colourType = 0;  // PNG_COLOR_TYPE_*
    int depth = 8;       // 1, 2, 4, 8 or 16, as the colour type allows
    bool interlaced = false;
    // Per pixel, rows from the top, the samples of the colour type (an
    // index; grey; grey, alpha; red, green, blue; red, green, blue, alpha).
    std::vector<std::uint16_t> samples;
    std::vector<std::array<std::uint8_t, 3>> palette;
    // tRNS: the alpha of the first palette entries, or the one grey level
    // or colour (1 or 3 samples) that is transparent.
    std::vector<std::uint8_t> paletteAlpha;
    std::vector<std::uint16_t> transparent;
};

// The file, or nothing with `error` saying what libpng refused.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> buildPng(const Png& png, std::string& error);

}  // namespace grptest
