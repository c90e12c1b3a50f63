/*
 * Turns a source picture with transparency into a plain one and answers small questions about
 * pictures. A paletted picture keeps its indices and has only its palette blended, while a 24-bit
 * one is blended pixel by pixel and, if it was grey and still is, is reduced to indices
 * afterwards. The blending must come first, since a coloured background can end the greyness.
 */
#include <algorithm>

#include "common/limits.h"
#include "grptool/picture/picture.h"

namespace grptool {
namespace {

std::uint8_t blend(std::uint8_t colour, std::uint8_t alpha, std::uint8_t background) {
    // The operands widen to int, so nothing overflows, and the 127 rounds to nearest. Alpha 255
    // gives the colour itself and 0 the background; colour 200 at alpha 128 over 0 gives 25727 /
    // 255 = 100.
    return static_cast<std::uint8_t>((colour * alpha + background * (255 - alpha) + 127) / 255);
}

Rgb blend(Rgb colour, std::uint8_t alpha, Rgb background) {
    return {blend(colour.red, alpha, background.red), blend(colour.green, alpha, background.green),
            blend(colour.blue, alpha, background.blue)};
}

}  // namespace

// Nothing is checked: x and y must lie inside the picture, and an index inside the palette.
Rgb Picture::colourAt(std::uint32_t x, std::uint32_t y) const {
    const std::size_t at = std::size_t{y} * width + x;
    if (paletted()) return palette[pixels[at]];
    return {pixels[3 * at], pixels[3 * at + 1], pixels[3 * at + 2]};
}

std::optional<std::string> tooManyPixels(std::uint32_t width, std::uint32_t height) {
    // Multiplied in 64 bits, because 65536 x 65536 would wrap to 0 in 32.
    if (std::uint64_t{width} * height <= grp::kMaxTilePixels) return std::nullopt;
    return "the picture " + std::to_string(width) + "x" + std::to_string(height) +
           " has more than the " + std::to_string(grp::kMaxTilePixels) +
           " pixels any archive picture can have";
}

Picture flatten(const SourcePicture& source, Rgb background, bool& transparent) {
    Picture picture{source.width, source.height, source.palette, source.pixels};
    transparent = false;
    if (source.paletted()) {
        if (source.paletteAlpha.empty()) return picture;
        // What counts is the entries that some pixel shows.
        std::vector<bool> shown(picture.palette.size());
        for (const std::uint8_t index : picture.pixels) {
            if (index < shown.size()) shown[index] = true;
        }
        // Entries past the end of `paletteAlpha` stay as they are, that is opaque. An entry that
        // no pixel shows is blended too, but leaves `transparent` alone.
        for (std::size_t i = 0; i < picture.palette.size() && i < source.paletteAlpha.size(); ++i) {
            if (shown[i] && source.paletteAlpha[i] != 255) transparent = true;
            picture.palette[i] = blend(picture.palette[i], source.paletteAlpha[i], background);
        }
        return picture;
    }
    const std::size_t count = std::size_t{picture.width} * picture.height;
    // An alpha of another size, the empty one included, is ignored and the picture taken as
    // opaque.
    if (source.alpha.size() == count) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t a = source.alpha[i];
            if (a == 255) continue;
            transparent = true;
            std::uint8_t* p = picture.pixels.data() + 3 * i;
            const Rgb c = blend(Rgb{p[0], p[1], p[2]}, a, background);
            p[0] = c.red;
            p[1] = c.green;
            p[2] = c.blue;
        }
    }
    if (!source.grey) return picture;
    // Collected apart from `pixels`, so that the first coloured pixel can still return the 24-bit
    // picture whole.
    Bytes levels(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = picture.pixels.data() + 3 * i;
        // Laid onto a colour, grey turns into colour.
        if (p[0] != p[1] || p[1] != p[2]) return picture;
        levels[i] = p[0];
    }
    picture.palette.clear();
    // Entry i is grey level i, so each collected level already is its own index.
    for (int level = 0; level < 256; ++level) {
        const auto v = static_cast<std::uint8_t>(level);
        picture.palette.push_back({v, v, v});
    }
    picture.pixels = std::move(levels);
    return picture;
}

}  // namespace grptool
