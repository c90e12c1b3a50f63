// BMP and PNG files in and out. Everything read from a file is checked
// before use: sizes against the file, indices against the palette.
//
// BMP: BITMAPFILEHEADER (14 bytes: "BM", file size, reserved, pixel offset),
// then an info header of at least 40 bytes (width, height, planes, bits a
// pixel, compression, ..., colours used), the palette of 4-byte entries
// (blue, green, red, 0), and rows padded to 4 bytes, bottom row first when
// the height is positive, top row first when it is negative.
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "bmp/output_file.h"
#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/limits.h"
#include "picture.h"

namespace grptool {
namespace {

using grp::ByteView;
using std::to_string;

// The archive holds 16-bit sizes: no larger picture can be packed.
constexpr std::uint32_t kMaxSide = 65535;

// No image of the canvas has more pixels (16 colours, two pixels a byte): a
// file that claims more is refused before its pixels are allocated.
bool tooManyPixels(std::uint32_t width, std::uint32_t height, std::string& error) {
    // The product is taken in 64 bits, so no pair of 32-bit sides can wrap round to a small count
    // and pass.
    if (std::uint64_t{width} * height <= grp::kMaxTilePixels) return false;
    error = "the picture " + to_string(width) + "x" + to_string(height) + " has more than the " +
            to_string(grp::kMaxTilePixels) + " pixels any archive picture can have";
    return true;
}

// The low byte goes first whatever the byte order of the machine: 0x1234 is stored as 34 12.
// Nothing checks `at`, so the caller's buffer must already reach past it.
void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

}  // namespace

// `at` counts pixels, not bytes, so a 24-bit picture multiplies it by three. Neither the position
// nor the palette index is checked here: the readers below refuse an index outside the palette,
// and a picture built elsewhere has to keep the same rule.
Rgb Picture::colourAt(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = std::size_t{y} * width + x;
    if (paletted()) return palette[pixels[at]];
    return {pixels[3 * at], pixels[3 * at + 1], pixels[3 * at + 2]};
}

std::optional<Picture> readBmp(const Bytes& file, std::string& error) {
    const ByteView bmp{file};
    // 54 bytes are the file header and the shortest info header together. The fixed fields read
    // below end before that, which is why their optionals are dereferenced without a test.
    if (bmp.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        error = "not a BMP file";
        return std::nullopt;
    }
    const std::uint32_t pixelOffset = *bmp.u32le(10);
    const std::uint32_t infoSize = *bmp.u32le(14);
    const auto width = static_cast<std::int32_t>(*bmp.u32le(18));
    const auto height = static_cast<std::int32_t>(*bmp.u32le(22));
    const std::uint32_t bits = *bmp.u16le(28);
    const std::uint32_t compression = *bmp.u32le(30);
    const std::uint32_t coloursUsed = *bmp.u32le(46);
    // Longer headers pass too; their extra fields are skipped, and only their length matters,
    // since the palette is looked for after them.
    if (infoSize < 40 || !bmp.contains(14, infoSize)) {
        error = "the BMP info header is not one of 40 bytes or more";
        return std::nullopt;
    }
    if (bits != 4 && bits != 8 && bits != 24) {
        error = "a BMP of " + to_string(bits) + " bits a pixel; 4, 8 and 24 are read";
        return std::nullopt;
    }
    if (compression != 0) {
        error = "a compressed BMP; only uncompressed ones are read";
        return std::nullopt;
    }
    // INT32_MIN has no positive counterpart in 32 bits, so it is refused before the height is
    // negated below.
    if (width <= 0 || height == 0 || height == INT32_MIN) {
        error = "the BMP has no pixels";
        return std::nullopt;
    }
    Picture picture;
    picture.width = static_cast<std::uint32_t>(width);
    picture.height = static_cast<std::uint32_t>(height < 0 ? -height : height);
    if (picture.width > kMaxSide || picture.height > kMaxSide) {
        error = "the BMP is larger than 65535 pixels a side";
        return std::nullopt;
    }
    if (tooManyPixels(picture.width, picture.height, error)) return std::nullopt;

    std::uint32_t colours = 0;
    if (bits <= 8) {
        // A count of 0 stands for the full palette, 16 colours at 4 bits. A smaller count is kept
        // as it is: with 5 colours, the indices 5 to 15 can still be written in a nibble and are
        // refused in the pixel loop.
        colours = coloursUsed == 0 ? 1u << bits : coloursUsed;
        if (colours > (1u << bits)) {
            error = "the BMP claims " + to_string(colours) + " colours for " + to_string(bits) +
                    " bits a pixel";
            return std::nullopt;
        }
        const std::uint64_t paletteAt = 14 + std::uint64_t{infoSize};
        const auto entries = bmp.subview(paletteAt, 4 * std::uint64_t{colours});
        if (!entries) {
            error = "the BMP palette reaches past the end of the file";
            return std::nullopt;
        }
        for (std::uint32_t i = 0; i < colours; ++i) {
            // The file's order is blue, green, red, so the offsets run backwards to give red
            // first; the fourth byte of the entry is passed over.
            picture.palette.push_back(
                {*entries->u8(4 * i + 2), *entries->u8(4 * i + 1), *entries->u8(4 * i)});
        }
    }

    // Bits are rounded up to whole groups of 32, then turned into bytes. A row of 5 pixels at 4
    // bits has 20 bits: (20 + 31) / 32 is 1 group, so 4 bytes.
    const std::uint64_t rowBytes = (std::uint64_t{picture.width} * bits + 31) / 32 * 4;
    // The rows are found by the header's own offset, so a gap after the palette does no harm. This
    // one check covers every row with its padding, and the loop below relies on it when it reads
    // through plain pointers.
    const auto rows = bmp.subview(pixelOffset, rowBytes * picture.height);
    if (!rows) {
        error = "the BMP pixel rows reach past the end of the file";
        return std::nullopt;
    }
    const std::size_t channels = bits == 24 ? 3 : 1;
    picture.pixels.resize(std::size_t{picture.width} * picture.height * channels);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        // With a positive height of 3, picture row 0 comes from file row 2, and row 2 from file
        // row 0.
        const std::uint32_t fileRow = height > 0 ? picture.height - 1 - y : y;
        const std::uint8_t* in = rows->data() + fileRow * rowBytes;
        std::uint8_t* out = picture.pixels.data() + std::size_t{y} * picture.width * channels;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (bits == 24) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
                continue;
            }
            // At 4 bits the left pixel of a pair is the high half of the byte: 0x3A gives index 3,
            // then index 10.
            const std::uint8_t index =
                bits == 8
                    ? in[x]
                    : static_cast<std::uint8_t>(x % 2 == 0 ? in[x / 2] >> 4 : in[x / 2] & 0x0F);
            // The limit is the number of colours read, not what the bits could hold, so that
            // colourAt can look up each pixel without a check.
            if (index >= colours) {
                error = "pixel (" + to_string(x) + ", " + to_string(y) + ") has index " +
                        to_string(index) + ", beyond the " + to_string(colours) + "-colour palette";
                return std::nullopt;
            }
            out[x] = index;
        }
    }
    return picture;
}

