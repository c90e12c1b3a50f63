// Pack, then extract with the extractor's own decoders: paletted pictures and
// 15-bit colour come back exactly, DCT pictures above a PSNR bound; pictures
// that break a limit are refused with a message naming it; an archive held
// while it is rewritten.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include "grptool/archive/archive_writer.h"
#include "grptool/support/grptool_support.h"
#include "support/archive_builder.h"

namespace {

using grptool::Codec;
using grptool::PackOptions;
using grptool::Picture;
using grptool::Rgb;

using grptest::exactColour;
using grptest::palettedPicture;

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

namespace fs = std::filesystem;

// An archive held from its reading to its replacing (HeldArchive) is
// replaced only when it is still the file read, unchanged; what another
// writer that took no lock did meanwhile is left as it is. A new archive
// never replaces one made meanwhile.
TEST(HeldArchive, ReplacesOnlyTheFileItRead) {
    const grptool::Bytes old{'o', 'l', 'd'}, other{'o', 't', 'h', 'e', 'r'},
        mine{'m', 'i', 'n', 'e'};
    struct Row {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;
        bool replaced;
    };
    const Row rows[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"another file renamed over it",
         [&](const fs::path& path) {
             grptest::writeFile(path.string() + ".new", other);
             fs::rename(path.string() + ".new", path);
         },
         false},
        {"written in place",
         [&](const fs::path& path) {
             std::ofstream(path, std::ios::binary | std::ios::app) << "er";
         },
         false},
        {"removed", [](const fs::path& path) { fs::remove(path); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        grptest::TempDir folder;
        const fs::path path = folder.path() / "GRAPH.GRP";
        grptest::writeFile(path, old);
        std::string problem;
        auto held = grptool::HeldArchive::take(path, std::chrono::milliseconds(0), {}, problem);
        ASSERT_TRUE(held) << problem;
        const grptool::Bytes before = fs::exists(path) ? grptest::readFile(path) : grptool::Bytes{};
        row.meanwhile(path);
        const grptool::Bytes after = fs::exists(path) ? grptest::readFile(path) : grptool::Bytes{};
        EXPECT_EQ(held->replaceWith(mine, problem), row.replaced);
        if (row.replaced) {
            EXPECT_EQ(grptest::readFile(path), mine);
        } else {
            EXPECT_EQ(problem, "changed while this pack ran, by another writer (left as it is)");
            EXPECT_EQ(fs::exists(path) ? grptest::readFile(path) : grptool::Bytes{}, after);
        }
        EXPECT_EQ(before, old);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()),
                  fs::exists(path) ? 1 : 0)
            << "no temporary left";
    }

    grptest::TempDir folder;
    const fs::path path = folder.path() / "NEW.GRP";
    std::string problem;
    ASSERT_TRUE(grptool::writeNewArchive(path, mine, problem)) << problem;
    EXPECT_EQ(grptest::readFile(path), mine);
    EXPECT_FALSE(grptool::writeNewArchive(path, other, problem));
    EXPECT_EQ(problem, "was made by another writer meanwhile (left as it is)");
    EXPECT_EQ(grptest::readFile(path), mine);
}

// A second writer waits for the first one's lock no longer than it is
// told, and says who holds it.
TEST(HeldArchive, ASecondWriterIsRefusedWhileTheFirstHoldsIt) {
    grptest::TempDir folder;
    const fs::path path = folder.path() / "GRAPH.GRP";
    grptest::writeFile(path, {'o', 'l', 'd'});
    std::string problem;
    auto first = grptool::HeldArchive::take(path, std::chrono::milliseconds(0), {}, problem);
    ASSERT_TRUE(first) << problem;
    int told = 0;
    std::string holder;
    const auto second = grptool::HeldArchive::take(
        path, std::chrono::milliseconds(30),
        [&](const std::string& who) {
            ++told;
            holder = who;
        },
        problem);
    EXPECT_FALSE(second);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(problem, "held by " + holder + " for 0 seconds; try again once it is done");
    EXPECT_TRUE(holder.starts_with("another writer")) << holder;
    first.reset();
    EXPECT_TRUE(grptool::HeldArchive::take(path, std::chrono::milliseconds(0), {}, problem))
        << problem;
}

}  // namespace
