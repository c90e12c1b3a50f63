// Pack, then extract with the extractor's own decoders: paletted pictures and
// 15-bit colour come back exactly, DCT pictures above a PSNR bound; pictures
// that break a limit are refused with a message naming it.
#include <gtest/gtest.h>

#include <random>

#include "grptool/archive_writer.h"
#include "grptool/bmp_read.h"
#include "grptool/grptool_support.h"
#include "grptool/png_read.h"

namespace {

using grptool::Codec;
using grptool::PackOptions;
using grptool::Picture;
using grptool::Rgb;

// Colours the extractor gives back unchanged: each component a multiple of 8.
Rgb exactColour(std::uint32_t seed) {
    return {static_cast<std::uint8_t>((seed * 37 % 32) * 8),
            static_cast<std::uint8_t>((seed * 11 % 32) * 8),
            static_cast<std::uint8_t>((seed * 5 % 32) * 8)};
}

Picture palettedPicture(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < colours; ++i) p.palette.push_back(exactColour(i + 1));
    std::mt19937 gen(w * 131 + h);
    for (std::uint32_t i = 0; i < w * h; ++i) {
        // Runs of one index with some noise, so that LZ finds matches.
        p.pixels.push_back(
            static_cast<std::uint8_t>((i / 5 + (gen() % 7 == 0 ? gen() : 0)) % colours));
    }
    return p;
}

Picture colourPicture(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = exactColour(x / 3 + y * 7);
            p.pixels.insert(p.pixels.end(), {c.red, c.green, c.blue});
        }
    }
    return p;
}

// A smooth synthetic photograph-like field, for DCT bounds without the
// downloaded photographs.
Picture smoothPicture(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            p.pixels.push_back(static_cast<std::uint8_t>(128 + 100 * std::sin(x / 9.0)));
            p.pixels.push_back(static_cast<std::uint8_t>(128 + 90 * std::cos(y / 7.0)));
            p.pixels.push_back(static_cast<std::uint8_t>(128 + 80 * std::sin((x + 2 * y) / 13.0)));
        }
    }
    return p;
}

