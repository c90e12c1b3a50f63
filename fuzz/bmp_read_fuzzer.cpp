// grptool's BMP reader alone, on any bytes. Checked beyond the sanitizers:
// a refusal says why; a picture it gives back holds what a picture may
// (sides within 65535, no more pixels than any archive picture, one index a
// pixel inside a palette of 1 to 256 entries or three bytes a pixel, alpha
// of one byte a pixel or none), and laying it onto a background keeps its
// size and tells of its transparency.
#include <cstdint>
#include <span>
#include <string>

#include "common/limits.h"
#include "fuzz/fuzz_check.h"
#include "grptool/picture/bmp_read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using grpfuzz::check;
    std::string error;
    const auto picture = grptool::readBmp(std::span(data, size), error);
    if (!picture) {
        check(!error.empty(), "a BMP refused without a reason");
        return 0;
    }
    check(picture->width <= 65535 && picture->height <= 65535, "a side over 65535");
    const std::uint64_t count = std::uint64_t{picture->width} * picture->height;
    check(count <= grp::kMaxTilePixels, "more pixels than any archive picture");
    if (picture->paletted()) {
        check(picture->palette.size() <= 256, "a palette of more than 256 entries");
        check(picture->pixels.size() == count, "not one index a pixel");
        for (const std::uint8_t index : picture->pixels) {
            check(index < picture->palette.size(), "an index past the palette");
        }
        check(picture->alpha.empty(), "alpha a pixel beside a palette");
        check(picture->paletteAlpha.empty(), "alpha of palette entries from a BMP");
    } else {
        check(picture->pixels.size() == 3 * count, "not three bytes a pixel");
        check(picture->alpha.empty() || picture->alpha.size() == count, "not one alpha a pixel");
    }
    bool transparent = false;
    const grptool::Picture flat = grptool::flatten(*picture, {10, 20, 30}, transparent);
    check(flat.width == picture->width && flat.height == picture->height &&
              flat.pixels.size() == picture->pixels.size(),
          "laid onto a background, the picture changes its size");
    check(transparent == !picture->alpha.empty(), "transparency told wrong");
    grpfuzz::readAll(flat.pixels);
    return 0;
}
