/*
 * Works out the sizes of a BMP file, fills in its head, widens stored palettes and builds whole
 * files in memory. The caller first gets a shape from bmpShape, then has writeBmpHeader store its
 * sizes and the palette in a buffer the caller owns, and passes the resulting head on with the
 * rows. Nothing is kept between calls, so the same shape must go to each step for offsets and row
 * lengths to agree.
 */
#include "bmp/bmp_header.h"

#include <algorithm>

#include "common/le_write.h"

namespace grp {
namespace {

// Keeps what writeBmpRows writes in memory.
struct ByteSink {
    std::vector<std::uint8_t>& bytes;
    bool write(std::span<const std::uint8_t> more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return true;
    }
};

}  // namespace

BmpShape bmpShape(CanvasLayout layout, std::uint32_t width, std::uint32_t height) {
    BmpShape shape;
    shape.width = width;
    shape.height = height;
    shape.bits = layout == CanvasLayout::Nibbles4 ? 4 : layout == CanvasLayout::Bytes8 ? 8 : 24;
    shape.colours = layout == CanvasLayout::Nibbles4 ? 16
                    : layout == CanvasLayout::Bytes8 ? 256
                                                     : 0;
    shape.rowBytes = canvasRowBytes(layout, width);
    // The outer remainder turns 4 into 0 for rows that already end on a multiple of 4: 15 bytes
    // give 1, 16 bytes give 0.
    shape.padding = (4 - shape.rowBytes % 4) % 4;
    shape.headBytes = kBmpHeaderSize + 4 * std::uint64_t{shape.colours};
    shape.fileBytes = shape.headBytes + (shape.rowBytes + shape.padding) * height;
    return shape;
}

std::span<const std::uint8_t> writeBmpHeader(std::span<std::uint8_t> out, const BmpShape& shape,
                                             std::span<const Bgr> palette) {
    if (shape.headBytes > out.size()) throw std::out_of_range("the BMP header does not fit");
    const std::span<std::uint8_t> head = out.first(static_cast<std::size_t>(shape.headBytes));
    // Fields not set below, the fourth byte of each palette entry and entries the palette lacks
    // rely on this, also when the buffer held an earlier head.
    std::fill(head.begin(), head.end(), std::uint8_t{0});
    head[0] = 'B';
    head[1] = 'M';
    // The size fields hold 32 bits; every image the canvas holds is far
    // smaller.
    put32le(head, 2, static_cast<std::uint32_t>(shape.fileBytes));
    put32le(head, 10, static_cast<std::uint32_t>(shape.headBytes));
    put32le(head, 14, 40);
    put32le(head, 18, shape.width);
    put32le(head, 22, shape.height);
    put16le(head, 26, 1);
    put16le(head, 28, shape.bits);
    put32le(head, 46, shape.colours);
    for (std::size_t i = 0; i < shape.colours && i < palette.size(); ++i) {
        std::uint8_t* entry = &head[kBmpHeaderSize + 4 * i];
        entry[0] = palette[i].blue;
        entry[1] = palette[i].green;
        entry[2] = palette[i].red;
    }
    return head;
}

std::array<Bgr, 256> widenPalette(ByteView words, std::uint32_t count) {
    std::array<Bgr, 256> palette{};
    const std::size_t entries = std::min<std::size_t>(count, palette.size());
    const std::span<const std::uint8_t> bytes = words.bytes();
    // The whole words first, then a last one cut short.
    const std::size_t whole = std::min(entries, bytes.size() / 2);
    for (std::size_t i = 0; i < whole; ++i)
        palette[i] = expandColor15(bytes[2 * i], bytes[2 * i + 1]);
    // With 5 bytes and a count of 16, two entries are whole; entry 2 takes byte 4 and a 0, and the
    // rest take two zeros.
    for (std::size_t i = whole; i < entries; ++i) {
        palette[i] = expandColor15(words.u8(2 * i).value_or(0), words.u8(2 * i + 1).value_or(0));
    }
    return palette;
}

std::vector<std::uint8_t> bmpFileInMemory(std::span<const std::uint8_t> head,
                                          std::span<const std::uint8_t> rows,
                                          const BmpShape& shape) {
    std::vector<std::uint8_t> file;
    // Within the canvas or a picture of at most 65535 x 65535 pixels.
    file.reserve(static_cast<std::size_t>(shape.fileBytes));
    // The sink refers to `file`, so the rows land in the vector returned below. Too few rows throw
    // before anything is added.
    ByteSink sink{file};
    // Memory takes every write.
    static_cast<void>(writeBmpRows(sink, head, rows, shape));
    return file;
}

}  // namespace grp