void expectSamePixels(const Picture& expected, const Picture& actual) {
    ASSERT_EQ(actual.width, expected.width);
    ASSERT_EQ(actual.height, expected.height);
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < expected.height; ++y) {
        for (std::uint32_t x = 0; x < expected.width; ++x) {
            if (!(expected.colourAt(x, y) == actual.colourAt(x, y)) && wrong++ < 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

struct ExactCase {
    const char* name;
    Picture picture;
    PackOptions options;
};
// Test listings show the case's name, not its bytes.
void PrintTo(const ExactCase& exactCase, std::ostream* out) { *out << exactCase.name; }

class ExactRoundTrip : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactRoundTrip, GivesBackEveryPixel) {
    const auto back = grptest::packAndExtract(GetParam().picture, GetParam().options);
    ASSERT_TRUE(back.has_value());
    expectSamePixels(GetParam().picture, *back);
    if (GetParam().picture.paletted()) {
        EXPECT_EQ(back->palette.size(), GetParam().picture.palette.size() <= 16 ? 16u : 256u);
    }
}

// Every pixel format with both codecs; odd widths (a 4-bit tile row is whole
// bytes), tiles smaller than the picture with a narrower last row and
// column, and tiles that overlap their neighbours.
const ExactCase kExactCases[] = {
    {"FourBitStored", palettedPicture(64, 40, 16), {Codec::Stored}},
    {"FourBitLz", palettedPicture(64, 40, 16), {Codec::Lz}},
    {"FourBitOddWidthStored", palettedPicture(63, 21, 9), {Codec::Stored, 0, 16}},
    {"FourBitOddWidthLz", palettedPicture(75, 33, 16), {Codec::Lz, 0, 32}},
    {"FourBitOverlap", palettedPicture(70, 50, 16), {Codec::Lz, 0, 16, 5}},
    {"EightBitStored", palettedPicture(50, 30, 256), {Codec::Stored}},
    {"EightBitLz", palettedPicture(77, 41, 200), {Codec::Lz, 0, 32}},
    {"EightBitUnderDct", palettedPicture(40, 40, 100), {Codec::Dct, 4, 16}},
    {"FifteenBitStored", colourPicture(33, 17), {Codec::Stored}},
    {"FifteenBitLz", colourPicture(300, 200), {Codec::Lz}},
    {"FifteenBitSmallTiles", colourPicture(101, 67), {Codec::Lz, 0, 20}},
    {"FifteenBitOverlap", colourPicture(100, 90), {Codec::Stored, 0, 32, 8}},
    {"OnePixel", colourPicture(1, 1), {Codec::Lz}},
};

INSTANTIATE_TEST_SUITE_P(Pictures, ExactRoundTrip, ::testing::ValuesIn(kExactCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColourRounding, NearestColor15OfEveryByte) {
    // Each component goes to the nearest value c * 8 that the extractor gives.
    for (int v = 0; v < 256; ++v) {
        const auto c = static_cast<std::uint8_t>(v);
        const std::uint16_t word = grptool::toColor15({c, 0, 0});
        const int back = (word & 0x1F) * 8;
        for (int other = 0; other <= 248; other += 8) {
            EXPECT_LE(std::abs(back - v), std::abs(other - v)) << v;
        }
    }
    EXPECT_EQ(grptool::toColor15({255, 255, 255}), 0x7FFF);
    EXPECT_EQ(grptool::toColor15({8, 16, 24}), 1 | (2 << 5) | (3 << 10));
}

TEST(DctRoundTrip, SmoothPictureStaysAboveTheBound) {
    // Tile edges that are not multiples of 16 included (the last column and
    // row of tiles are as large as the picture needs).
    const Picture picture = smoothPicture(150, 90);
    for (const auto& [scale, bound] :
         {std::pair{1, 35.0}, std::pair{2, 35.0}, std::pair{8, 31.0}}) {
        const auto back = grptest::packAndExtract(picture, {Codec::Dct, scale, 64});
        ASSERT_TRUE(back.has_value());
        EXPECT_GT(grptest::psnr(picture, *back), bound) << "scale " << scale;
    }
}

TEST(DctRoundTrip, CoarserScalesGiveSmallerRecords) {
    const Picture picture = smoothPicture(128, 96);
    std::string error;
    std::size_t last = SIZE_MAX;
    for (const int scale : {1, 2, 4, 8, 16}) {
        const auto record = grptool::buildRecord(picture, {Codec::Dct, scale}, error);
        ASSERT_TRUE(record.has_value()) << error;
        EXPECT_LT(record->size(), last) << "scale " << scale;
        last = record->size();
    }
}

// The measured floor over the photographs at the default scale (2) is 36.1 dB
// (astronaut); the bound keeps a little margin below it.
constexpr double kPhotoBoundAtDefaultScale = 35.5;

TEST(DctRoundTrip, PhotographsStayAboveTheBoundAtTheDefaultScale) {
    const auto photos = grptest::testPhotographs();
    if (photos.empty()) {
        GTEST_SKIP() << "no photographs in " << grptest::photographFolder()
                     << " (tests/grptool/fetch-photographs fetches them)";
    }
    for (const auto& [name, photo] : photos) {
        const auto back = grptest::packAndExtract(photo, {Codec::Dct, 2});
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_GT(grptest::psnr(photo, *back), kPhotoBoundAtDefaultScale) << name;
    }
}

TEST(PackLimits, RefusedWithTheLimitNamed) {
    struct Case {
        const char* name;
        Picture picture;
        PackOptions options;
        const char* message;
    };
    const Case cases[] = {
        // Each with the most that fits its format, and at its width or height.
        {"15-bit over the canvas",
         colourPicture(400, 400),
         {Codec::Lz},
         "15-bit picture 400x400 needs 480000 bytes of the 462848-byte canvas; a 15-bit picture "
         "has at most 154282 pixels (e.g. 400x385 or 385x400)"},
        {"DCT over the canvas",
         colourPicture(400, 400),
         {Codec::Dct, 2, 16},
         "DCT picture 400x400 needs 480000 bytes"},
        {"8-bit over the canvas",
         palettedPicture(1000, 500, 256),
         {Codec::Stored},
         "at most 462848 pixels (e.g. 1000x462 or 925x500)"},
        {"4-bit over the canvas",
         palettedPicture(2001, 500, 16),
         {Codec::Lz},
         "4-bit picture 2001x500 needs 500500 bytes of the 462848-byte canvas; a 4-bit picture "
         "has at most 925696 pixels (e.g. 2001x462 or 1850x500)"},
        {"more than 255 tiles", colourPicture(300, 300), {Codec::Stored, 0, 16}, "255 a record"},
        // Tiles that reach far into their neighbours store their pixels again and again.
        {"a record over the record limit",
         colourPicture(300, 300),
         {Codec::Stored, 0, 64, 300},
         "1176320"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(grptool::buildRecord(c.picture, c.options, error).has_value()) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
    }
    // Within the limits: a 16-colour picture twice the 24-bit size.
    std::string error;
    EXPECT_TRUE(grptool::buildRecord(palettedPicture(960, 960, 16), {Codec::Lz, 0, 64}, error))
        << error;
}

}  // namespace

namespace {

// BMP and PNG files are read as untrusted: each broken file is refused with
// what is wrong, and nothing is allocated for sizes no archive can hold.
TEST(PictureFiles, BrokenOrOversizedFilesAreRefused) {
    const grptool::Bytes bmp = grptool::encodeBmp(palettedPicture(8, 4, 16));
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
        const Picture p = palettedPicture(13, 7, colours);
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

}  // namespace
