#include "grptool/picture/png_read.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace grptool {
namespace {

using std::to_string;

// What libpng's callbacks share: the bytes and the last error message.
// libpng leaves an error by longjmp back into readInfo or readRows, past
// its own frames and those of these callbacks only, none of which holds an
// object with a destructor.
struct PngSource {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
    char message[200];
};

void readBytes(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (count > source->size - source->at) png_error(png, "the file ends inside the PNG data");
    std::memcpy(out, source->data + source->at, count);
    source->at += count;
}

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
    std::snprintf(source->message, sizeof source->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings (a damaged ancillary chunk, which it drops) change
// nothing that is read.
void onWarning(png_structp, png_const_charp) {}

// The file's header and palette, and the rows that the transformations
// give: one byte a sample.
struct PngInfo {
    png_uint_32 width;
    png_uint_32 height;
    int colourType;
    int channels;
    int depth;
    std::size_t rowBytes;
    png_color palette[256];
    int paletteSize;
    png_byte paletteAlpha[256];
    int paletteAlphaSize;
    bool trns;
};

// Reads everything before the pixels and sets the transformations: palette
// indices unpacked to a byte each, grey widened to 8 bits, 16-bit samples
// scaled to 8, tRNS turned into an alpha channel (except for palettes,
// whose alpha is taken from the chunk), interlaced passes put together.
// Left by longjmp on an error.
void readInfoAndTransform(png_structp png, png_infop info, PngInfo& out) {
    png_read_info(png, info);
    int depth = 0, interlace = 0;
    png_get_IHDR(png, info, &out.width, &out.height, &depth, &out.colourType, &interlace, nullptr,
                 nullptr);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    out.trns = trns;
    out.paletteSize = 0;
    out.paletteAlphaSize = 0;
    if (out.colourType == PNG_COLOR_TYPE_PALETTE) {
        if (depth < 8) png_set_packing(png);
        png_colorp palette = nullptr;
        int size = 0;
        if (png_get_PLTE(png, info, &palette, &size) != 0 && palette != nullptr) {
            out.paletteSize = std::clamp(size, 0, 256);
            std::copy_n(palette, out.paletteSize, out.palette);
        }
        png_bytep alpha = nullptr;
        int count = 0;
        if (trns && png_get_tRNS(png, info, &alpha, &count, nullptr) != 0 && alpha != nullptr) {
            out.paletteAlphaSize = std::clamp(count, 0, 256);
            std::copy_n(alpha, out.paletteAlphaSize, out.paletteAlpha);
        }
    } else {
        if (depth == 16) png_set_scale_16(png);
        if (out.colourType == PNG_COLOR_TYPE_GRAY && depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        if (trns) png_set_tRNS_to_alpha(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    out.channels = png_get_channels(png, info);
    out.depth = png_get_bit_depth(png, info);
    out.rowBytes = png_get_rowbytes(png, info);
}

// The functions that hold the setjmp hold nothing that could be clobbered.
bool readInfo(png_structp png, png_infop info, PngInfo& out) {
    if (setjmp(png_jmpbuf(png))) return false;
    readInfoAndTransform(png, info, out);
    return true;
}

bool readRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// The read structures, destroyed with the object.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngReader() = default;
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

std::nullopt_t fail(std::string& error, std::string message) {
    error = std::move(message);
    return std::nullopt;
}

}  // namespace

std::optional<SourcePicture> readPng(std::span<const std::uint8_t> file, std::string& error) {
    PngSource source{file.data(), file.size(), 0, {}};
    PngReader reader;
    reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, onError, onWarning);
    if (reader.png != nullptr) reader.info = png_create_info_struct(reader.png);
    if (reader.info == nullptr) return fail(error, "no memory for reading the PNG");
    png_set_read_fn(reader.png, &source, readBytes);
    // Text and profile chunks are not needed; a huge one is not allocated.
    png_set_chunk_malloc_max(reader.png, 8u << 20);

    PngInfo info{};
    if (!readInfo(reader.png, reader.info, info)) {
        return fail(error, std::string("not a readable PNG file: ") + source.message);
    }
    if (info.width > kMaxPictureSide || info.height > kMaxPictureSide) {
        return fail(error, "the PNG of " + to_string(info.width) + "x" + to_string(info.height) +
                               " pixels is larger than 65535 pixels a side");
    }
    if (const auto why = tooManyPixels(info.width, info.height)) return fail(error, *why);
    const bool paletted = info.colourType == PNG_COLOR_TYPE_PALETTE;
    const bool grey = (info.colourType & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (info.colourType & PNG_COLOR_MASK_ALPHA) != 0 || (!paletted && info.trns);
    const int channels = paletted ? 1 : (grey ? 1 : 3) + (alpha ? 1 : 0);
    if (info.depth != 8 || info.channels != channels ||
        info.rowBytes != std::size_t{info.width} * static_cast<std::size_t>(channels)) {
        return fail(error, "libpng gives rows of " + to_string(info.channels) + " samples of " +
                               to_string(info.depth) + " bits for PNG colour type " +
                               to_string(info.colourType));
    }
    if (paletted && info.paletteSize == 0) return fail(error, "the palette PNG has no palette");

    const std::size_t pixelCount = std::size_t{info.width} * info.height;
    // One byte more than the rows, so that a row pointer exists for a
    // picture 0 pixels wide.
    Bytes samples(pixelCount * static_cast<std::size_t>(channels) + 1);
    std::vector<png_bytep> rows(info.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = samples.data() + y * info.rowBytes;
    if (!readRows(reader.png, rows.data())) {
        return fail(error, std::string("the PNG cannot be decoded: ") + source.message);
    }

    SourcePicture picture;
    picture.width = info.width;
    picture.height = info.height;
    if (paletted) {
        for (int i = 0; i < info.paletteSize; ++i) {
            const png_color c = info.palette[i];
            picture.palette.push_back({c.red, c.green, c.blue});
        }
        picture.pixels.assign(samples.begin(),
                              samples.begin() + static_cast<std::ptrdiff_t>(pixelCount));
        for (std::size_t i = 0; i < pixelCount; ++i) {
            if (picture.pixels[i] < picture.palette.size()) continue;
            return fail(error, "pixel (" + to_string(i % info.width) + ", " +
                                   to_string(i / info.width) + ") has index " +
                                   to_string(picture.pixels[i]) + ", beyond the " +
                                   to_string(picture.palette.size()) + "-colour palette");
        }
        picture.paletteAlpha.assign(picture.palette.size(), 255);
        std::copy_n(info.paletteAlpha,
                    std::min<std::size_t>(static_cast<std::size_t>(info.paletteAlphaSize),
                                          picture.palette.size()),
                    picture.paletteAlpha.begin());
        if (std::all_of(picture.paletteAlpha.begin(), picture.paletteAlpha.end(),
                        [](std::uint8_t a) { return a == 255; })) {
            picture.paletteAlpha.clear();
        }
        return picture;
    }

    picture.grey = grey;
    picture.pixels.resize(3 * pixelCount);
    if (alpha) picture.alpha.resize(pixelCount);
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const std::uint8_t* in = samples.data() + i * static_cast<std::size_t>(channels);
        std::uint8_t* out = picture.pixels.data() + 3 * i;
        if (grey) {
            out[0] = out[1] = out[2] = in[0];
        } else {
            std::copy_n(in, 3, out);
        }
        if (alpha) picture.alpha[i] = in[channels - 1];
    }
    if (std::all_of(picture.alpha.begin(), picture.alpha.end(),
                    [](std::uint8_t a) { return a == 255; })) {
        picture.alpha.clear();
    }
    return picture;
}

}  // namespace grptool