// libpng's simplified reader works in two steps: the begin call reads the header and fills in size
// and format, then the finish call decodes into the format chosen in between. The size limits are
// applied between the two, before any pixel buffer is allocated.
std::optional<Picture> readPng(const Bytes& file, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        error = std::string("not a readable PNG file: ") + image.message;
        return std::nullopt;
    }
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide ||
        image.height > kMaxSide) {
        // The begin call leaves decoder state attached to `image`. The finish call releases it, on
        // failure as well, so only the returns before that call have to free it.
        png_image_free(&image);
        error = "the PNG is empty or larger than 65535 pixels a side";
        return std::nullopt;
    }
    if (tooManyPixels(image.width, image.height, error)) {
        png_image_free(&image);
        return std::nullopt;
    }
    Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    const bool paletted = (image.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    // Transparent pixels are laid over black: the archive has no alpha.
    const png_color black{0, 0, 0};
    if (paletted) {
        // The format has to be set before the colour map is sized, since the macro multiplies the
        // entries by the bytes of one entry in that format: 16 entries of RGB take 48 bytes.
        image.format = PNG_FORMAT_RGB_COLORMAP;
        std::vector<std::uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(image));
        picture.pixels.resize(std::size_t{picture.width} * picture.height);
        // A row stride of 0 means rows packed without padding, which is how Picture holds them.
        if (!png_image_finish_read(&image, &black, picture.pixels.data(), 0, colormap.data())) {
            error = std::string("the PNG cannot be decoded: ") + image.message;
            return std::nullopt;
        }
        // The entry count is taken after decoding, because the finish call may set it anew.
        for (std::uint32_t i = 0; i < image.colormap_entries; ++i) {
            picture.palette.push_back({colormap[3 * i], colormap[3 * i + 1], colormap[3 * i + 2]});
        }
        // The decoder keeps indices inside its colour map; checked all the same.
        for (const std::uint8_t index : picture.pixels) {
            if (index >= picture.palette.size()) {
                error = "a pixel index lies beyond the PNG palette";
                return std::nullopt;
            }
        }
        return picture;
    }
    // Everything without a palette is converted to 8-bit RGB, so a greyscale or 16-bit PNG also
    // becomes a 24-bit picture.
    image.format = PNG_FORMAT_RGB;
    picture.pixels.assign(std::size_t{picture.width} * picture.height * 3, 0);
    if (!png_image_finish_read(&image, &black, picture.pixels.data(), 0, nullptr)) {
        error = std::string("the PNG cannot be decoded: ") + image.message;
        return std::nullopt;
    }
    return picture;
}

