#include "grptool/picture/png_write.h"

#include <png.h>

#include <cstdint>
#include <vector>

namespace grptool {
namespace {

// The description of a picture that libpng's simplified writer takes, and
// the palette it points to.
struct PngImage {
    png_image image{};
    std::vector<std::uint8_t> colormap;

    explicit PngImage(const Picture& picture) {
        image.version = PNG_IMAGE_VERSION;
        image.width = picture.width;
        image.height = picture.height;
        image.format = picture.paletted() ? PNG_FORMAT_RGB_COLORMAP : PNG_FORMAT_RGB;
        image.colormap_entries = static_cast<png_uint_32>(picture.palette.size());
        for (const Rgb& c : picture.palette) {
            colormap.insert(colormap.end(), {c.red, c.green, c.blue});
        }
    }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    // The writer frees what it allocated when it returns, except when it
    // stops for a buffer too small; freeing twice does no harm.
    ~PngImage() { png_image_free(&image); }

    // Writes into `memory` (nothing but the size when null); `size` is the
    // room there, then the bytes the PNG takes.
    bool write(const Picture& picture, std::uint8_t* memory, png_alloc_size_t& size) {
        return png_image_write_to_memory(&image, memory, &size, 0, picture.pixels.data(), 0,
                                         colormap.empty() ? nullptr : colormap.data()) != 0;
    }
};

}  // namespace

std::optional<Bytes> encodePng(const Picture& picture, std::string& error) {
    // One pass of the encoder, into a buffer of the largest size the
    // picture's PNG can take.
    {
        PngImage image(picture);
        png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image.image);
        Bytes png(size);
        if (image.write(picture, png.data(), size)) {
            png.resize(size);
            return png;
        }
    }
    // Should that fail, two: one to size the output, one to write it, which
    // tells what libpng refuses.
    PngImage image(picture);
    png_alloc_size_t size = 0;
    if (!image.write(picture, nullptr, size)) {
        error = std::string("the PNG cannot be encoded: ") + image.image.message;
        return std::nullopt;
    }
    Bytes png(size);
    if (!image.write(picture, png.data(), size)) {
        error = std::string("the PNG cannot be encoded: ") + image.image.message;
        return std::nullopt;
    }
    png.resize(size);
    return png;
}

}  // namespace grptool
