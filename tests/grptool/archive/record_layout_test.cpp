// A picture encoded into a given layout (record_layout.h) and extracted
// with the extractor's own decoders: every pixel back where the tiles
// cover it, the layout read back as it was given, streams shared where the
// pixels they show agree; colours fitted to a palette; layouts that break a
// bound refused.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/limits.h"
#include "extract/graph_extractor.h"
#include "grptool/archive/record_layout.h"
#include "grptool/support/grptool_support.h"

namespace {

using grptool::LayoutTile;
using grptool::Picture;
using grptool::RecordLayout;

// The picture extracted from a record over a canvas of zeros.
std::optional<Picture> extracted(const grptool::Bytes& record) {
    std::vector<std::uint8_t> canvas(grp::kCanvasSize);
    std::optional<Picture> result;
    std::ostringstream out, err;
    grp::Console console{out, err};
    grp::GraphExtractor extractor(console, [&](const grp::FinishedImage& image, grp::Console&) {
        grp::leaveCanvasAsWritten(image);
        result = grptool::pictureOfImage(image, image.width, image.height);
        return grp::WriteStatus::Written;
    });
    const auto outcome = extractor.extractImage("picture", grp::ByteView{record}, canvas);
    EXPECT_EQ(err.str(), "");
    if (outcome != grp::RecordOutcome::Written) return std::nullopt;
    return result;
}

std::vector<std::uint16_t> greyWords(std::size_t count) {
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < count; ++i)
        words.push_back(static_cast<std::uint16_t>(i % 32 * 0x0421));
    return words;
}

// Palette indices from a function of the place.
Picture indexed(std::uint32_t w, std::uint32_t h, std::size_t colours,
                std::uint8_t (*index)(std::uint32_t, std::uint32_t)) {
    Picture p{w, h, {}, {}};
    for (const std::uint16_t word : greyWords(colours)) {
        const grp::Bgr c = grp::expandColor15(word);
        p.palette.push_back({c.red, c.green, c.blue});
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) p.pixels.push_back(index(x, y));
    }
    return p;
}

Picture colours(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(8 * (x % 32)),
                                             static_cast<std::uint8_t>(8 * (y % 32)),
                                             static_cast<std::uint8_t>(8 * ((x + y) % 32))});
        }
    }
    return p;
}

// A smooth field, as DCT records hold photographs.
Picture smooth(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(60 + 4 * x),
                                             static_cast<std::uint8_t>(40 + 6 * y),
                                             static_cast<std::uint8_t>(200 - 3 * x)});
        }
    }
    return p;
}

struct LayoutCase {
    const char* name;
    RecordLayout layout;
    Picture picture;
    std::size_t streams;  // in the record made
    bool lossy = false;   // DCT: within 35 dB
};
void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class EncodeIntoLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(EncodeIntoLayout, GivesBackThePictureInTheSameTiles) {
    const LayoutCase& c = GetParam();
    std::string error;
    const auto record = grptool::encodeRecord(c.layout, &c.picture, error);
    ASSERT_TRUE(record.has_value()) << error;
    const auto back = grptool::layoutOfRecord(grp::ByteView(*record));
    ASSERT_TRUE(back.has_value());
    std::set<std::uint32_t> streams;
    for (const LayoutTile& t : back->tiles) streams.insert(t.stream);
    EXPECT_EQ(streams.size(), c.streams);
    // The layout read back is the one given, but for how the streams are
    // numbered where they part.
    RecordLayout given = c.layout, read = *back;
    for (auto* layout : {&given, &read}) {
        for (LayoutTile& t : layout->tiles) t.stream = 0;
    }
    EXPECT_EQ(read, given);
    const auto picture = extracted(*record);
    ASSERT_TRUE(picture.has_value());
    if (c.lossy) {
        EXPECT_GE(grptest::psnr(c.picture, *picture), 35.0);
        return;
    }
    ASSERT_EQ(picture->pixels.size() / (picture->paletted() ? 1 : 3),
              std::size_t{c.picture.width} * c.picture.height);
    for (std::uint32_t y = 0; y < c.picture.height; ++y) {
        for (std::uint32_t x = 0; x < c.picture.width; ++x) {
            ASSERT_EQ(picture->colourAt(x, y), c.picture.colourAt(x, y)) << x << ", " << y;
        }
    }
}

