// BMP and PNG files through the picture layer's readers and writers.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>

#include "grptool/picture/bmp_read.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_read.h"
#include "grptool/picture/png_write.h"
#include "grptool/support/grptool_support.h"

namespace {

using grptool::Picture;

// BMP and PNG files are read as untrusted: each broken file is refused with
// what is wrong, and nothing is allocated for sizes no archive can hold.
TEST(PictureFiles, BrokenOrOversizedFilesAreRefused) {
    const grptool::Bytes bmp = grptool::encodeBmp(grptest::palettedPicture(8, 4, 16));
    auto patched = [&](std::size_t at, std::vector<std::uint8_t> bytes) {
        grptool::Bytes b = bmp;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    struct Case {
        const char* name;
        grptool::Bytes file;
        const char* message;
    };
    grptool::Bytes cut = bmp;
    cut.resize(bmp.size() - 1);
    grptool::Bytes badIndex = bmp;
    badIndex.back() = 0xFF;  // index 15 with a palette of 2 colours below
    badIndex[46] = 2;
    const Case cases[] = {
        {"cut short", cut, "rows reach past the end"},
        {"7 bits a pixel", patched(28, {7, 0}), "7 bits a pixel"},
        {"a JPEG inside", patched(30, {4, 0, 0, 0}), "JPEG picture is not read"},
        {"RLE8 of 4 bits", patched(30, {1, 0, 0, 0}), "RLE8 BMP of 4 bits"},
        {"an index past the palette", badIndex, "beyond the 2-colour palette"},
        {"60000x60000 claimed", patched(18, {0x60, 0xEA, 0, 0, 0x60, 0xEA, 0, 0}), "925696 pixels"},
        {"a negative width", patched(18, {0xFF, 0xFF, 0xFF, 0xFF}), "width -1 is negative"},
        {"pixels inside the palette", patched(10, {54, 0, 0, 0}), "has no palette"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(grptool::readBmp(c.file, error).has_value()) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(grptool::readBmp(bmp, error).has_value()) << error;

    // A real PNG of more pixels than any archive picture.
    Picture huge{1000, 1000, {{0, 0, 0}, {255, 255, 255}}, grptool::Bytes(1000 * 1000, 1)};
    const auto png = grptool::encodePng(huge, error);
    ASSERT_TRUE(png.has_value()) << error;
    EXPECT_FALSE(grptool::readPng(*png, error).has_value());
    EXPECT_NE(error.find("925696 pixels"), std::string::npos) << error;
}

// PNG files keep their palette indices; 16 colours or fewer are written as
// 4-bit PNG files and read back as such.
TEST(PictureFiles, PngPalettesKeepTheirIndices) {
    for (const std::uint32_t colours : {2u, 16u, 17u, 256u}) {
        const Picture p = grptest::palettedPicture(13, 7, colours);
        std::string error;
        const auto png = grptool::encodePng(p, error);
        ASSERT_TRUE(png.has_value()) << error;
        const auto back = grptool::readPng(*png, error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_EQ(back->palette, p.palette) << colours;
        EXPECT_EQ(back->pixels, p.pixels) << colours;
        EXPECT_EQ((*png)[24], colours <= 16 ? (colours <= 2 ? 1 : 4) : 8) << "bit depth";
    }
}

// Pictures of every kind the encoder writes, at widths around its 16-byte
// steps and the bytes of a packed row, decode at every level to their own
// palette and pixels.
TEST(PngFiles, EveryKindAndLevelDecodesToItsPixels) {
    std::mt19937 gen(7);
    const auto colourPicture = [&](std::uint32_t w, std::uint32_t h) {
        Picture p{w, h, {}, grptool::Bytes(std::size_t{w} * h * 3)};
        // Smooth rows with noise in some, so that the rows take different filters.
        for (std::size_t i = 0; i < p.pixels.size(); ++i) {
            p.pixels[i] = static_cast<std::uint8_t>(i % (3 * w) / 3 * 5 + i / (3 * w) * 3 +
                                                    (i / (3 * w) % 3 == 0 ? gen() % 4 : 0));
        }
        return p;
    };
    std::vector<Picture> pictures;
    for (const std::uint32_t w : {1u, 2u, 3u, 5u, 6u, 7u, 9u, 11u, 17u, 37u, 64u}) {
        pictures.push_back(colourPicture(w, 5));
        for (const std::uint32_t colours : {2u, 3u, 4u, 16u, 17u, 256u}) {
            pictures.push_back(grptest::palettedPicture(w, 4, colours));
        }
    }
    for (const int level :
         {grptool::kMinPngLevel, grptool::kDefaultPngLevel, grptool::kMaxPngLevel}) {
        for (const Picture& p : pictures) {
            SCOPED_TRACE(std::to_string(p.width) + " wide, " + std::to_string(p.palette.size()) +
                         " colours, level " + std::to_string(level));
            std::string error;
            const auto png = grptool::encodePng(p, error, level);
            ASSERT_TRUE(png.has_value()) << error;
            const auto back = grptool::readPng(*png, error);
            ASSERT_TRUE(back.has_value()) << error;
            EXPECT_EQ(back->width, p.width);
            EXPECT_EQ(back->palette, p.palette);
            EXPECT_EQ(back->pixels, p.pixels);
        }
    }
}

// The bytes of the one IDAT chunk of a PNG file the encoder wrote,
// inflated: each row's filter byte, then its filtered bytes.
grptool::Bytes inflatedRows(const grptool::Bytes& png, std::size_t size) {
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::size_t length = std::size_t{png[at]} << 24 | std::size_t{png[at + 1]} << 16 |
                                   std::size_t{png[at + 2]} << 8 | png[at + 3];
        if (std::equal(png.begin() + at + 4, png.begin() + at + 8, "IDAT")) {
            grptool::Bytes rows(size);
            libdeflate_decompressor* d = libdeflate_alloc_decompressor();
            const auto result = libdeflate_zlib_decompress(d, png.data() + at + 8, length,
                                                           rows.data(), size, nullptr);
            libdeflate_free_decompressor(d);
            EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
            return rows;
        }
        at += 12 + length;
    }
    ADD_FAILURE() << "no IDAT chunk";
    return {};
}

// 24-bit rows take, row by row, the filter that leaves the most zero bytes
// (None on a tie): rows made to be predicted exactly by each filter get
// that filter, and decode to their pixels.
TEST(PngFiles, EachRgbRowTakesTheFilterThatPredictsIt) {
    enum Filter : std::uint8_t { None, Sub, Up, Average, Paeth };
    for (const std::uint32_t w : {6u, 7u, 11u, 16u, 37u}) {
        SCOPED_TRACE(std::to_string(w) + " wide");
        const std::size_t n = std::size_t{w} * 3;
        std::mt19937 gen(w);
        std::vector<grptool::Bytes> rows;
        const auto noise = [&] {
            grptool::Bytes row(n);
            for (auto& b : row) b = static_cast<std::uint8_t>(gen());
            return row;
        };
        // Each byte from the one to its left (a), above (b) and above-left
        // (c), plus `first` in the first pixel.
        const auto predicted = [&](auto predict, int first) {
            const grptool::Bytes& prior = rows.back();
            grptool::Bytes row(n);
            for (std::size_t i = 0; i < n; ++i) {
                const int a = i >= 3 ? row[i - 3] : 0, c = i >= 3 ? prior[i - 3] : 0;
                row[i] = static_cast<std::uint8_t>(predict(a, prior[i], c) + (i < 3 ? first : 0));
            }
            return row;
        };
        const auto paeth = [](int a, int b, int c) {
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        };
        std::vector<std::pair<std::size_t, Filter>> expected;
        rows.push_back(noise());
        rows.push_back(grptool::Bytes(n, 0));  // every filter but Up leaves zeros
        expected.emplace_back(rows.size() - 1, None);
        rows.push_back(noise());
        rows.push_back(rows.back());
        expected.emplace_back(rows.size() - 1, Up);
        grptool::Bytes oneColour(n);
        for (std::size_t i = 0; i < n; ++i) oneColour[i] = static_cast<std::uint8_t>(1 + i % 3);
        rows.push_back(oneColour);
        expected.emplace_back(rows.size() - 1, Sub);
        rows.push_back(noise());
        rows.push_back(predicted([](int a, int b, int) { return (a + b) / 2; }, 0));
        expected.emplace_back(rows.size() - 1, Average);
        rows.push_back(noise());
        // Predicted whole, the row would be the one above (Up): its first
        // pixel departs from that, and Paeth follows.
        rows.push_back(predicted(paeth, 50));
        expected.emplace_back(rows.size() - 1, Paeth);

        Picture p{w, static_cast<std::uint32_t>(rows.size()), {}, {}};
        for (const auto& row : rows) p.pixels.insert(p.pixels.end(), row.begin(), row.end());
        std::string error;
        const auto png = grptool::encodePng(p, error);
        ASSERT_TRUE(png.has_value()) << error;
        const auto back = grptool::readPng(*png, error);
        ASSERT_TRUE(back.has_value()) << error;
        EXPECT_EQ(back->pixels, p.pixels);
        const grptool::Bytes filtered = inflatedRows(*png, (n + 1) * rows.size());
        ASSERT_FALSE(filtered.empty());
        for (const auto& [row, filter] : expected) {
            EXPECT_EQ(filtered[row * (n + 1)], filter) << "row " << row;
        }
    }
}

// A run's memo of PNG files gives each picture encodePng's bytes: the same
// picture at the same level is found, and a picture that differs from a
// held one in a single pixel, a colour of its palette, its shape or the
// level is encoded anew. What no budget can hold is encoded every time, and
// a refusal is passed on.
TEST(PngFiles, TheMemoFindsOnlyTheSamePictureAtTheSameLevel) {
    const Picture base = grptest::palettedPicture(40, 30, 16);
    Picture onePixel = base;
    onePixel.pixels[40 * 30 - 1] ^= 1;
    Picture oneColour = base;
    oneColour.palette[3].green ^= 1;
    Picture otherShape = base;
    otherShape.width = 30;
    otherShape.height = 40;
    Picture rgb{5, 3, {}, grptool::Bytes(45)};
    for (std::size_t i = 0; i < rgb.pixels.size(); ++i) {
        rgb.pixels[i] = static_cast<std::uint8_t>(i * 7);
    }
    const Picture none{0, 2, {}, {}};
    struct Step {
        const Picture* picture;
        int level;
        bool found;
    };
    const int level = grptool::kDefaultPngLevel;
    const Step steps[] = {
        {&base, level, false},       {&onePixel, level, false}, {&oneColour, level, false},
        {&otherShape, level, false}, {&base, 1, false},         {&rgb, level, false},
        {&base, level, true},        {&onePixel, level, true},  {&oneColour, level, true},
        {&otherShape, level, true},  {&base, 1, true},          {&rgb, level, true},
        {&none, level, false},       {&none, level, false},
    };
    for (const std::size_t budget : {grptool::PngMemo::kDefaultBudget, std::size_t{0}}) {
        grptool::PngMemo memo(budget);
        std::size_t found = 0;
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            SCOPED_TRACE("step " + std::to_string(i) + ", budget " + std::to_string(budget));
            const Step& step = steps[i];
            std::string error, memoError;
            const auto direct = grptool::encodePng(*step.picture, error, step.level);
            // Pictures lent and pictures handed over, in turn.
            const auto png = i % 2 == 0
                                 ? memo.encode(*step.picture, memoError, step.level)
                                 : memo.encode(Picture(*step.picture), memoError, step.level);
            ASSERT_EQ(png.has_value(), direct.has_value());
            if (direct) {
                EXPECT_EQ(*png, *direct);
            }
            EXPECT_EQ(memoError, error);
            if (step.found && budget > 0) ++found;
            EXPECT_EQ(memo.found(), found);
        }
    }
}

// What no PNG file can hold, and levels that do not exist, are refused.
TEST(PngFiles, PicturesAPngCannotHoldAreRefused) {
    const Picture fourColours = grptest::palettedPicture(3, 2, 4);
    Picture pastPalette = fourColours;
    pastPalette.pixels[5] = 4;
    Picture tooManyColours = grptest::palettedPicture(3, 2, 256);
    tooManyColours.palette.push_back({1, 2, 3});
    Picture short24{2, 2, {}, grptool::Bytes(11)};
    struct Case {
        Picture picture;
        int level;
        const char* message;
    };
    const Case cases[] = {
        {Picture{0, 4, {}, {}}, grptool::kDefaultPngLevel, "the picture is 0x4 pixels"},
        {Picture{3, 0, {{1, 2, 3}}, {}}, grptool::kDefaultPngLevel, "the picture is 3x0 pixels"},
        {short24, grptool::kDefaultPngLevel, "11 pixel bytes for 2x2 pixels"},
        {pastPalette, grptool::kDefaultPngLevel, "index 4 is past the picture's 4 colours"},
        {tooManyColours, grptool::kDefaultPngLevel, "257 colours, a PNG palette at most 256"},
        {fourColours, 0, "no compression level 0 (1 to 12)"},
        {fourColours, 13, "no compression level 13"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(grptool::encodePng(c.picture, error, c.level).has_value()) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

}  // namespace
