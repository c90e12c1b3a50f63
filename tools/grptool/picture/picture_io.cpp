// BMP and PNG files in and out: the readers are in bmp_read.cpp and
// png_read.cpp, the PNG writer in png_write.cpp; here the choice between the
// readers, the BMP writer, the picture of an extracted image and whole files.
//
// BMP files are written as grp2bmp writes them, by the header and row
// writers of bmp/bmp_header.h.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bmp/bmp_header.h"
#include "bmp/output_file.h"
#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/limits.h"
#include "common/memory_failure.h"
#include "common/printable.h"
#include "grptool/picture/bmp_read.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_read.h"
#include "grptool/text/path_text.h"

namespace grptool {

using std::to_string;

// The file is read whole before its format is known, and the name's extension plays no part.
// `error` comes from whichever step fails: the reading, the chosen decoder or the check of the
// first bytes here.
std::optional<SourcePicture> readSourcePicture(const std::filesystem::path& path,
                                               std::string& error) {
    const auto file = readWholeFile(path, kMaxPictureFileSize, error);
    if (!file) return std::nullopt;
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // The size is compared first, so that a file shorter than the signature is not read past its
    // end. An empty file passes both tests by and ends at the message below.
    if (file->size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, file->begin())) {
        return readPng(*file, error);
    }
    if (file->size() >= 2 && (*file)[0] == 'B' && (*file)[1] == 'M') return readBmp(*file, error);
    error = "neither a BMP nor a PNG file";
    return std::nullopt;
}

std::optional<Picture> readPicture(const std::filesystem::path& path, std::string& error) {
    const auto source = readSourcePicture(path, error);
    if (!source) return std::nullopt;
    // flatten must be given somewhere to report transparency; callers that want to know it have to
    // call readSourcePicture and flatten themselves.
    bool transparent = false;
    return flatten(*source, Rgb{}, transparent);
}

Bytes encodeBmp(const Picture& picture) {
    // The palette's size decides, not the indices in use: 16 colours give 4 bits a pixel, 17 give
    // 8, even if the pixels show only two of them.
    const grp::CanvasLayout layout = !picture.paletted()            ? grp::CanvasLayout::Rgb24
                                     : picture.palette.size() <= 16 ? grp::CanvasLayout::Nibbles4
                                                                    : grp::CanvasLayout::Bytes8;
    const grp::BmpShape shape = grp::bmpShape(layout, picture.width, picture.height);
    // The rows from the top as the canvas holds them once the BMP writer has
    // exchanged its nibbles: blue, green, red, or the left pixel of a 4-bit
    // pair in the high nibble.
    const auto rowBytes = static_cast<std::size_t>(shape.rowBytes);
    // The zeros matter: the 4-bit branch ORs two pixels into one byte, and whatever a row holds
    // beyond its last pixel stays 0.
    Bytes rows(rowBytes * picture.height, 0);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = rows.data() + std::size_t{y} * rowBytes;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t at = std::size_t{y} * picture.width + x;
            if (shape.bits == 24) {
                row[3 * x] = picture.pixels[3 * at + 2];
                row[3 * x + 1] = picture.pixels[3 * at + 1];
                row[3 * x + 2] = picture.pixels[3 * at];
            } else if (shape.bits == 8) {
                row[x] = picture.pixels[at];
            } else {
                // Indices 3 and 10 become 0x3A. Both must be below 16, as the right one is not
                // masked and higher bits would run into its left neighbour. With an odd width the
                // last low nibble stays 0.
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? picture.pixels[at] << 4
                                                                   : picture.pixels[at]);
            }
        }
    }
    std::vector<grp::Bgr> palette;
    for (const Rgb& c : picture.palette) palette.push_back({c.blue, c.green, c.red});
    std::array<std::uint8_t, grp::kBmpMaxHeadSize> header{};
    return grp::bmpFileInMemory(grp::writeBmpHeader(header, shape, palette), rows, shape);
}

// The reverse of the packing in encodeBmp, from a canvas whose rows already run from the top.
// `width` and `height` must match the canvas, since its size is not checked here.
Picture pictureOfImage(const grp::FinishedImage& image, std::uint32_t width, std::uint32_t height,
                       NibbleOrder order) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    const std::uint64_t stride = grp::canvasRowBytes(image.layout, width);
    const std::size_t pixelCount = std::size_t{width} * height;
    if (image.layout == grp::CanvasLayout::Rgb24) {
        picture.pixels.resize(3 * pixelCount);
        // The 24-bit canvas is walked as one run of 3 bytes a pixel, without `stride`; only the
        // order of red and blue changes.
        for (std::size_t i = 0; i < pixelCount; ++i) {
            picture.pixels[3 * i] = image.canvas[3 * i + 2];
            picture.pixels[3 * i + 1] = image.canvas[3 * i + 1];
            picture.pixels[3 * i + 2] = image.canvas[3 * i];
        }
        return picture;
    }
    // Each colour takes two bytes, the low one first, so colour 5 is at bytes 10 and 11. A byte
    // beyond the palette's end counts as 0, which keeps the number of entries equal to `colours`.
    for (int i = 0; i < image.colours; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i);
        const auto low = image.palette.u8(at), high = image.palette.u8(at + 1);
        const grp::Bgr c = grp::expandColor15(low.value_or(0), high.value_or(0));
        picture.palette.push_back({c.red, c.green, c.blue});
    }
    picture.pixels.resize(pixelCount);
    const bool nibbles = image.layout == grp::CanvasLayout::Nibbles4;
    // The right pixel takes the other shift, 4 - leftShift. A byte 0x3A gives the pixels 3, 10
    // when Exchanged and 10, 3 when AsPlaced.
    const int leftShift = order == NibbleOrder::Exchanged ? 4 : 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = image.canvas.data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            picture.pixels[std::size_t{y} * width + x] =
                !nibbles ? row[x]
                         : static_cast<std::uint8_t>(
                               (row[x / 2] >> (x % 2 == 0 ? leftShift : 4 - leftShift)) & 0x0F);
        }
    }
    return picture;
}

bool writeWholeFile(const std::filesystem::path& path, const Bytes& bytes, std::string& error,
                    grp::OutputFailure* kind) {
    grp::OutputFile file;
    // Each step runs only if the one before it succeeded. The message and the kind are taken from
    // `file` before it is discarded.
    if (!file.create(textOf(path)) || !file.write(bytes) || !file.finish()) {
        error = file.failure();
        if (kind != nullptr) *kind = file.failureKind();
        file.discard();
        return false;
    }
    return true;
}

std::optional<Bytes> readWholeFile(const std::filesystem::path& path, std::uintmax_t limit,
                                   std::string& error) {
    std::error_code ec;
    // The size is asked for first, so that a file over the limit is refused before memory is
    // allocated for it.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    if (size > limit) {
        error = "the file of " + to_string(size) + " bytes is larger than the " + to_string(limit) +
                " bytes read";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    // `use` is given the address of `shown`, which therefore has to be declared before it and so
    // outlives it.
    const std::string shown = grp::escapeControlBytes(textOf(path));
    const grp::MemoryUse use("the file read into memory", size, &shown);
    Bytes bytes(static_cast<std::size_t>(size));
    // Catches a file that did not open as well as one that became shorter since its size was
    // taken. One that has grown is read only up to the earlier size.
    if (!in ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace grptool
