// The BMP files the programs write, in one place: grp2bmp's writer (BmpSave),
// grptool's files for standard output and its pictures drawn or converted
// from PNG all lay them out as follows (numbers little-endian):
//   14-byte BITMAPFILEHEADER: "BM", the file size, 0 (reserved), the offset
//     of the pixel rows;
//   40-byte BITMAPINFOHEADER: 40, width, height (positive: the rows are
//     stored bottom-up), 1 plane, 4, 8 or 24 bits a pixel, BI_RGB, 0 for the
//     image size and both resolutions, the number of colours (16, 256 or 0),
//     0 important colours;
//   the palette: 16 or 256 entries of blue, green, red, 0 (none at 24 bits);
//   the rows, bottom row first, each padded with zero bytes to a multiple
//     of 4.
// A row holds as many bytes as the canvas gives it (canvas_layout.h): 4-bit
// rows are (W + 1) / 2 bytes with the left pixel in the high nibble, 8-bit
// rows W bytes, 24-bit rows 3 * W bytes of blue, green, red. Of a 4-bit row
// of odd width the last byte's low nibble is written as it stands, so what
// the canvas holds there stays in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/color15.h"

namespace grp {

// The file header and the info header.
inline constexpr std::size_t kBmpHeaderSize = 54;
// The header with the largest palette.
inline constexpr std::size_t kBmpMaxHeadSize = kBmpHeaderSize + 4 * 256;

struct BmpShape {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 24;      // 4, 8 or 24
    std::uint32_t colours = 0;    // palette entries: 16, 256 or 0
    std::uint64_t rowBytes = 0;   // pixel bytes a row
    std::uint64_t padding = 0;    // zero bytes after each row
    std::uint64_t headBytes = 0;  // headers and palette: the offset of the rows
    std::uint64_t fileBytes = 0;
};

// The file of a width x height image whose rows are laid out as `layout`:
// 4 bits and 16 colours, 8 bits and 256, or 24 bits.
[[nodiscard]] BmpShape bmpShape(CanvasLayout layout, std::uint32_t width, std::uint32_t height);

// Writes both headers and the palette into the first shape.headBytes bytes
// of `out` and gives them back. Palette entries past those of `palette` are
// black; entries past the shape's colours are not written.
std::span<const std::uint8_t> writeBmpHeader(std::span<std::uint8_t> out, const BmpShape& shape,
                                             std::span<const Bgr> palette);

// The first `count` (at most 256) palette entries widened from Color15 words
// as stored (two bytes each); a byte past the words counts as 0, and the
// entries from `count` on are black.
[[nodiscard]] std::array<Bgr, 256> widenPalette(ByteView words, std::uint32_t count);

// Writes `head` (as writeBmpHeader gives it), then the image's rows
// bottom-up, each followed by its padding, through sink.write(bytes), which
// returns false on failure. `rows` holds the rows of shape.rowBytes bytes
// each from the top row on, one after the other (as the canvas does), at
// least shape.rowBytes * shape.height bytes (std::out_of_range if not).
// False when a write fails.
template <typename Sink>
[[nodiscard]] bool writeBmpRows(Sink& sink, std::span<const std::uint8_t> head,
                                std::span<const std::uint8_t> rows, const BmpShape& shape) {
    static constexpr std::array<std::uint8_t, 3> kZeros{};
    if (shape.rowBytes * shape.height > rows.size()) {
        throw std::out_of_range("the BMP rows run past the image");
    }
    if (!sink.write(head)) return false;
    const auto rowBytes = static_cast<std::size_t>(shape.rowBytes);
    const auto pad =
        std::span<const std::uint8_t>(kZeros).first(static_cast<std::size_t>(shape.padding));
    for (std::uint32_t r = shape.height; r-- > 0;) {
        if (!sink.write(rows.subspan(std::size_t{r} * rowBytes, rowBytes)) || !sink.write(pad)) {
            return false;
        }
    }
    return true;
}

// The whole file in memory: `head` and the rows, as writeBmpRows writes
// them into a file.
[[nodiscard]] std::vector<std::uint8_t> bmpFileInMemory(std::span<const std::uint8_t> head,
                                                        std::span<const std::uint8_t> rows,
                                                        const BmpShape& shape);

}  // namespace grp
