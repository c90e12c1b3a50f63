// The gallery's thumbnails and file names, through the library.
#include "grptool/commands/gallery.h"

#include <gtest/gtest.h>

#include <vector>

#include "grptool/archive/entry_match.h"
#include "grptool/commands/gallery_files.h"

#include "grptool/support/grptool_support.h"

namespace {

TEST(Gallery, ThumbnailSizeAndAreaAverage) {
    struct SizeCase {
        std::uint32_t w, h, tw, th;
    };
    // The longer side is brought down to 256 and the other follows in proportion, rounded to
    // nearest: 600x4 gives 4 * 256 / 600 = 1.7, so 2, and 100x300 gives 85.3, so 85. Smaller
    // pictures are not enlarged, and 5000x1 shows that a side never rounds down to 0.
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
    // Pixel 0 is (10 + 11) / 2 = 10.5, so 11, then 0, then 255 / 2 = 127.5, so 128. Pixel 1 takes
    // four source pixels: 140 / 4 = 35, 5 / 4 = 1.25, so 1, and 510 / 4 = 127.5, so 128.
    EXPECT_EQ(reduced.pixels, (grptest::Bytes{11, 0, 128, 35, 1, 128}));
    // Paletted pictures are averaged in their colours.
    const grptool::Picture paletted{4, 1, {{0, 0, 0}, {255, 255, 255}}, {0, 1, 1, 1}};
    // The result has three bytes a pixel and no longer holds indexes: black and white average to
    // 127.5, so 128, a colour the palette does not have.
    EXPECT_EQ(grptool::reduceByArea(paletted, 2, 1).pixels,
              (grptest::Bytes{128, 128, 128, 255, 255, 255}));
}

TEST(Gallery, FileNamesAreIndexAndSafeCharacters) {
    struct Case {
        std::uint32_t index;
        std::string name, file;
    };
    // The index is padded to at least four digits. A run of other characters becomes one
    // underscore, so ".." gives a single one, while an underscore in the name is kept: "<_" gives
    // two. A name with nothing to keep leaves the index alone, and the name part is cut at 64
    // characters.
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

TEST(Gallery, DefaultFolderIsTheArchivesName) {
    // Leading folders and a closing slash are dropped, then the last extension in either case:
    // "two.dots.grp" keeps its inner dot. Paths that leave no usable name give plain "gallery".
    for (const auto& [archive, folder] : std::vector<std::pair<std::string, std::string>>{
             {"GRAPH.GRP", "GRAPH-gallery"},
             {"/media/cdrom/graph.grp", "graph-gallery"},
             {"/media/cdrom", "cdrom-gallery"},
             {"disc/", "disc-gallery"},
             {"two.dots.grp", "two.dots-gallery"},
             {"-", "gallery"},
             {"/", "gallery"},
             {".", "gallery"},
             {"..", "gallery"},
         }) {
        EXPECT_EQ(grptool::defaultGalleryFolder(archive), folder) << archive;
    }
}

// The NAME the page puts on extract's command line chooses the entry of
// that name, and no name that merely fits it as a pattern.
TEST(Gallery, ExtractNamesAreThePatternsOfExactlyTheName) {
    struct Case {
        std::string name, pattern, notChosen;
    };
    // A backslash goes before *, ?, [ and the backslash itself. A control character or a byte that
    // is not valid UTF-8 becomes one question mark: C2 9B is a single character and gives one, FF
    // FE gives two. Quotes, dollar signs and spaces pass unchanged, so quoting for a shell is not
    // part of this function.
    for (const Case& c : std::vector<Case>{
             {"TITLE", "TITLE", "TITLES"},
             {"a*b", "a\\*b", "axxb"},
             {"why?", "why\\?", "whyx"},
             {"[x]", "\\[x]", "x"},
             {"a\\b", "a\\\\b", "ab"},
             {"it's $(x) -rf", "it's $(x) -rf", "it's"},
             {"\xE6\xB3\xA2\xEF\xBD\x9E", "\xE6\xB3\xA2\xEF\xBD\x9E", "\xE6\xB3\xA2"},
             {"\xFF\xFE", "??", "\xFF"},
             {"a\x1B[201~b\n", "a?\\[201~b?", "a[201~b"},
             {"c\xC2\x9B", "c?", "c"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grptool::extractNameOf(c.name), c.pattern);
        EXPECT_TRUE(grptool::globMatch(c.pattern, c.name));
        // Several of these names would match if the escape were left out: a*b fits "axxb", why?
        // fits "whyx" and [x] fits "x".
        EXPECT_FALSE(grptool::globMatch(c.pattern, c.notChosen));
    }
}

TEST(Gallery, OwnPathsAreThoseAGalleryWrites) {
    // The accepted paths follow the form galleryFileName gives: four or more digits, then
    // optionally a dash and up to 64 safe characters. Hence a dot within the name, a 65th
    // character, a further folder, a ".." or an upper-case extension is refused.
    for (const auto& [path, own] : std::vector<std::pair<std::string, bool>>{
             {"pictures/0000-TITLE.png", true},
             {"thumbs/0012.png", true},
             {"pictures/12345-a_b-c.png", true},
             {"grptool-manifest.json", true},
             {"index.html", false},
             {"grptool-gallery-files.json", false},
             {"pictures/mine.png", false},
             {"pictures/0000-TITLE.PNG", false},
             {"pictures/../0000.png", false},
             {"../pictures/0000.png", false},
             {"/tmp/pictures/0000.png", false},
             {"pictures/0000-a.b.png", false},
             {"pictures/sub/0000.png", false},
             {"thumbs/0000-" + std::string(65, 'x') + ".png", false},
         }) {
        EXPECT_EQ(grptool::isGalleryOwnPath(path), own) << path;
    }
}

}  // namespace
