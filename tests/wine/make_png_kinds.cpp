// Writes a PNG file of every colour type and depth that pack reads into a
// folder (palette of 1 to 8 bits, with and without tRNS; grey of 1 to 16
// bits, with tRNS and with alpha; RGB and RGBA of 8 and 16 bits, RGB with
// tRNS; interlaced files), with libpng, so that grptool.exe's reading
// through the Windows Imaging Component can be compared with the native
// grptool's (tests/wine/run-grptool packs them with both). The samples
// follow fixed formulas.
//
//   make_png_kinds FOLDER
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "grptool/support/png_writer.h"

namespace {

struct Kind {
    const char* name;
    int colourType;
    int depth;
    bool interlaced = false;
    bool transparent = false;  // a tRNS chunk
};

constexpr Kind kKinds[] = {
    {"palette-1", PNG_COLOR_TYPE_PALETTE, 1},
    {"palette-2", PNG_COLOR_TYPE_PALETTE, 2},
    {"palette-4", PNG_COLOR_TYPE_PALETTE, 4},
    {"palette-8", PNG_COLOR_TYPE_PALETTE, 8},
    {"palette-8-trns", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    {"palette-4-interlaced", PNG_COLOR_TYPE_PALETTE, 4, true},
    {"grey-1", PNG_COLOR_TYPE_GRAY, 1},
    {"grey-2", PNG_COLOR_TYPE_GRAY, 2},
    {"grey-4", PNG_COLOR_TYPE_GRAY, 4},
    {"grey-8", PNG_COLOR_TYPE_GRAY, 8},
    {"grey-16", PNG_COLOR_TYPE_GRAY, 16},
    {"grey-8-trns", PNG_COLOR_TYPE_GRAY, 8, false, true},
    {"grey-alpha-8", PNG_COLOR_TYPE_GRAY_ALPHA, 8},
    {"grey-alpha-16", PNG_COLOR_TYPE_GRAY_ALPHA, 16},
    {"rgb-8", PNG_COLOR_TYPE_RGB, 8},
    {"rgb-16", PNG_COLOR_TYPE_RGB, 16},
    {"rgb-8-trns", PNG_COLOR_TYPE_RGB, 8, false, true},
    {"rgb-8-interlaced", PNG_COLOR_TYPE_RGB, 8, true},
    {"rgba-8", PNG_COLOR_TYPE_RGB_ALPHA, 8},
    {"rgba-16", PNG_COLOR_TYPE_RGB_ALPHA, 16},
};

int samplesOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

grptest::Png pngOf(const Kind& kind) {
    grptest::Png png;
    png.width = 13;
    png.height = 7;
    png.colourType = kind.colourType;
    png.depth = kind.depth;
    png.interlaced = kind.interlaced;
    const int samples = samplesOf(kind.colourType);
    const std::uint32_t top = kind.colourType == PNG_COLOR_TYPE_PALETTE
                                  ? (1u << (kind.depth < 8 ? kind.depth : 5)) - 1
                                  : (1u << kind.depth) - 1;
    for (std::uint32_t y = 0; y < png.height; ++y) {
        for (std::uint32_t x = 0; x < png.width; ++x) {
            for (int s = 0; s < samples; ++s) {
                // Every level shows somewhere, and the extremes of alpha.
                const std::uint32_t v =
                    (x * 977 + y * 5399 + static_cast<std::uint32_t>(s) * 131 + x * y * 61) %
                    (top + 1);
                png.samples.push_back(static_cast<std::uint16_t>(v));
            }
        }
    }
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
        for (std::uint32_t i = 0; i <= top; ++i) {
            png.palette.push_back({static_cast<std::uint8_t>(i * 37),
                                   static_cast<std::uint8_t>(i * 91),
                                   static_cast<std::uint8_t>(255 - i * 13)});
        }
        if (kind.transparent) png.paletteAlpha = {0, 128, 255, 7};
    } else if (kind.transparent) {
        png.transparent.assign(static_cast<std::size_t>(samples), 0);
        for (int s = 0; s < samples; ++s)
            png.transparent[static_cast<std::size_t>(s)] = png.samples[static_cast<std::size_t>(s)];
    }
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_png_kinds FOLDER\n");
        return 2;
    }
    for (const Kind& kind : kKinds) {
        std::string error;
        const auto bytes = grptest::buildPng(pngOf(kind), error);
        const std::string path = std::string(argv[1]) + "/" + kind.name + ".png";
        std::ofstream out(path, std::ios::binary);
        if (!bytes ||
            !out.write(reinterpret_cast<const char*>(bytes->data()),
                       static_cast<std::streamsize>(bytes->size())) ||
            !out.flush()) {
            std::fprintf(stderr, "make_png_kinds: %s: %s\n", path.c_str(),
                         bytes ? "cannot be written" : error.c_str());
            return 1;
        }
    }
    return 0;
}
