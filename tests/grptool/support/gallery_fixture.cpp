/*
 * Builds two archives in memory as test input: one mixes sound pictures with damaged or unusual
 * records, the other puts ordinary pictures under awkward names. Both functions describe pictures
 * as Image and Tile values, turn them into record bytes with build() and pass the named records to
 * buildArchive. Only the second uses the local helpers, which compute pixels from an entry's
 * position.
 */
#include "grptool/support/gallery_fixture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace grptest {
namespace {

// A 15-bit colour word of 5-bit parts, as stored (little-endian).
void putColour(Bytes& bytes, unsigned red, unsigned green, unsigned blue) {
    // The masks keep an oversized part out of its neighbour's bits; red 31 alone gives 0x7C00,
    // stored as 00 7C.
    const unsigned word = (red & 31) << 10 | (green & 31) << 5 | (blue & 31);
    bytes.push_back(static_cast<std::uint8_t>(word));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

// Picture `k` of the names archive: a gradient of its own colours with a
// disc in the middle, in one of the formats and codecs.
Image namedPicture(unsigned k) {
    // Format repeats every 3 pictures and compression every 2, so six in a row cover all six
    // pairings; k = 1 gives format 1, compression 2 and 64x40 pixels.
    const std::uint8_t format = static_cast<std::uint8_t>(k % 3);
    // The width must stay even, because the 4-bit loop below reads pixels x and x + 1 together.
    const auto width = static_cast<std::uint16_t>(48 + 16 * (k % 5));
    const auto height = static_cast<std::uint16_t>(32 + 8 * (k % 4));
    Image image{.width = width,
                .height = height,
                .pixelFormat = format,
                .compression = static_cast<std::uint8_t>(k % 2 == 0 ? 0 : 2)};
    // Stays within 0 to 31: 24 to 31 inside the disc, whose radius is a third of the height, and
    // outside it a left-to-right ramp that wraps at 32.
    const auto shade = [&](unsigned x, unsigned y) {
        const unsigned dx = x > width / 2u ? x - width / 2u : width / 2u - x;
        const unsigned dy = y > height / 2u ? y - height / 2u : height / 2u - y;
        const bool disc = dx * dx + dy * dy < height * height / 9u;
        return disc ? 31u - (x + y) % 8 : (x * 31 / width + k * 5) % 32;
    };
    Bytes pixels;
    if (format == 2) {
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                putColour(pixels, shade(x, y), y * 31 / height, (k * 9 + 31 - shade(x, y)) % 32);
            }
        }
    } else {
        const unsigned colours = format == 0 ? 16 : 256;
        for (unsigned i = 0; i < colours; ++i) {
            const unsigned t = i * 32 / colours;
            putColour(image.palette, (t + k * 7) % 32, 31 - t, (t * 3 + k * 11) % 32);
        }
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; x += format == 0 ? 2 : 1) {
                // Scales a shade to the palette: 31 becomes 15 of 16 colours, which fits a nibble,
                // or 248 of 256.
                const auto index = [&](unsigned px) { return shade(px, y) * colours / 32; };
                pixels.push_back(static_cast<std::uint8_t>(
                    format == 0 ? index(x) << 4 | index(x + 1) : index(x)));
            }
        }
    }
    image.tiles.push_back(Tile{.width = width,
                               .height = height,
                               .data = image.compression == 0 ? pixels : lzLiterals(pixels)});
    return image;
}

}  // namespace

Bytes galleryFixture() {
    Image good8{.width = 6, .height = 4, .pixelFormat = 1, .palette = greyPalette(256)};
    good8.tiles.push_back(Tile{.width = 6, .height = 4, .data = counting(24, 3)});

    Image skip = good8;
    skip.skipFlag = 1;

    Image bad = good8;
    // The record claims nine tiles but holds one.
    bad.tileCount = 9;

    Image cut = wholeImage(0, 2, 8, 4, 0x21);
    cut.tiles[0].data.resize(cut.tiles[0].data.size() - 4);

    Image wide{
        .width = 600, .height = 4, .pixelFormat = 1, .compression = 2, .palette = greyPalette(256)};
    Bytes widePixels(1200);
    for (std::size_t i = 0; i < widePixels.size(); ++i) {
        widePixels[i] = static_cast<std::uint8_t>(i % 600 / 20);
    }
    // The only tile has 2 of the picture's 4 rows, so the other two have no pixel data.
    wide.tiles.push_back(Tile{.width = 600, .height = 2, .data = lzLiterals(widePixels)});

    Image parts{.width = 16, .height = 8, .pixelFormat = 2};
    Bytes first, second;
    for (int i = 0; i < 64; ++i) first.insert(first.end(), {0x00, 0x7C});
    for (int i = 0; i < 32; ++i) second.insert(second.end(), {0x1F, 0x00});
    parts.tiles.push_back(Tile{.width = 8, .height = 8, .data = first});
    // Blue meets red: this tile shares columns 4 to 7 of rows 2 to 5 with the first, and neither
    // reaches columns 12 to 15.
    parts.tiles.push_back(Tile{.width = 8, .height = 4, .x = 4, .y = 2, .data = second});

    Image fmt7{.width = 4, .height = 4, .pixelFormat = 7};
    fmt7.tiles.push_back(Tile{.width = 4, .height = 4});

    return buildArchive({
        {"GOOD8", good8.build()},
        {"SKIP", skip.build()},
        {"BAD", bad.build()},
        {"CUT", cut.build()},
        {"WIDE", wide.build()},
        {"PARTS", parts.build()},
        {"FMT7", fmt7.build()},
        {"</script>", {}, 0},
        {"\x82\xA0", wholeImage(0, 0, 4, 2, 0x12).build()},
        {"\xFF\xFE", wholeImage(2, 0, 2, 2, 0x40).build()},
        {"SHORT", {0x10, 0x00, 0x00, 0x00}},
        {"ZERO", Image{.width = 0, .height = 4, .palette = greyPalette(256)}.build()},
    });
}

Bytes galleryNamesFixture() {
    // As a pattern, "a*b" also matches "axxb"; "Sky" and "SKY" clash where case is ignored.
    const std::vector<std::string> names = {
        "\x83\x5E\x83\x43\x83\x67\x83\x8B",              // タイトル
        "\x94\x77\x8C\x69\x5F\x96\xE9",                  // 背景_夜
        "\x97\xA7\x82\xBF\x8A\x47\x5F\x8F\xCE\x8A\xE7",  // 立ち絵_笑顔
        "\x83\x81\x83\x6A\x83\x85\x81\x5B",              // メニュー
        "\x92\x6E\x90\x7D",                              // 地図
        "\x94\x67\x81\x60",                              // 波～
        "\x83\x5A\x81\x5B\x83\x75\x89\xE6\x96\xCA",      // セーブ画面
        "\x96\xBC\x91\x4F",                              // 名前
        "it's",
        "$(touch PWNED)",
        "`touch PWNED2`",
        "-rf",
        "~root",
        "a*b",
        "axxb",
        "[x]",
        "a\\b",
        "\"q\" two  spaces",
        "Sky",
        "SKY",
        "plain",
    };
    std::vector<Entry> entries;
    // The position picks the picture, so inserting a name changes the pictures of the names after
    // it.
    for (unsigned k = 0; k < names.size(); ++k) {
        entries.push_back({names[k], namedPicture(k).build()});
    }
    return buildArchive(entries);
}

}  // namespace grptest
