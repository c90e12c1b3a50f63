/*
 * Turns a finished image into the bytes of a complete BMP file in memory. The colour count picks
 * the pixel layout, which fixes the row length; the canvas is checked against that before the
 * buffer is sized. Header, palette and rows are then written at fixed offsets into the one
 * zero-filled buffer. On failure the result is empty and the reason is in `error`, which success
 * leaves untouched.
 */
#include "image_bytes.h"

#include <algorithm>
#include <cstddef>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/color15.h"

namespace grptool {
namespace {

// Low byte first, as BMP needs; bits above 16 are dropped, which put32 relies on: 0x12345678 is
// stored as 78 56 34 12.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

}  // namespace

std::optional<Bytes> bmpFileBytes(const grp::FinishedImage& image, std::uint32_t width,
                                  std::uint32_t height, std::string& error) {
    const bool indexed = image.colours != 0;
    if (indexed && image.colours != 16 && image.colours != 256) {
        error = "the image does not fit the canvas";
        return std::nullopt;
    }
    const grp::CanvasLayout layout = !indexed              ? grp::CanvasLayout::Rgb24
                                     : image.colours == 16 ? grp::CanvasLayout::Nibbles4
                                                           : grp::CanvasLayout::Bytes8;
    const std::uint64_t rowBytes = grp::canvasRowBytes(layout, width);
    // The copy below reads height * rowBytes bytes unchecked, so a shorter canvas must stop here;
    // surplus bytes are ignored.
    if (rowBytes * height > image.canvas.size()) {
        error = "the image does not fit the canvas";
        return std::nullopt;
    }
    const std::uint32_t colours = indexed ? static_cast<std::uint32_t>(image.colours) : 0;
    // A row of 15 bytes gets 1 more, one of 16 gets none: the outer % 4 turns 4 into 0.
    const std::uint64_t pad = (4 - rowBytes % 4) % 4;
    const std::size_t offset = grp::BmpSave::kHeaderSize + 4 * std::size_t{colours};
    // Within the canvas, so far below 4 GiB.
    const auto size = static_cast<std::size_t>(offset + (rowBytes + pad) * height);

    // Header fields not set below, each palette entry's fourth byte and the row padding rely on
    // this zero fill.
    Bytes bmp(size, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 2, static_cast<std::uint32_t>(size));
    put32(bmp, 10, static_cast<std::uint32_t>(offset));
    put32(bmp, 14, 40);
    put32(bmp, 18, width);
    put32(bmp, 22, height);
    put16(bmp, 26, 1);
    put16(bmp, 28, layout == grp::CanvasLayout::Nibbles4 ? 4 : indexed ? 8 : 24);
    put32(bmp, 46, colours);
    for (std::uint32_t i = 0; i < colours; ++i) {
        // Two bytes per colour; one missing from a short palette counts as 0.
        const grp::Bgr c = grp::expandColor15(image.palette.u8(2 * i).value_or(0),
                                              image.palette.u8(2 * i + 1).value_or(0));
        std::uint8_t* at = &bmp[grp::BmpSave::kHeaderSize + 4 * i];
        at[0] = c.blue;
        at[1] = c.green;
        at[2] = c.red;
    }
    // Rows bottom-up, each padded with zeros to a multiple of 4 bytes.
    const auto row = static_cast<std::size_t>(rowBytes);
    // With height 3, canvas row 0 lands in file row 2.
    for (std::uint32_t r = 0; r < height; ++r) {
        const auto from = image.canvas.begin() + static_cast<std::ptrdiff_t>(r * row);
        std::copy(
            from, from + static_cast<std::ptrdiff_t>(row),
            bmp.begin() + static_cast<std::ptrdiff_t>(
                              offset + (height - 1 - r) * (row + static_cast<std::size_t>(pad))));
    }
    return bmp;
}

}  // namespace grptool
