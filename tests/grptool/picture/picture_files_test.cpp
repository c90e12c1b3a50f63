// BMP and PNG files through the picture layer's readers and writers.
#include <gtest/gtest.h>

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

}  // namespace
