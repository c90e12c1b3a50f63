// Draws the pictures of the demo archive into a folder: gradients, shapes,
// a text-like pattern and a smooth colour field, as BMP and PNG files of
// every kind that pack reads (4-bit and 8-bit paletted, 24-bit). Nothing is
// random: the same files every build.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"

namespace {

namespace fs = std::filesystem;
using grptool::Picture;
using grptool::Rgb;

constexpr double kPi = 3.14159265358979323846;

Picture paletted(std::uint32_t w, std::uint32_t h, std::vector<Rgb> palette,
                 const std::function<std::uint8_t(std::uint32_t, std::uint32_t)>& index) {
    Picture p{w, h, std::move(palette), {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) p.pixels.push_back(index(x, y));
    }
    return p;
}

Picture colour(std::uint32_t w, std::uint32_t h,
               const std::function<Rgb(std::uint32_t, std::uint32_t)>& rgb) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = rgb(x, y);
            p.pixels.insert(p.pixels.end(), {c.red, c.green, c.blue});
        }
    }
    return p;
}

std::uint8_t level(double v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
}

// Sixteen colours of an old console: black, greys, and bright hues.
std::vector<Rgb> sixteenColours() {
    return {{0, 0, 0},     {0, 0, 160},    {0, 160, 0},    {0, 160, 160},
            {160, 0, 0},   {160, 0, 160},  {160, 96, 0},   {176, 176, 176},
            {88, 88, 88},  {88, 88, 248},  {88, 248, 88},  {88, 248, 248},
            {248, 88, 88}, {248, 88, 248}, {248, 248, 88}, {248, 248, 248}};
}

// A rainbow of 256 colours around the hue circle, darker towards the end.
std::vector<Rgb> rainbow() {
    std::vector<Rgb> palette;
    for (int i = 0; i < 256; ++i) {
        const double h = i / 256.0 * 2 * kPi, v = 1.0 - (i % 32) / 64.0;
        palette.push_back({level(127.5 * v * (1 + std::cos(h))),
                           level(127.5 * v * (1 + std::cos(h - 2 * kPi / 3))),
                           level(127.5 * v * (1 + std::cos(h + 2 * kPi / 3)))});
    }
    return palette;
}

// Rows of glyph-like blocks: each "letter" a 5x7 cell whose strokes follow
// from its code, with spaces between words; text colour on a dark ground.
std::uint8_t textPixel(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t line = y / 12, row = y % 12, column = x / 7, cell = x % 7;
    if (row < 2 || row > 8 || cell > 4) return 1;
    const std::uint32_t code = (column * 7 + line * 13) % 23;
    if (code % 6 == 0) return 1;  // a space
    const std::uint32_t r = row - 2;
    const bool stroke = (cell == 0 && code % 2 == 0) || (cell == 4 && code % 3 != 0) ||
                        (r == 0 && code % 5 != 1) || (r == 3 && code % 4 < 2) ||
                        (r == 6 && code % 7 > 2) || (cell == 2 && code % 11 < 4);
    return stroke ? static_cast<std::uint8_t>(line % 2 == 0 ? 15 : 14) : 1;
}

bool write(const fs::path& path, const Picture& p) {
    std::string error;
    grptool::Bytes bytes;
    if (path.extension() == ".png") {
        const auto png = grptool::encodePng(p, error);
        if (!png) {
            std::fprintf(stderr, "error: %s: %s\n", path.string().c_str(), error.c_str());
            return false;
        }
        bytes = *png;
    } else {
        bytes = grptool::encodeBmp(p);
    }
    if (!grptool::writeWholeFile(path, bytes, error)) {
        std::fprintf(stderr, "error: %s: %s\n", path.string().c_str(), error.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder, ec);

    const auto pictures = {
        // 4-bit: a page of text-like glyphs, and stripes of an odd width.
        std::pair{"TITLE.bmp", paletted(224, 96, sixteenColours(), textPixel)},
        std::pair{"STRIPES.bmp", paletted(161, 100, sixteenColours(),
                                          [](std::uint32_t x, std::uint32_t y) {
                                              return static_cast<std::uint8_t>(((x + y) / 8) % 16);
                                          })},
        // 8-bit: shapes on a ground of rainbow bands, and concentric rings.
        std::pair{"SHAPES.png", paletted(200, 150, rainbow(),
                                         [](std::uint32_t x, std::uint32_t y) -> std::uint8_t {
                                             const double dx = x - 60.0, dy = y - 70.0;
                                             if (dx * dx + dy * dy < 40.0 * 40.0) return 200;
                                             if (x > 110 && x < 180 && y > 30 && y < 90) return 64;
                                             if (y > 100 && x > y - 10 && x < 2 * y - 60)
                                                 return 130;
                                             return static_cast<std::uint8_t>(x + y / 4);
                                         })},
        std::pair{"RINGS.png", paletted(160, 160, rainbow(),
                                        [](std::uint32_t x, std::uint32_t y) {
                                            const double r = std::hypot(x - 80.0, y - 80.0);
                                            return static_cast<std::uint8_t>(
                                                static_cast<int>(r * 3) % 256);
                                        })},
        // 24-bit, kept as 15-bit colour: a sky and a sunset.
        std::pair{"SKY.bmp",
                  colour(240, 120,
                         [](std::uint32_t x, std::uint32_t y) {
                             return Rgb{level(40 + y), level(90 + y), level(255 - x / 8)};
                         })},
        std::pair{"SUNSET.png",
                  colour(256, 144,
                         [](std::uint32_t x, std::uint32_t y) {
                             const double sun = std::hypot(x - 128.0, y - 110.0);
                             if (sun < 30) return Rgb{255, 230, 120};
                             if (y > 120) return Rgb{level(20 + (x % 32)), 30, level(60 + y / 4)};
                             return Rgb{level(255 - y / 2), level(80 + y), level(120 - y / 2)};
                         })},
        // 24-bit for the DCT: a smooth field of colour.
        std::pair{"PLASMA.png", colour(208, 160,
                                       [](std::uint32_t x, std::uint32_t y) {
                                           const double v = std::sin(x / 16.0) +
                                                            std::sin(y / 11.0) +
                                                            std::sin((x + y) / 23.0);
                                           return Rgb{level(128 + 120 * std::sin(v)),
                                                      level(128 + 120 * std::sin(v + 2)),
                                                      level(128 + 120 * std::sin(v + 4))};
                                       })},
        // Tiles that overlap their neighbours: a checker of soft squares.
        std::pair{
            "MOSAIC.png",
            colour(150, 110,
                   [](std::uint32_t x, std::uint32_t y) {
                       const bool dark = ((x / 25) + (y / 25)) % 2 == 0;
                       return dark ? Rgb{level(40 + x), 60, 90} : Rgb{230, level(200 - y), 120};
                   })},
    };
    for (const auto& [name, picture] : pictures) {
        if (!write(folder / name, picture)) return 1;
    }
    return 0;
}