std::uint8_t diagonal(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>((x + 3 * y) % 16);
}
// Left and right halves of 4 columns alike.
std::uint8_t halves(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(x % 4 + 4 * y);
}
// Columns 4 and 5 unlike those of the left half; 6 and 7 like 2 and 3.
std::uint8_t halvesButTwo(std::uint32_t x, std::uint32_t y) {
    return static_cast<std::uint8_t>(x == 4 || x == 5 ? 200 + x : x % 4 + 4 * y);
}

RecordLayout layout(std::uint16_t w, std::uint16_t h, std::uint8_t format, std::uint8_t codec,
                    std::vector<LayoutTile> tiles) {
    const std::size_t words = codec == 1 ? 0 : format == 0 ? 16 : format == 1 ? 256 : 0;
    return RecordLayout{w, h, format, codec, 0, greyWords(words), std::move(tiles)};
}

const LayoutCase kLayouts[] = {
    // A 4-bit tile at an odd x lands a pixel to the left; the last tile
    // reaches past the odd width.
    {"FourBitOddPlaces", layout(9, 4, 0, 0, {{0, 0, 4, 4, 0}, {3, 0, 8, 4, 1}}),
     indexed(9, 4, 16, diagonal), 2},
    {"FourBitLz", layout(9, 4, 0, 2, {{0, 0, 10, 4, 0}}), indexed(9, 4, 16, diagonal), 1},
    {"OverlappingTiles", layout(20, 10, 1, 0, {{0, 0, 20, 10, 0}, {5, 3, 8, 4, 1}}),
     indexed(20, 10, 256, diagonal), 2},
    {"SharedStreamThatAgrees", layout(8, 4, 1, 2, {{0, 0, 4, 4, 0}, {4, 0, 4, 4, 0}}),
     indexed(8, 4, 256, halves), 1},
    {"SharedStreamThatParts", layout(8, 4, 1, 0, {{0, 0, 4, 4, 0}, {4, 0, 4, 4, 0}}),
     indexed(8, 4, 256, diagonal), 2},
    // Where a later tile covers a tile of the stream, what it hides there
    // does not part the stream.
    {"SharedStreamPartlyHidden",
     layout(8, 4, 1, 0, {{0, 0, 4, 4, 0}, {4, 0, 4, 4, 0}, {4, 0, 2, 4, 1}}),
     indexed(8, 4, 256, halvesButTwo), 2},
    {"TileLargerThanThePicture", layout(5, 3, 2, 0, {{0, 0, 8, 8, 0}}), colours(5, 3), 1},
    {"AnyLzByte", layout(6, 5, 2, 0x80, {{0, 0, 3, 5, 0}, {3, 0, 3, 5, 1}}), colours(6, 5), 2},
    {"DctVersion3", layout(32, 16, 2, 1, {{0, 0, 16, 16, 0, 3, 3}, {16, 0, 16, 16, 1, 1, 3}}),
     smooth(32, 16), 2, true},
    // Below version 3 the DC is a fixed field.
    {"DctVersion2", layout(32, 16, 7, 1, {{0, 0, 16, 16, 0, 2, 2}, {16, 0, 16, 16, 1, 2, 0}}),
     smooth(32, 16), 2, true},
};

