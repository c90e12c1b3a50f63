// `grptool diff`, run as a program on pairs of small archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "grptool/support/grptool_support.h"
#include "support/archive_builder.h"

namespace {

namespace fs = std::filesystem;
using grptest::Bytes;
using grptest::Entry;
using grptest::Image;
using grptest::TempDir;
using grptest::Tile;
using Json = nlohmann::json;

// Runs `script` with sh in `cwd`, $G being grptool.
grptest::CliResult shell(const std::string& script, const fs::path& cwd) {
    // Quoted twice: the inner quotes keep the program's path one word in the assignment, the outer
    // ones hand the whole script to sh as the single argument of -c. Scripts can therefore use
    // pipes and redirections, and the exit code is that of their last command.
    return grptest::runProgram(
        "/bin/sh", "-c " + grptest::quoted("G=" + grptest::quoted(GRPTOOL_EXE) + "; " + script),
        cwd);
}

// 8x4 pictures of 256 grey levels, one stored tile over the whole: pixel i
// is i + 1, so that every pixel has a colour of its own.
constexpr std::uint16_t kWidth = 8, kHeight = 4;

// The values run from 1 to 32 and leave out 0, so setting a pixel to 0 in withBlack is always a
// real change.
Bytes basePixels() { return grptest::counting(kWidth * kHeight, 1); }

// Returns the image before it is built, so that a caller can still alter it: leftHalf replaces the
// tile and the last test the tile count.
Image picture(const Bytes& pixels) {
    Image image{
        .width = kWidth, .height = kHeight, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(Tile{.width = kWidth, .height = kHeight, .data = pixels});
    return image;
}

// The base picture with the pixels at `points` black.
Bytes withBlack(std::vector<std::pair<int, int>> points) {
    // Points are x, y from the top left and are not checked, so x must stay below 8 and y below 4.
    // The point (2,1) is index 1 * 8 + 2 = 10, which held 11.
    Bytes pixels = basePixels();
    for (const auto& [x, y] : points) pixels[static_cast<std::size_t>(y * kWidth + x)] = 0;
    return pixels;
}

// The finished record that most cases start from. Two calls give the same bytes, which the rows
// reading "same" rely on.
Bytes base() { return picture(basePixels()).build(); }

// Covers the left half only: the right half shows the picture before it.
Bytes leftHalf() {
    // The empty tile that picture() adds is thrown away by the assignment below. The new one is 4
    // columns wide with 16 pixels of 7, so columns 4 to 7 are never written by this record.
    Image image = picture({});
    image.tiles = {Tile{.width = 4, .height = kHeight, .data = Bytes(4 * kHeight, 7)}};
    return image.build();
}

// The start of every text listing, compared character by character, so a change to the column
// widths has to be made here and in the expected rows alike.
constexpr const char* kHeader = "    A      B  name             result\n";

// Each case writes two archives, runs the program on them and compares the whole output. Rows
// follow the order of A, then come the entries found only in B. The exit code is 0 as long as the
// pixels agree, even if the records do not, and 1 once an entry differs or is on one side only.
TEST(Diff, ArchivePairs) {
    // The re-encoded case holds only while wholeImage fills its pixels as basePixels does; a
    // change to either fill has to be made in both.
    const Bytes lz = grptest::wholeImage(1, 2, kWidth, kHeight).build();  // base's pixels, LZ
    struct Case {
        const char* what;
        std::vector<Entry> a, b;
        int exitCode;
        std::string out;  // after the header
    };
    // The box is the smallest rectangle around the changed pixels: (2,1), (5,3) and (4,2) span
    // columns 2 to 5 and rows 1 to 3, hence 4x3 at (2,1). In the last case FULL changes at (1,1)
    // and (6,1), a box of 6x1. HALF paints over the first of these but lets the second show
    // through, so it differs by one pixel although its record is the same in both archives.
    const std::vector<Case> cases = {
        {"identical",
         {{"ONE", base()}, {"HALF", leftHalf()}},
         {{"ONE", base()}, {"HALF", leftHalf()}},
         0,
         "    0      0  ONE              same\n"
         "    1      1  HALF             same\n"
         "2 same, 0 same pixels, 0 differ, 0 only in A, 0 only in B\n"},
        {"re-encoded with the same pixels",
         {{"ONE", base()}},
         {{"ONE", lz}},
         0,
         "    0      0  ONE              same pixels\n"
         "0 same, 1 same pixels, 0 differ, 0 only in A, 0 only in B\n"},
        {"a few pixels changed",
         {{"ONE", base()}},
         {{"ONE", picture(withBlack({{2, 1}, {5, 3}, {4, 2}})).build()}},
         1,
         "    0      0  ONE              differs: 3 pixels, box 4x3 at (2,1)\n"
         "0 same, 0 same pixels, 1 differ, 0 only in A, 0 only in B\n"},
        // A repeated name is matched by its place among that name's entries.
        {"entries on one side only",
         {{"ONE", base()}, {"DUP", base()}, {"DUP", base()}, {"OLD", base()}},
         {{"NEW", base()}, {"DUP", base()}, {"ONE", base()}},
         1,
         "    0      2  ONE              same\n"
         "    1      1  DUP              same\n"
         "    2      -  DUP              only in A\n"
         "    3      -  OLD              only in A\n"
         "    -      0  NEW              only in B\n"
         "2 same, 0 same pixels, 0 differ, 2 only in A, 1 only in B\n"},
        {"a shared record against two copies",
         {{"ONE", base()}, {"TWO", {}, 0}},
         {{"ONE", base()}, {"TWO", base()}},
         0,
         "    0      0  ONE              same\n"
         "    1      1  TWO              same\n"
         "2 same, 0 same pixels, 0 differ, 0 only in A, 0 only in B\n"},
        // (6,1) lies in the half that HALF leaves uncovered, (1,1) under it.
        {"leftovers of a picture that differs",
         {{"FULL", base()}, {"HALF", leftHalf()}},
         {{"FULL", picture(withBlack({{1, 1}, {6, 1}})).build()}, {"HALF", leftHalf()}},
         1,
         "    0      0  FULL             differs: 2 pixels, box 6x1 at (1,1)\n"
         "    1      1  HALF             differs: 1 pixel, box 1x1 at (6,1); the same record, "
         "other leftovers\n"
         "0 same, 0 same pixels, 2 differ, 0 only in A, 0 only in B\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so no archive of an earlier one can be picked up.
        TempDir dir;
        grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive(c.a));
        grptest::writeFile(dir.path() / "B.GRP", grptest::buildArchive(c.b));
        const auto r = shell("$G diff A.GRP B.GRP", dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        // c.out is a std::string, which makes this a concatenation; a literal after kHeader needs
        // the explicit std::string used in the next test.
        EXPECT_EQ(r.out, kHeader + c.out);
        EXPECT_EQ(r.err, "");
    }
}

// A picture packed by grptool from a 16-colour BMP file (a 4-bit record)
// and from a 24-bit one of the same colours (a 15-bit LZ record): other
// bytes, other layouts, the same pixels.
TEST(Diff, PackedFromFilesOfOtherDepths) {
    // Goes through pack as well as diff, so it also covers records that grptool itself wrote, not
    // only those of the archive builder.
    TempDir dir;
    const grptool::Picture paletted = grptest::palettedPicture(13, 7, 16);
    // Starts without a palette or pixels; the loop looks up the colour of each paletted pixel and
    // appends it as three bytes, 13 * 7 * 3 = 273 in all. Both files thus show the same colours by
    // construction.
    grptool::Picture rgb{paletted.width, paletted.height, {}, {}};
    for (std::uint32_t y = 0; y < rgb.height; ++y) {
        for (std::uint32_t x = 0; x < rgb.width; ++x) {
            const grptool::Rgb c = paletted.colourAt(x, y);
            rgb.pixels.insert(rgb.pixels.end(), {c.red, c.green, c.blue});
        }
    }
    grptest::writeFile(dir.path() / "p.bmp", grptool::encodeBmp(paletted));
    grptest::writeFile(dir.path() / "rgb.bmp", grptool::encodeBmp(rgb));
    // Both files are packed under the name PIC, since diff pairs entries by name and p and rgb
    // would end up on one side only. Asserted, because without both archives the diff below has
    // nothing to compare.
    ASSERT_EQ(shell("$G pack -q -o A.GRP --codec stored p.bmp=PIC", dir.path()).exitCode, 0);
    ASSERT_EQ(shell("$G pack -q -o B.GRP --codec lz rgb.bmp=PIC", dir.path()).exitCode, 0);
    const auto r = shell("$G diff A.GRP B.GRP", dir.path());
    // Equal pixels count as no difference, so the exit code is 0 in spite of the different
    // records.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kHeader) +
                         "    0      0  PIC              same pixels\n"
                         "0 same, 1 same pixels, 0 differ, 0 only in A, 0 only in B\n");
}

// The three entries of A and three of B cover a changed record, an unchanged record with other
// leftovers, and one entry on each side alone. Between them they show each field both filled and
// null.
TEST(Diff, JsonHasEveryField) {
    TempDir dir;
    grptest::writeFile(
        dir.path() / "A.GRP",
        grptest::buildArchive({{"FULL", base()}, {"HALF", leftHalf()}, {"OLD", base()}}));
    grptest::writeFile(dir.path() / "B.GRP",
                       grptest::buildArchive({{"FULL", picture(withBlack({{6, 1}})).build()},
                                              {"HALF", leftHalf()},
                                              {"NEW", grptest::wholeImage(1, 0, 3, 2).build()}}));
    const auto r = shell("$G diff --json A.GRP B.GRP", dir.path());
    // Differences give 1 here as in the text form. Asserted, since after trouble the output need
    // not be JSON and parsing it would throw.
    ASSERT_EQ(r.exitCode, 1) << r.err;
    const Json doc = Json::parse(r.out);
    EXPECT_EQ(doc.at("format"), "grptool-diff");
    EXPECT_EQ(doc.at("version"), 1);
    EXPECT_EQ(doc.at("a"), "A.GRP");
    EXPECT_EQ(doc.at("b"), "B.GRP");
    // Objects are compared by key and value, so the order in which the program writes its keys
    // does not matter.
    EXPECT_EQ(doc.at("counts"),
              Json::parse(R"({"same":0,"samePixels":0,"differ":2,"onlyInA":1,"onlyInB":1})"));
    // Both pictures are 8x4, and the single changed pixel at (6,1) makes a box of 1x1. FULL and
    // HALF share these values, as the pixel lies in the half that HALF does not cover.
    const Json picture = Json::parse(R"({"width":8,"height":4})");
    const Json box = Json::parse(R"({"x":6,"y":1,"width":1,"height":1})");
    // This is an array, so the order of the entries counts: those of A first, then NEW from B.
    // HALF has "sameBytes" true next to the result "differ", because its record is equal and only
    // the leftovers are not. An entry with no partner has null wherever two records would be
    // needed.
    EXPECT_EQ(doc.at("entries"), Json::array({
                                     {{"a", 0},
                                      {"b", 0},
                                      {"name", "FULL"},
                                      {"result", "differ"},
                                      {"sameBytes", false},
                                      {"pictureA", picture},
                                      {"pictureB", picture},
                                      {"pixels", 1},
                                      {"box", box}},
                                     {{"a", 1},
                                      {"b", 1},
                                      {"name", "HALF"},
                                      {"result", "differ"},
                                      {"sameBytes", true},
                                      {"pictureA", picture},
                                      {"pictureB", picture},
                                      {"pixels", 1},
                                      {"box", box}},
                                     {{"a", 2},
                                      {"b", nullptr},
                                      {"name", "OLD"},
                                      {"result", "only-in-a"},
                                      {"sameBytes", nullptr},
                                      {"pictureA", nullptr},
                                      {"pictureB", nullptr},
                                      {"pixels", nullptr},
                                      {"box", nullptr}},
                                     {{"a", nullptr},
                                      {"b", 2},
                                      {"name", "NEW"},
                                      {"result", "only-in-b"},
                                      {"sameBytes", nullptr},
                                      {"pictureA", nullptr},
                                      {"pictureB", nullptr},
                                      {"pixels", nullptr},
                                      {"box", nullptr}},
                                 }));
}

// The ways to an archive, damaged entries, and trouble, which is exit code
// 2 where the other commands give 1.
TEST(Diff, InputsDamageAndTrouble) {
    // The picture has one tile, but its record claims nine. The archive around it is sound, so
    // this is a damaged entry, which gives a warning and exit code 1, and not an unreadable
    // archive, which gives 2.
    Image refused = picture(basePixels());
    refused.tileCount = 9;  // a tile table longer than the record
    TempDir dir;
    const fs::path d = dir.path();
    grptest::writeFile(d / "A.GRP", grptest::buildArchive({{"ONE", base()}}));
    grptest::writeFile(d / "BAD.GRP", grptest::buildArchive({{"ONE", refused.build()}}));
    // Three bytes are fewer than the 8-byte header, so reading fails before there is any entry.
    grptest::writeFile(d / "junk.grp", {1, 2, 3});
    // With the copy below, this is a folder that holds an archive under the name graph.grp, for
    // the case that passes the folder itself to diff.
    fs::create_directories(d / "disc");
    fs::copy_file(d / "A.GRP", d / "disc" / "graph.grp");
    // Both ways of reading an archive from standard input have to end in this same listing.
    const std::string same = std::string(kHeader) +
                             "    0      0  ONE              same\n"
                             "1 same, 0 same pixels, 0 differ, 0 only in A, 0 only in B\n";
    // A trailing space in err is a marker: the text is then only the start of the one line
    // expected, used where the rest is an offset that the test does not fix.
    struct Case {
        const char* script;
        int exitCode;
        std::string out;
        std::string err;  // whole, or its first line's start when it ends in a space
    };
    // A dash stands for standard input on either side, but not on both. Without a picture in A,
    // the whole 8x4 picture of B counts as different, 32 pixels. On Linux, writing to /dev/full
    // fails for lack of space, so even equal archives and the help text must end in exit code 2
    // when their output is lost.
    const std::vector<Case> cases = {
        {"$G diff disc - <A.GRP", 0, same, ""},
        {"cat A.GRP | $G diff - disc/graph.grp", 0, same, ""},
        {"$G diff BAD.GRP A.GRP", 1,
         std::string(kHeader) +
             "    0      0  ONE              differs: no picture in A (damaged); 32 pixels, box "
             "8x4 at (0,0)\n"
             "0 same, 0 same pixels, 1 differ, 0 only in A, 0 only in B\n",
         "BAD.GRP: warning: ONE: tile 1 data at offset "},
        {"$G diff - - <A.GRP", 2, "",
         "error: standard input can be only one of the two archives\n"},
        {"$G diff A.GRP missing.grp", 2, "", "error: missing.grp: No such file or directory\n"},
        {"$G diff junk.grp A.GRP", 2, "",
         "error: junk.grp: not a GRAPH.GRP archive: the archive is shorter than its 8-byte "
         "header\n"},
        {"$G diff A.GRP A.GRP >/dev/full", 2, "",
         "grptool: error writing to standard output: No space left on device\n"},
        {"$G diff --help >/dev/full", 2, "",
         "grptool: error writing to standard output: No space left on device\n"},
    };
    // The cases share one folder, which works because their scripts only read the files made
    // above.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const auto r = shell(c.script, d);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.out, c.out);
        if (c.err.ends_with(' ')) {
            EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
            // As only the start of the line was compared, the count of line ends makes sure that
            // no second message follows it.
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // A missing argument is trouble too, so it gives 2 and not the 1 that means a difference. Only
    // the telling part of the message is looked for, so the usage text around it may change.
    const auto usage = shell("$G diff A.GRP", d);
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("B is required"), std::string::npos) << usage.err;
}

}  // namespace