// The first bytes decide the format and the file's name plays no part. The size limit is applied
// by readWholeFile before anything is loaded.
std::optional<Picture> readPicture(const std::filesystem::path& path, std::string& error) {
    const auto file = readWholeFile(path, kMaxPictureFileSize, error);
    if (!file) return std::nullopt;
    static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file->size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, file->begin())) {
        return readPng(*file, error);
    }
    // Two letters are enough to choose the reader; readBmp itself refuses a file too short for its
    // headers.
    if (file->size() >= 2 && (*file)[0] == 'B' && (*file)[1] == 'M') return readBmp(*file, error);
    error = "neither a BMP nor a PNG file";
    return std::nullopt;
}

std::optional<Bytes> encodePng(const Picture& picture, std::string& error) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = picture.width;
    image.height = picture.height;
    std::vector<std::uint8_t> colormap;
    if (picture.paletted()) {
        image.format = PNG_FORMAT_RGB_COLORMAP;
        image.colormap_entries = static_cast<png_uint_32>(picture.palette.size());
        for (const Rgb& c : picture.palette)
            colormap.insert(colormap.end(), {c.red, c.green, c.blue});
    } else {
        image.format = PNG_FORMAT_RGB;
    }
    png_alloc_size_t size = 0;
    // Without a buffer the call only works out how many bytes the PNG needs; the second call, with
    // the same arguments, fills a buffer of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, picture.pixels.data(), 0,
                                   colormap.empty() ? nullptr : colormap.data())) {
        error = std::string("the PNG cannot be encoded: ") + image.message;
        return std::nullopt;
    }
    Bytes png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, picture.pixels.data(), 0,
                                   colormap.empty() ? nullptr : colormap.data())) {
        error = std::string("the PNG cannot be encoded: ") + image.message;
        return std::nullopt;
    }
    // The second call sets `size` to the bytes it wrote, and the buffer is cut to that.
    png.resize(size);
    return png;
}