INSTANTIATE_TEST_SUITE_P(Layouts, EncodeIntoLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

// 255 tiles on one stream whose pixels agree stay one stream; a pixel
// edited under one tile gives that tile a stream of its own.
TEST(EncodeIntoLayoutShared, OneEditedTileGetsAStreamOfItsOwn) {
    std::vector<LayoutTile> tiles;
    for (std::uint16_t i = 0; i < 255; ++i) {
        tiles.push_back({static_cast<std::uint16_t>(4 * (i % 17)),
                         static_cast<std::uint16_t>(4 * (i / 17)), 4, 4, 0});
    }
    const RecordLayout many = layout(68, 60, 1, 0, tiles);
    Picture picture = indexed(68, 60, 256, [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(x % 4 + 4 * (y % 4));
    });
    std::string error;
    const auto whole = grptool::encodeRecord(many, &picture, error);
    ASSERT_TRUE(whole.has_value()) << error;
    picture.pixels[68 * 5 + 9] = 99;  // under tile 19
    const auto edited = grptool::encodeRecord(many, &picture, error);
    ASSERT_TRUE(edited.has_value()) << error;
    EXPECT_EQ(edited->size(), whole->size() + 16);
    const auto back = grptool::layoutOfRecord(grp::ByteView(*edited));
    ASSERT_TRUE(back.has_value());
    for (std::size_t i = 0; i < 255; ++i) EXPECT_EQ(back->tiles[i].stream, i == 19 ? 1u : 0u) << i;
    EXPECT_EQ(extracted(*edited)->pixels, picture.pixels);
}

TEST(EncodeIntoLayoutLimits, RefusedWithWhatIsWrong) {
    const Picture small = colours(4, 4);
    struct Refusal {
        RecordLayout layout;
        const char* says;
    };
    const Refusal cases[] = {
        {layout(5, 4, 2, 0, {{0, 0, 5, 4, 0}}), "the picture is 4x4 and its record 5x4"},
        {RecordLayout{4, 4, 0, 0, 0, greyWords(20), {}},
         "its palette has 20 colours, and a 4-bit record holds 16"},
        {layout(400, 400, 2, 0, {}), "needs 480000 bytes of the 462848-byte canvas"},
        {layout(4, 4, 2, 0, {{0, 0, 1000, 1000, 0}}), "tile 0 of 1000x1000 has more than"},
        {layout(4, 4, 2, 0, std::vector<LayoutTile>(256, LayoutTile{0, 0, 1, 1, 0})),
         "256 tiles, more than the 255"},
    };
    for (const Refusal& c : cases) {
        std::string error;
        EXPECT_FALSE(grptool::encodeRecord(c.layout, &small, error).has_value()) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

// Colours become entries of the palette by their Color15 word; a paletted
// picture keeps an index whose entry has its colour (so duplicate entries
// keep their pixels); colours that no entry has are counted, or take the
// nearest entry on request.
TEST(FitToPalette, ColoursBecomeEntries) {
    // Entries 0 and 2 are the same black; entry 1 is red.
    const std::vector<std::uint16_t> palette = {0x0000, 0x001F, 0x0000, 0x7FFF};
    const Picture duplicates{3, 1, {{0, 0, 0}, {248, 0, 0}, {0, 0, 0}}, {2, 1, 0}};
    const auto kept = grptool::fitToPalette(duplicates, palette, false);
    ASSERT_TRUE(kept.picture.has_value());
    EXPECT_EQ(kept.picture->pixels, (grptool::Bytes{2, 1, 0}));

    // 24-bit: the first entry of the colour; 250 rounds to red's 31.
    const Picture colour{3, 1, {}, {0, 0, 0, 250, 2, 3, 255, 255, 255}};
    const auto fitted = grptool::fitToPalette(colour, palette, false);
    ASSERT_TRUE(fitted.picture.has_value());
    EXPECT_EQ(fitted.picture->pixels, (grptool::Bytes{0, 1, 3}));
    EXPECT_EQ(fitted.outside, 0u);

    // Green twice and blue once: two colours outside.
    const Picture outside{3, 1, {}, {0, 200, 0, 0, 0, 160, 0, 200, 0}};
    const auto refused = grptool::fitToPalette(outside, palette, false);
    EXPECT_FALSE(refused.picture.has_value());
    EXPECT_EQ(refused.outside, 2u);
    const auto nearest = grptool::fitToPalette(outside, palette, true);
    ASSERT_TRUE(nearest.picture.has_value());
    EXPECT_EQ(nearest.outside, 2u);
    EXPECT_EQ(nearest.picture->pixels, (grptool::Bytes{0, 0, 0}));
}

}  // namespace
