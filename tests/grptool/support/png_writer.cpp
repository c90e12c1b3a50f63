/*
 * Encodes a described picture as a PNG file in memory. buildPng packs the samples into rows, then
 * writeAll sets the return point for errors and writeUnguarded makes the libpng calls in the order
 * the file needs. The callbacks reach the output and the error text through one Sink. The vectors
 * live in buildPng, outside the frames a longjmp skips, so they are still destroyed normally.
 */
#include "grptool/support/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace grptest {
namespace {

// Shared with libpng's callbacks; libpng leaves an error by longjmp into
// writeAll, past frames that hold nothing with a destructor.
struct Sink {
    std::vector<std::uint8_t>* bytes;
    // A fixed array lets onError keep the text without making an object whose destructor the jump
    // would skip. Longer text is cut to 199 characters.
    char message[200];
};

void writeBytes(png_structp png, png_bytep data, png_size_t count) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    sink->bytes->insert(sink->bytes->end(), data, data + count);
}
// Does nothing because the bytes are already in memory. Given a null pointer instead, libpng would
// use its own flush, which takes the io pointer for a FILE.
void flush(png_structp) {}

// libpng requires that an error handler does not return, hence the jump after the text is saved.
[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
    std::snprintf(sink->message, sizeof sink->message, "%s", message);
    png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void writeUnguarded(png_structp png, png_infop info, const Png& p, const png_color* palette,
                    png_bytepp rows) {
    png_set_IHDR(png, info, p.width, p.height, p.depth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!p.palette.empty()) png_set_PLTE(png, info, palette, static_cast<int>(p.palette.size()));
    if (!p.paletteAlpha.empty()) {
        png_set_tRNS(png, info, p.paletteAlpha.data(), static_cast<int>(p.paletteAlpha.size()),
                     nullptr);
    } else if (!p.transparent.empty()) {
        // One sample is a grey level and three are a colour; libpng picks the fields that match
        // the colour type.
        png_color_16 colour{};
        colour.gray = p.transparent[0];
        if (p.transparent.size() == 3) {
            colour.red = p.transparent[0];
            colour.green = p.transparent[1];
            colour.blue = p.transparent[2];
        }
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // Writes the header, palette and transparency set so far, so those calls must come before it.
    png_write_info(png, info);
    if (p.interlaced) png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
}

bool writeAll(png_structp png, png_infop info, const Png& p, const png_color* palette,
              png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeUnguarded(png, info, p, palette, rows);
    return true;
}

int channelsOf(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> buildPng(const Png& p, std::string& error) {
    const std::size_t channels = static_cast<std::size_t>(channelsOf(p.colourType));
    const std::size_t rowBytes = (p.width * channels * static_cast<std::size_t>(p.depth) + 7) / 8;
    // Zeroed because samples below 8 bits are ORed in. The extra byte keeps the buffer non-empty
    // for a picture of zero size, which is left for libpng to refuse.
    std::vector<std::uint8_t> pixels(rowBytes * p.height + 1, 0);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        std::uint8_t* row = pixels.data() + y * rowBytes;
        for (std::size_t i = 0; i < p.width * channels; ++i) {
            const std::uint16_t v = p.samples[y * p.width * channels + i];
            if (p.depth == 16) {
                row[2 * i] = static_cast<std::uint8_t>(v >> 8);
                row[2 * i + 1] = static_cast<std::uint8_t>(v);
            } else if (p.depth == 8) {
                row[i] = static_cast<std::uint8_t>(v);
            } else {
                const std::size_t bit = i * static_cast<std::size_t>(p.depth);
                // The leftmost sample takes the highest bits: at depth 2, sample 5 starts at bit
                // 10, so it goes into byte 1 shifted left by 4. A value too big for the depth
                // would spill into its neighbours.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - p.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> rows;
    for (std::uint32_t y = 0; y < p.height; ++y) rows.push_back(pixels.data() + y * rowBytes);
    std::vector<png_color> palette;
    for (const auto& c : p.palette) palette.push_back({c[0], c[1], c[2]});

    std::vector<std::uint8_t> bytes;
    Sink sink{&bytes, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, onError, onWarning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool written = false;
    if (info != nullptr) {
        png_set_write_fn(png, &sink, writeBytes, flush);
        written = writeAll(png, info, p, palette.data(), rows.data());
    }
    // Reached after success and after an error alike, since the jump ends in writeAll, which
    // returns normally.
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
    if (!written) {
        error = info == nullptr ? "no memory" : sink.message;
        return std::nullopt;
    }
    return bytes;
}

}  // namespace grptest
