// The gallery's thumbnails and file names, through the library.
#include "grptool/commands/gallery.h"

#include <gtest/gtest.h>

#include <vector>

#include "grptool/support/grptool_support.h"

namespace {

TEST(Gallery, ThumbnailSizeAndAreaAverage) {
    struct SizeCase {
        std::uint32_t w, h, tw, th;
    };
    for (const SizeCase& c : std::vector<SizeCase>{{256, 256, 256, 256},
                                                   {10, 3, 10, 3},
                                                   {600, 4, 256, 2},
                                                   {257, 100, 256, 100},
                                                   {100, 300, 85, 256},
                                                   {5000, 1, 256, 1}}) {
        EXPECT_EQ(grptool::thumbnailSize(c.w, c.h), std::make_pair(c.tw, c.th))
            << c.w << "x" << c.h;
    }
    // 3 x 2 to 2 x 1: pixel 0 covers column 0, pixel 1 columns 1-2, both rows;
    // the mean is rounded half up.
    grptool::Picture rgb{3, 2, {}, {}};
    rgb.pixels = {10, 0, 255, 20, 1, 255, 30, 2, 255,  //
                  11, 0, 0,   40, 1, 0,   50, 1, 0};
    const grptool::Picture reduced = grptool::reduceByArea(rgb, 2, 1);
    EXPECT_EQ(reduced.pixels, (grptest::Bytes{11, 0, 128, 35, 1, 128}));
    // Paletted pictures are averaged in their colours.
    const grptool::Picture paletted{4, 1, {{0, 0, 0}, {255, 255, 255}}, {0, 1, 1, 1}};
    EXPECT_EQ(grptool::reduceByArea(paletted, 2, 1).pixels,
              (grptest::Bytes{128, 128, 128, 255, 255, 255}));
}

TEST(Gallery, FileNamesAreIndexAndSafeCharacters) {
    struct Case {
        std::uint32_t index;
        std::string name, file;
    };
    for (const Case& c :
         std::vector<Case>{{3, "TITLE", "0003-TITLE"},
                           {12, "a b..c", "0012-a_b_c"},
                           {7, "\xE3\x81\x82", "0007"},
                           {0, "<_script>", "0000-__script_"},
                           {12345, "x-y_z", "12345-x-y_z"},
                           {1, std::string(247, 'A'), "0001-" + std::string(64, 'A')},
                           {2, std::string(64, 'x') + "!y", "0002-" + std::string(64, 'x')}}) {
        EXPECT_EQ(grptool::galleryFileName(c.index, c.name), c.file) << c.name;
    }
}

}  // namespace
