/*
 * Makes a decoded picture independent of the canvas it was decoded on, and encodes it as BMP or
 * PNG. imageOf copies each picture in two forms: the rows and palette words as staged, and pixels
 * and palette widened to whole bytes in red, green, blue order. bmpOf rebuilds a FinishedImage
 * from the first form, while pngOf works from the second. A change to the layout of either form
 * has to be made in imageOf and in its reader together.
 */
#include "api/image.h"

#include <algorithm>
#include <array>

#include "bmp/bmp_header.h"
#include "common/canvas_layout.h"
#include "grptool/picture/image_bytes.h"
#include "grptool/picture/png_write.h"

namespace grp::api {

grp2bmp_format formatOf(CanvasLayout layout) {
    switch (layout) {
        case CanvasLayout::Nibbles4: return GRP2BMP_FORMAT_4BIT;
        case CanvasLayout::Bytes8: return GRP2BMP_FORMAT_8BIT;
        case CanvasLayout::Rgb24: return GRP2BMP_FORMAT_24BIT;
    }
    return GRP2BMP_FORMAT_NONE;
}

std::uint32_t coloursOfImage(const grp2bmp_image& image) {
    return static_cast<std::uint32_t>(coloursOf(image.layout));
}

std::unique_ptr<grp2bmp_image> imageOf(const FinishedImage& finished) {
    const std::uint64_t bytes = finished.imageBytes();
    // Keeps the copy below from running past the canvas; the caller gets a null pointer, not an
    // exception.
    if (bytes > finished.canvas.size()) return nullptr;
    auto image = std::make_unique<grp2bmp_image>();
    image->index = finished.entryIndex;
    image->width = finished.width;
    image->height = finished.height;
    image->layout = finished.layout;
    image->name = finished.entryName;
    const auto rows = finished.canvas.first(static_cast<std::size_t>(bytes));
    image->rows.assign(rows.begin(), rows.end());

    const std::size_t count = std::size_t{finished.width} * finished.height;
    const std::size_t stride = static_cast<std::size_t>(finished.rowBytes());
    if (finished.layout == CanvasLayout::Rgb24) {
        // The canvas holds blue, green, red.
        image->pixels.resize(3 * count);
        // Indexed as one run without the stride, which relies on 24-bit rows of exactly 3 times
        // the width. Pixel 1 lies in bytes 3 to 5 as blue, green, red, and its red goes from
        // rows[5] to pixels[3].
        for (std::size_t i = 0; i < count; ++i) {
            image->pixels[3 * i] = rows[3 * i + 2];
            image->pixels[3 * i + 1] = rows[3 * i + 1];
            image->pixels[3 * i + 2] = rows[3 * i];
        }
        return image;
    }
    const auto colours = static_cast<std::uint32_t>(finished.colours);
    // The words as staged; a byte past them counts as 0, as widenPalette
    // reads them.
    const auto words = finished.palette.subview(
        0, std::min<std::uint64_t>(finished.palette.size(), 2 * std::uint64_t{colours}));
    if (words) image->paletteWords.assign(words->bytes().begin(), words->bytes().end());
    image->paletteWords.resize(2 * std::size_t{colours});
    // The array holds 256 colours, so the loop below stays inside it only while colours is at most
    // 256.
    const std::array<Bgr, 256> widened = widenPalette(finished.palette, colours);
    image->palette.resize(3 * std::size_t{colours});
    for (std::uint32_t c = 0; c < colours; ++c) {
        image->palette[3 * c] = widened[c].red;
        image->palette[3 * c + 1] = widened[c].green;
        image->palette[3 * c + 2] = widened[c].blue;
    }
    image->pixels.resize(count);
    const bool nibbles = finished.layout == CanvasLayout::Nibbles4;
    for (std::uint32_t y = 0; y < finished.height; ++y) {
        // The source steps by its stride and the target by the width, so the padding of the rows
        // is left behind.
        const std::uint8_t* row = rows.data() + y * stride;
        std::uint8_t* out = image->pixels.data() + std::size_t{y} * finished.width;
        if (!nibbles) {
            std::copy_n(row, finished.width, out);
            continue;
        }
        // As written, the left pixel of a pair is the high nibble.
        for (std::uint32_t x = 0; x < finished.width; ++x) {
            // Pixels 4 and 5 share byte 2: the even one takes its high nibble, the odd one its
            // low. A byte 0xA3 gives 10, then 3.
            out[x] = static_cast<std::uint8_t>((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0x0F);
        }
    }
    return image;
}

namespace {

// The image as the writers of grp2bmp and grptool are given it. They only
// read the canvas.
FinishedImage finishedOf(const grp2bmp_image& image) {
    // The struct wants a span it could write through, hence the cast. The spans lead into the
    // image's own vectors, so the result must not outlive the image.
    auto& rows = const_cast<std::vector<std::uint8_t>&>(image.rows);
    return FinishedImage{image.name,
                         image.width,
                         image.height,
                         image.layout,
                         coloursOf(image.layout),
                         std::span<std::uint8_t>(rows),
                         ByteView(std::span<const std::uint8_t>(image.paletteWords)),
                         image.index};
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bmpOf(const grp2bmp_image& image, std::string& error) {
    return grptool::bmpFileBytes(finishedOf(image), image.width, image.height, error);
}

std::optional<std::vector<std::uint8_t>> pngOf(const grp2bmp_image& image, int level,
                                               std::string& error) {
    grptool::Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    // Written as i + 2 < size so that an empty palette, as 24-bit images have, ends the loop at
    // once; size() - 2 would wrap around.
    for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3) {
        picture.palette.push_back({image.palette[i], image.palette[i + 1], image.palette[i + 2]});
    }
    picture.pixels = image.pixels;
    return grptool::encodePng(picture, error, level);
}

}  // namespace grp::api
