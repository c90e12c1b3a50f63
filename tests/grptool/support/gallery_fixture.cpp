#include "grptool/support/gallery_fixture.h"

namespace grptest {

Bytes galleryFixture() {
    Image good8{.width = 6, .height = 4, .pixelFormat = 1, .palette = greyPalette(256)};
    good8.tiles.push_back(Tile{.width = 6, .height = 4, .data = counting(24, 3)});

    Image skip = good8;
    skip.skipFlag = 1;

    Image bad = good8;
    bad.tileCount = 9;

    Image cut = wholeImage(0, 2, 8, 4, 0x21);
    cut.tiles[0].data.resize(cut.tiles[0].data.size() - 4);

    Image wide{
        .width = 600, .height = 4, .pixelFormat = 1, .compression = 2, .palette = greyPalette(256)};
    Bytes widePixels(1200);
    for (std::size_t i = 0; i < widePixels.size(); ++i) {
        widePixels[i] = static_cast<std::uint8_t>(i % 600 / 20);
    }
    wide.tiles.push_back(Tile{.width = 600, .height = 2, .data = lzLiterals(widePixels)});

    Image parts{.width = 16, .height = 8, .pixelFormat = 2};
    Bytes first, second;
    for (int i = 0; i < 64; ++i) first.insert(first.end(), {0x00, 0x7C});
    for (int i = 0; i < 32; ++i) second.insert(second.end(), {0x1F, 0x00});
    parts.tiles.push_back(Tile{.width = 8, .height = 8, .data = first});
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

}  // namespace grptest