Bytes encodeBmp(const Picture& picture) {
    const std::uint32_t bits = !picture.paletted() ? 24 : picture.palette.size() <= 16 ? 4 : 8;
    // The palette is written at its full size, whatever the picture uses. 20 colours give 8 bits
    // and 256 entries, so the pixels start at 54 + 1024 = 1078; the entries left over stay black
    // from the zero fill.
    const std::uint32_t colours = bits == 24 ? 0 : (bits == 4 ? 16 : 256);
    const std::uint32_t rowBytes = (picture.width * bits + 31) / 32 * 4;
    const std::uint32_t offset = 54 + 4 * colours;
    Bytes bmp(offset + std::size_t{rowBytes} * picture.height, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
    put32(bmp, 10, offset);
    // Header fields that are not set here keep the zero of the fill, among them the compression,
    // where 0 means uncompressed, the only kind readBmp accepts.
    put32(bmp, 14, 40);
    put32(bmp, 18, picture.width);
    // A positive height declares the bottom row first, and the row loop below has to store them in
    // that order.
    put32(bmp, 22, picture.height);
    put16(bmp, 26, 1);
    put16(bmp, 28, bits);
    put32(bmp, 46, colours);
    // The second bound keeps a palette longer than the space reserved for it from running into the
    // pixel rows.
    for (std::size_t i = 0; i < picture.palette.size() && i < colours; ++i) {
        bmp[54 + 4 * i] = picture.palette[i].blue;
        bmp[55 + 4 * i] = picture.palette[i].green;
        bmp[56 + 4 * i] = picture.palette[i].red;
    }
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        std::uint8_t* row = bmp.data() + offset + std::size_t{picture.height - 1 - y} * rowBytes;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::size_t at = std::size_t{y} * picture.width + x;
            if (bits == 24) {
                row[3 * x] = picture.pixels[3 * at + 2];
                row[3 * x + 1] = picture.pixels[3 * at + 1];
                row[3 * x + 2] = picture.pixels[3 * at];
            } else if (bits == 8) {
                row[x] = picture.pixels[at];
            } else {
                // Two pixels are merged into one byte, which works only because the buffer began
                // as zeros and indices here are below 16: 3 and then 10 give 0x3A.
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? picture.pixels[at] << 4
                                                                   : picture.pixels[at]);
            }
        }
    }
    return bmp;
}

// The size comes from the caller, and the canvas must hold that many rows in its layout: nothing
// here compares the two.
Picture pictureOfImage(const grp::FinishedImage& image, std::uint32_t width, std::uint32_t height) {
    Picture picture;
    picture.width = width;
    picture.height = height;
    const std::uint64_t stride = grp::canvasRowBytes(image.layout, width);
    const std::size_t pixelCount = std::size_t{width} * height;
    if (image.layout == grp::CanvasLayout::Rgb24) {
        picture.pixels.resize(3 * pixelCount);
        // The pixels are read as one run with no padding between rows, and blue and red change
        // places to give Picture's order.
        for (std::size_t i = 0; i < pixelCount; ++i) {
            picture.pixels[3 * i] = image.canvas[3 * i + 2];
            picture.pixels[3 * i + 1] = image.canvas[3 * i + 1];
            picture.pixels[3 * i + 2] = image.canvas[3 * i];
        }
        return picture;
    }
    for (int i = 0; i < image.colours; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i);
        // Each colour takes two bytes, low byte first. A byte missing from the palette counts as
        // 0, so the picture still gets `image.colours` entries.
        const auto low = image.palette.u8(at), high = image.palette.u8(at + 1);
        const grp::Bgr c = grp::expandColor15(low.value_or(0), high.value_or(0));
        picture.palette.push_back({c.red, c.green, c.blue});
    }
    picture.pixels.resize(pixelCount);
    const bool nibbles = image.layout == grp::CanvasLayout::Nibbles4;
    for (std::uint32_t y = 0; y < height; ++y) {
        // Rows are taken from the top down, each starting at a multiple of the stride, so padding
        // or a half-used last byte of an odd width is skipped.
        const std::uint8_t* row = image.canvas.data() + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            picture.pixels[std::size_t{y} * width + x] =
                !nibbles     ? row[x]
                : x % 2 == 0 ? static_cast<std::uint8_t>(row[x / 2] >> 4)
                             : static_cast<std::uint8_t>(row[x / 2] & 0x0F);
        }
    }
    return picture;
}

bool writeWholeFile(const std::filesystem::path& path, const Bytes& bytes, std::string& error) {
    grp::OutputFile file;
    // The chain stops at the first step that fails, and the reason is fetched before the file is
    // discarded.
    if (!file.create(path.string()) || !file.write(bytes) || !file.finish()) {
        error = file.failure();
        file.discard();
        return false;
    }
    return true;
}

std::optional<Bytes> readWholeFile(const std::filesystem::path& path, std::uintmax_t limit,
                                   std::string& error) {
    std::error_code ec;
    // The size is asked for first, so a file over the limit is refused before memory is set aside
    // for it.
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
    Bytes bytes(static_cast<std::size_t>(size));
    // A file that has shrunk since it was measured gives a short read and is refused; one that has
    // grown gives only its first `size` bytes. An empty file is read as no bytes, without an
    // error.
    if (!in ||
        !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        error = "cannot be read";
        return std::nullopt;
    }
    return bytes;
}

}  // namespace grptool
