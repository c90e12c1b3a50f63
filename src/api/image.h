// The library's image: a picture as the walk finished it, kept in two forms.
// The canvas rows as the BMP file has them (a 16-colour image's nibbles
// exchanged, the last nibble of an odd row what the canvas held there) and
// the record's palette words make the BMP file; the pixels a byte an index
// or three a colour, with the palette widened to red, green and blue, are
// what the caller reads and what the PNG file is made of.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bmp/finished_image.h"
#include "grp2bmp/grp2bmp.h"

struct grp2bmp_image {
    std::uint32_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    grp::CanvasLayout layout = grp::CanvasLayout::Rgb24;
    std::string name;
    std::vector<std::uint8_t> rows;          // the canvas bytes of the image
    std::vector<std::uint8_t> paletteWords;  // 2 * colours bytes, as stored
    std::vector<std::uint8_t> palette;       // 3 * colours bytes: red, green, blue
    std::vector<std::uint8_t> pixels;        // rows from the top
};

namespace grp::api {

// The image of a finished picture whose canvas the writer has left as
// written (leaveCanvasAsWritten). Nothing when the image does not fit the
// canvas it is given.
[[nodiscard]] std::unique_ptr<grp2bmp_image> imageOf(const FinishedImage& image);

[[nodiscard]] grp2bmp_format formatOf(CanvasLayout layout);
[[nodiscard]] std::uint32_t coloursOfImage(const grp2bmp_image& image);

// The BMP file grp2bmp writes of it, and the PNG file of grptool extract
// --png; nothing, with `error` saying why, when there is none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> bmpOf(const grp2bmp_image& image,
                                                             std::string& error);
[[nodiscard]] std::optional<std::vector<std::uint8_t>> pngOf(const grp2bmp_image& image, int level,
                                                             std::string& error);

}  // namespace grp::api
