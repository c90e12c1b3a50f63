// `grptool gallery` and `grptool info`, run as programs on the gallery
// fixture (gallery_fixture.h) and the demo archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "grptool/picture/content_hash.h"
#include "grptool/picture/picture.h"
#include "grptool/support/gallery_fixture.h"
#include "grptool/support/grptool_support.h"

namespace {

namespace fs = std::filesystem;
using grptest::quoted;
using grptest::TempDir;
using nlohmann::json;

// Runs the built grptool in temporary folders and checks its exit codes, its text and JSON, and
// the files it leaves. Much of the checking sets one command against another: the pixels `info`
// calls uncovered against those `extract` shows, and the gallery's pictures against extract's PNG
// files byte for byte. Each run names its working folder, so relative paths in arguments and in
// expected messages are relative to that folder. Tests on GalleryFixture get a fresh F.GRP each,
// while the others build or borrow their own archive. `pageData` takes the JSON out of a written
// page, and `treeOf` turns a folder into a map that can be compared whole.
grptest::CliResult grptool(const std::string& args, const fs::path& cwd) {
    return grptest::runProgram(GRPTOOL_EXE, args, cwd);
}

// Every file under `folder`, by its path relative to it.
std::map<std::string, grptest::Bytes> treeOf(const fs::path& folder) {
    std::map<std::string, grptest::Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        // This follows links, so a link to a file counts as a file with its target's bytes, while
        // folders, even empty ones, leave no trace in the map.
        if (item.is_regular_file()) {
            // The relative path is worked out from the text alone, so a link is filed under its
            // own name and not under that of its target.
            files[item.path().lexically_relative(folder).string()] = grptest::readFile(item.path());
        }
    }
    return files;
}

std::string readText(const fs::path& path) {
    const grptest::Bytes bytes = grptest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// The data the page's script reads.
json pageData(const fs::path& page) {
    // The JSON runs from the end of the opening tag, matched to the letter, to the first
    // "</script>" after it, as a browser would read it. An entry name that reached the page
    // unescaped with that text in it would cut the JSON short and make the parse throw.
    const std::string html = readText(page);
    const std::string open = R"(<script type="application/json" id="gallery-data">)";
    const auto from = html.find(open);
    if (from == std::string::npos) throw std::runtime_error("no data in " + page.string());
    const auto begin = from + open.size();
    return json::parse(html.substr(begin, html.find("</script>", begin) - begin));
}

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search goes on one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class GalleryFixture : public ::testing::Test {
  protected:
    // GoogleTest makes a new fixture object for each test, so the archive is written into a new
    // folder each time and no test sees another's output.
    void SetUp() override { grptest::writeFile(dir.path() / "F.GRP", grptest::galleryFixture()); }
    grptest::CliResult run(const std::string& args) { return grptool(args, dir.path()); }
    // The exit code is checked with EXPECT, since a fatal ASSERT cannot stand in a function that
    // returns a value. Parsing comes after it in either case: `info --json` has to print a whole
    // document even when it exits with 3 for damage, and output that is no JSON throws and fails
    // the test.
    json infoJson(const std::string& name, int expectedExit) {
        const auto r = run("info --json F.GRP " + quoted(name));
        EXPECT_EQ(r.exitCode, expectedExit) << name << ": " << r.err;
        return json::parse(r.out);
    }
    TempDir dir;
};

// --- info ------------------------------------------------------------------

TEST_F(GalleryFixture, InfoTextShowsHeaderTilesPaletteAndUncoveredRows) {
    const auto parts = run("info F.GRP parts");
    ASSERT_EQ(parts.exitCode, 0) << parts.err;
    // The numbers follow from the two tiles. 8 x 8 at 0,0 and 8 x 4 at 4,2 are 64 + 32 pixels, of
    // which 16 (x 4-7 in rows 2-5) are covered twice, so 80 of the 128 are covered and 48 are not.
    // Rows with the same gap are told as one range, which gives three ranges of 16 pixels each.
    for (const char* line : {
             "#5 PARTS\n",
             "pixels          16 x 8\n",
             "tiles           2\n",
             "pixel format    2 (15-bit)\n",
             "compression     0 (stored)\n",
             "state           sound\n",
             "uncovered: 48 of 128 pixels, showing what the previous picture left\n",
             "  rows 0-1: x 8-15\n  rows 2-5: x 12-15\n  rows 6-7: x 8-15\n",
         }) {
        EXPECT_NE(parts.out.find(line), std::string::npos) << line << "\nin:\n" << parts.out;
    }
    // Tile 1: 8x4 at 4,2, its 64 stored bytes right after tile 0's 128.
    EXPECT_TRUE(std::regex_search(
        parts.out, std::regex(R"(\n +1 +4, 2 +8 x 4 +stored +176 +64 +64 +- +clean\n)")))
        << parts.out;
    // A 15-bit picture holds its colours in the pixels, so no palette section may appear.
    EXPECT_EQ(parts.out.find("\npalette,"), std::string::npos);

    const auto good = run("info F.GRP GOOD8");
    ASSERT_EQ(good.exitCode, 0) << good.err;
    // Sixteen of the 256 colours are printed, as the 15-bit words the record stores. Colour i is i
    // * 0x0421, the same 5-bit level in all three channels, so the last one shown is 15 * 0x0421 =
    // 0x3def.
    EXPECT_NE(good.out.find("palette, 256 colours at offset 32\n"
                            "  0000 0421 0842 0c63 1084 14a5 18c6 1ce7 2108 2529 294a 2d6b 318c "
                            "35ad 39ce 3def\n"),
              std::string::npos)
        << good.out;
    EXPECT_NE(good.out.find("uncovered: 0 of 24 pixels\n"), std::string::npos) << good.out;

    // The damage sits in the tile's stream and not in the header, so info still describes the
    // entry on standard output, with the reason beside the tile, and reports the damage through
    // exit code 3.
    const auto cut = run("info F.GRP CUT");
    EXPECT_EQ(cut.exitCode, 3);
    EXPECT_NE(cut.out.find("stopped after"), std::string::npos) << cut.out;
}

TEST_F(GalleryFixture, InfoJsonHasTheFieldsOfEveryKindOfEntry) {
    // Lower case on purpose: a NAME is matched ignoring case, and the answer gives the name as
    // stored.
    const json good = infoJson("good8", 0);
    EXPECT_EQ(good["index"], 0);
    EXPECT_EQ(good["name"], "GOOD8");
    // The object is compared whole, so a header field added to or dropped from the JSON fails here
    // as well as a wrong value.
    EXPECT_EQ(good["header"], json({{"width", 6},
                                    {"height", 4},
                                    {"tileCount", 1},
                                    {"skipFlag", 0},
                                    {"pixelFormat", 1},
                                    {"paletteOffset", 32},
                                    {"compression", 0}}));
    EXPECT_EQ(good["format"], "8-bit");
    EXPECT_EQ(good["codec"], "stored");
    EXPECT_EQ(good["damage"], nullptr);
    ASSERT_EQ(good["tiles"].size(), 1u);
    const json& tile = good["tiles"][0];
    // The palette starts at 32 and holds 256 colours of two bytes, so the tile's data begins at
    // 544, counted from the start of the record. Its 6 x 4 pixels of one byte make the 24 bytes
    // below, equal for record and stream because nothing is compressed.
    EXPECT_EQ(tile["offset"], 32 + 512);
    EXPECT_EQ(tile["recordBytes"], 24);
    EXPECT_EQ(tile["streamBytes"], 24);
    EXPECT_EQ(tile["clean"], true);
    ASSERT_EQ(good["palette"].size(), 256u);
    // 31 * 0x0421 is 0x7FFF, the brightest 15-bit grey.
    EXPECT_EQ(good["palette"][31], 31 * 0x0421);
    EXPECT_EQ(good["uncovered"], json({{"pixels", 0}, {"of", 24}, {"rects", json::array()}}));

    // An LZ stream: what it reads of the record and what it decodes to.
    const json wide = infoJson("WIDE", 0);
    const json& lz = wide["tiles"][0];
    EXPECT_EQ(lz["kind"], "lz");
    EXPECT_EQ(lz["outputBytes"], 1200);
    EXPECT_EQ(lz["tileBytes"], 1200);
    EXPECT_EQ(lz["streamBytes"], lz["recordBytes"]);  // the stream ends the record
    EXPECT_EQ(wide["uncovered"]["pixels"], 1200);
    EXPECT_EQ(wide["uncovered"]["rects"],
              json::parse(R"([{"x": 0, "y": 2, "width": 600, "height": 2}])"));

    // "#3" chooses by index, counted from 0. The length of the stream is null because decoding
    // broke off before finding where it ends.
    const json cut = infoJson("#3", 3);
    EXPECT_EQ(cut["damage"], nullptr);  // the record's bounds hold; its stream does not
    EXPECT_EQ(cut["tiles"][0]["clean"], false);
    EXPECT_EQ(cut["tiles"][0]["streamBytes"], nullptr);
    EXPECT_NE(cut["tiles"][0]["problem"].get<std::string>().find("runs past the end"),
              std::string::npos);

    // Here the record itself is at fault: its tile table claims nine tiles and the second one's
    // data lies out of bounds. Each tile is still listed and judged by itself, but with no picture
    // to place them in, `uncovered` is null and not an empty list.
    const json bad = infoJson("BAD", 3);
    EXPECT_NE(bad["damage"].get<std::string>().find("tile 1 data at offset"), std::string::npos);
    EXPECT_EQ(bad["uncovered"], nullptr);
    ASSERT_EQ(bad["tiles"].size(), 9u);
    EXPECT_EQ(bad["tiles"][0]["clean"], true);
    EXPECT_EQ(bad["tiles"][1]["clean"], false);

    EXPECT_EQ(infoJson("skip", 0)["skipped"], true);
    EXPECT_EQ(infoJson("FMT7", 0)["uncovered"], nullptr);  // no picture, nothing placed
    // A record too short for a header counts as skipped, not as damaged, hence exit code 0 and a
    // null header.
    const json shortRecord = infoJson("SHORT", 0);
    EXPECT_EQ(shortRecord["skipped"], true);
    EXPECT_EQ(shortRecord["header"], nullptr);
    // Bytes that are no Shift-JIS become U+00XX: the JSON stays valid.
    EXPECT_EQ(infoJson("#9", 0)["name"], "\xC3\xBF\xC3\xBE");
    EXPECT_EQ(infoJson("\xE3\x81\x82", 0)["index"], 8);  // the name in UTF-8 chooses it
}

// What info calls uncovered is exactly what shows the earlier picture: a
// picture of one colour, then one whose tiles hold another.
TEST(Info, UncoveredPixelsAreThoseThatShowTheEarlierPicture) {
    using grptest::Image;
    using grptest::Tile;
    struct Case {
        const char* what;
        std::uint8_t format;
        std::uint16_t width, height;
        std::vector<Tile> tiles;  // data filled in below
    };
    const std::vector<Case> cases = {
        // An odd x lands one pixel left; an odd width loses its last pixel;
        // a tile at x = 7 of a 7-pixel image lands on its last column.
        {"4-bit",
         0,
         7,
         4,
         {{.width = 3, .height = 2, .x = 1},
          {.width = 4, .height = 3, .x = 4, .y = 1},
          {.width = 2, .height = 1, .x = 7, .y = 0}}},
        {"8-bit",
         1,
         9,
         5,
         {{.width = 4, .height = 2, .x = 2, .y = 1},
          {.width = 3, .height = 3, .x = 7, .y = 3},
          {.width = 2, .height = 2, .x = 20}}},
        {"15-bit", 2, 6, 4, {{.width = 6, .height = 1}, {.width = 2, .height = 3, .x = 3, .y = 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bytesOf = [&](std::uint32_t w, std::uint32_t h, std::uint8_t v) {
            // The size of a tile's data by format: two pixels a byte, one byte a pixel, or two
            // bytes a pixel. The halving comes first and drops an odd pixel from every row, so a
            // 4-bit tile of 3 x 2 has 3 / 2 * 2 = 2 bytes.
            const std::size_t n = c.format == 0 ? w / 2 * h : c.format == 1 ? w * h : 2 * w * h;
            grptest::Bytes data(n, v);
            // Each odd byte is the high half of a 15-bit colour. Its top bit is cleared, which
            // turns 0xFFFF into 0x7FFF and leaves 0x1111 as it is.
            if (c.format == 2) {
                for (std::size_t i = 0; i < n; i += 2) data[i + 1] = v & 0x7F;
            }
            return data;
        };
        Image fill{.width = c.width,
                   .height = c.height,
                   .pixelFormat = c.format,
                   .palette = grptest::paletteFor(c.format)};
        // Even, so that a 4-bit tile covers an odd last column too.
        const auto fillWidth = static_cast<std::uint16_t>(c.width + c.width % 2);
        // The earlier picture is 0xFF throughout, and the probe's tiles hold 0x11. The comparison
        // below tells covered from uncovered by colour alone, so the two values have to stand for
        // different colours in each format.
        fill.tiles.push_back(Tile{
            .width = fillWidth, .height = c.height, .data = bytesOf(fillWidth, c.height, 0xFF)});
        // Copying the fill keeps its size, format and palette, so a pixel left over from it shows
        // the same colour when it is written out as part of the probe.
        Image probe = fill;
        probe.tiles = c.tiles;
        for (Tile& t : probe.tiles) t.data = bytesOf(t.width, t.height, 0x11);
        TempDir dir;
        // FILL has to come first: extracting PROBE alone still decodes the records before it onto
        // the same canvas, and that is where the leftovers come from.
        grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive({{"FILL", fill.build()},
                                                                        {"PROBE", probe.build()}}));
        ASSERT_EQ(grptool("extract --png A.GRP -o out PROBE", dir.path()).exitCode, 0);
        const auto info = grptool("info --json A.GRP PROBE", dir.path());
        ASSERT_EQ(info.exitCode, 0) << info.err;
        const json uncovered = json::parse(info.out)["uncovered"];

        std::string error;
        const auto picture = grptool::readPicture(dir.path() / "out" / "PROBE.png", error);
        ASSERT_TRUE(picture) << error;
        const grptool::Rgb fillColour = picture->colourAt(0, c.height - 1);  // no tile there
        // One flag a pixel, row after row, set from info's rectangles. It holds what info claims,
        // while the PNG file holds what extraction did.
        std::vector<bool> shown(std::size_t{c.width} * c.height, false);
        for (const json& r : uncovered["rects"]) {
            for (int y = r["y"]; y < r["y"].get<int>() + r["height"].get<int>(); ++y) {
                for (int x = r["x"]; x < r["x"].get<int>() + r["width"].get<int>(); ++x) {
                    shown[static_cast<std::size_t>(y) * c.width + x] = true;
                }
            }
        }
        std::size_t count = 0;
        for (std::uint32_t y = 0; y < c.height; ++y) {
            for (std::uint32_t x = 0; x < c.width; ++x) {
                const bool left = picture->colourAt(x, y) == fillColour;
                count += left ? 1 : 0;
                // Both directions are checked: a pixel called uncovered must show the fill colour,
                // and a pixel showing it must be called uncovered. A wrong pixel doesn't end the
                // loop, so a failure shows the whole shape of the difference.
                EXPECT_EQ(shown[std::size_t{y} * c.width + x], left) << "pixel " << x << ", " << y;
            }
        }
        // The total must agree with the rectangles as well. In the 15-bit case, 6 x 4 = 24 pixels
        // less tiles of 6 and 6 leave 12.
        EXPECT_EQ(uncovered["pixels"], count);
    }
}

// --- gallery ---------------------------------------------------------------

TEST_F(GalleryFixture, GalleryShowsEveryEntryAsExtractionWritesIt) {
    const auto r = run("gallery F.GRP -o g");
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // The counts don't add up to the twelve entries. CUT is both a picture and damaged, BAD is
    // damaged without a picture, and FMT7 and ZERO are in none of the three counts.
    EXPECT_EQ(r.out, "7 pictures, 2 skipped, 2 damaged, in g/index.html\n");
    // The walk's warnings are extract's.
    EXPECT_NE(r.err.find("warning: CUT: tile 0: LZ decoding stopped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: BAD: tile 1 data at offset"), std::string::npos) << r.err;

    const json data = pageData(dir.path() / "g" / "index.html");
    EXPECT_EQ(data["archive"], "F.GRP");
    const json& entries = data["entries"];
    ASSERT_EQ(entries.size(), 12u);
    struct Expected {
        const char* name;
        const char* state;
        bool damaged;
        const char* extracted;  // the file extract --png writes, or nothing
    };
    // In archive order, as the loop below takes entry i to be row i. Extraction's file names
    // differ from the names shown: the '/' of "</script>" becomes '_', and the entry shown as
    // U+00FF U+00FE has a file named by its raw bytes FF FE.
    const Expected expected[] = {
        {"GOOD8", "picture", false, "GOOD8.png"},
        {"SKIP", "skipped", false, nullptr},
        {"BAD", "refused", true, nullptr},
        {"CUT", "picture", true, "CUT.png"},
        {"WIDE", "picture", false, "WIDE.png"},
        {"PARTS", "picture", false, "PARTS.png"},
        {"FMT7", "no-picture", false, nullptr},
        {"</script>", "picture", false, "<_script>.png"},
        {"\xE3\x81\x82", "picture", false, "\xE3\x81\x82.png"},
        {"\xC3\xBF\xC3\xBE", "picture", false, "\xFF\xFE.png"},
        {"SHORT", "skipped", false, nullptr},
        {"ZERO", "empty", false, nullptr},
    };
    // Extraction writes the PNG files the gallery shows (and finds no PNG
    // file for ZERO, the last entry).
    (void)run("extract --png F.GRP -o x");
    // The page's links are built from the index and plain ASCII, so no entry name can put a quote,
    // a slash or a byte outside ASCII into a path. The index alone already keeps them apart.
    const std::regex safePath(R"((pictures|thumbs)/[0-9]{4}(-[A-Za-z0-9_-]+)?\.png)");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const json& e = entries[i];
        SCOPED_TRACE(e.dump());
        EXPECT_EQ(e["index"], i);
        EXPECT_EQ(e["name"], expected[i].name);
        EXPECT_EQ(e["state"], expected[i].state);
        EXPECT_EQ(e["damaged"], expected[i].damaged);
        // A warning is there exactly when the entry is damaged. Skipped, empty and pictureless
        // entries have none.
        EXPECT_EQ(e["warning"].is_string(), expected[i].damaged);
        if (!expected[i].extracted) {
            EXPECT_EQ(e["picture"], nullptr);
            EXPECT_EQ(e["thumb"], nullptr);
            continue;
        }
        const std::string picture = e["picture"], thumb = e["thumb"];
        EXPECT_TRUE(std::regex_match(picture, safePath));
        EXPECT_TRUE(std::regex_match(thumb, safePath));
        EXPECT_EQ(grptest::readFile(dir.path() / "g" / picture),
                  grptest::readFile(dir.path() / "x" / expected[i].extracted));
        // Entry 4 is WIDE, the one picture here that needs a smaller copy. For the others the page
        // points the thumbnail at the picture itself, which saves a second file.
        if (i != 4) {
            EXPECT_EQ(thumb, picture);  // no larger than a thumbnail
        }
    }
    EXPECT_NE(entries[3]["warning"].get<std::string>().find("tile 0: LZ decoding stopped"),
              std::string::npos);
    EXPECT_EQ(entries[6]["note"], "pixel format 7 writes no file");
    EXPECT_EQ(entries[0]["picture"], "pictures/0000-GOOD8.png");
    // The name of entry 8 has no ASCII character to use, so nothing follows the index.
    EXPECT_EQ(entries[8]["picture"], "pictures/0008.png");
    // Each rectangle is x, y, width and height, one for each tile and in tile order, with overlaps
    // kept.
    EXPECT_EQ(entries[5]["rects"], json::parse("[[0, 0, 8, 8], [4, 2, 8, 4]]"));
    // Six hex digits a colour, red, green and blue, so 18 characters are the first three. A 5-bit
    // level becomes eight times itself: 0, 8 and 16.
    EXPECT_EQ(entries[0]["palette"].get<std::string>().substr(0, 18), "000000080808101010");
    EXPECT_EQ(entries[5]["palette"], nullptr);

    // The wide picture's thumbnail: 256 x 2, averaged.
    EXPECT_EQ(entries[4]["thumb"], "thumbs/0004-WIDE.png");
    // The sizes stated on the page are checked here and the file's own size further down, so the
    // two cannot drift apart.
    EXPECT_EQ(entries[4]["thumbWidth"], 256);
    EXPECT_EQ(entries[4]["thumbHeight"], 2);
    std::string error;
    const auto thumb = grptool::readPicture(dir.path() / "g" / "thumbs" / "0004-WIDE.png", error);
    ASSERT_TRUE(thumb) << error;
    EXPECT_EQ(thumb->width, 256u);
    EXPECT_EQ(thumb->height, 2u);

    // A name cannot end the data's script element.
    EXPECT_EQ(occurrences(readText(dir.path() / "g" / "index.html"), "</script>"), 2u);

    // The same bytes on another run.
    ASSERT_EQ(run("gallery F.GRP -o again").exitCode, 3);
    // The trees are compared whole, page included, so nothing that varies between runs may get
    // into a file, nor the name of the output folder, which differs here.
    EXPECT_EQ(treeOf(dir.path() / "again"), treeOf(dir.path() / "g"));
}

TEST(Gallery, DemoArchivePicturesAreExtractsPngFiles) {
    TempDir dir;
    const std::string archive = quoted(GRPTOOL_DEMO_ARCHIVE);
    // At the default level and at another, which both take.
    for (const std::string level : {"", " --png-level 12"}) {
        SCOPED_TRACE(level);
        // Both folders are cleared so that a file left from the first level cannot stand in for
        // one the second level failed to write.
        fs::remove_all(dir.path() / "g");
        fs::remove_all(dir.path() / "x");
        const auto r = grptool("gallery " + archive + " -o g" + level, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "8 pictures, 0 skipped, 0 damaged, in g/index.html\n");
        ASSERT_EQ(grptool("extract --png " + archive + " -o x" + level, dir.path()).exitCode, 0);
        const json entries = pageData(dir.path() / "g" / "index.html")["entries"];
        ASSERT_EQ(entries.size(), 8u);
        for (const json& e : entries) {
            EXPECT_EQ(grptest::readFile(dir.path() / "g" / e["picture"].get<std::string>()),
                      grptest::readFile(dir.path() / "x" / (e["name"].get<std::string>() + ".png")))
                << e["name"];
            EXPECT_EQ(e["rects"].size(), e["tiles"]);
        }
        // `is_empty` throws for a path that doesn't exist, so this also requires the folder to be
        // made when no thumbnail goes into it.
        EXPECT_TRUE(fs::is_empty(dir.path() / "g" / "thumbs"));  // every picture fits a thumbnail
    }
}

// The NAME the page gives extract for an entry chooses that entry (and
// those of the same name ignoring case), whatever its name holds.
TEST(Gallery, EachEntrysExtractNameChoosesIt) {
    TempDir dir;
    grptest::writeFile(dir.path() / "N.GRP", grptest::galleryNamesFixture());
    ASSERT_EQ(grptool("gallery N.GRP -o g", dir.path()).exitCode, 0);
    const json data = pageData(dir.path() / "g" / "index.html");
    EXPECT_EQ(data["archivePath"], "N.GRP");
    const json& entries = data["entries"];
    ASSERT_EQ(entries.size(), 21u);
    for (const json& e : entries) {
        SCOPED_TRACE(e.dump());
        fs::remove_all(dir.path() / "x");
        // The "--" ends the options, so a name that starts with '-' is still taken as a NAME.
        const auto r =
            grptool("extract N.GRP -o x -- " + quoted(e["pick"].get<std::string>()), dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::set<std::string> expected;
        for (const json& other : entries) {
            std::string a = e["name"], b = other["name"];
            for (std::string* s : {&a, &b}) {
                // Only A to Z are lowered, 'A' (65) to 'a' (97), so the bytes of UTF-8 characters
                // stay as they are and have to match exactly. The entry itself is among its own
                // matches.
                for (char& c : *s) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
            }
            if (a == b) expected.insert(other["file"].get<std::string>() + ".BMP");
        }
        std::set<std::string> written;
        for (const auto& [path, bytes] : treeOf(dir.path() / "x")) written.insert(path);
        EXPECT_EQ(written, expected);
    }
}

// A name too long for a file name of its own is cut in the picture's (the
// index keeps it apart), and a picture that cannot be written where a
// folder stands in its way is told as extract tells it: a warning, a
// refused card, and the run goes on to write the page.
TEST(Gallery, LongNamesAreCutAndAPictureInTheWayIsAWarning) {
    TempDir dir;
    // With "0001-" before it and ".png" after it, the name would come to 5 + 247 + 4 = 256 bytes,
    // one more than the 255 that Linux file systems commonly allow.
    const std::string longName(247, 'L');
    const grptest::Bytes picture = grptest::wholeImage(1, 0, 3, 2).build();
    grptest::writeFile(
        dir.path() / "A.GRP",
        grptest::buildArchive({{"GOOD", picture}, {longName, picture}, {"BLOCKED", picture}}));
    // The folder has to have the very name the gallery gives the third picture, index 2, and to be
    // there before the run.
    fs::create_directories(dir.path() / "g" / "pictures" / "0002-BLOCKED.png");
    const auto r = grptool("gallery A.GRP -o g", dir.path());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "2 pictures, 0 skipped, 1 damaged, in g/index.html\n");
    // Standard error is compared whole: cutting the long name is not worth a warning.
    EXPECT_EQ(r.err,
              "warning: BLOCKED: g/pictures/0002-BLOCKED.png: is a folder, not a file (left as it "
              "is)\n");
    const json entries = pageData(dir.path() / "g" / "index.html")["entries"];
    ASSERT_EQ(entries.size(), 3u);
    const std::string cut = "pictures/0001-" + std::string(64, 'L') + ".png";
    EXPECT_EQ(entries[1]["picture"], cut);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "g" / cut));
    EXPECT_EQ(entries[2]["state"], "refused");
    EXPECT_EQ(entries[2]["picture"], nullptr);
    EXPECT_NE(entries[2]["warning"].get<std::string>().find("is a folder"), std::string::npos);
    EXPECT_EQ(entries[0]["picture"], "pictures/0000-GOOD.png");
}

TEST_F(GalleryFixture, ErrorsAndExitCodes) {
    // A plain file, so that no folder can be created below it in the last case.
    grptest::writeFile(dir.path() / "blocker", {1});
    struct Case {
        const char* args;
        int exitCode;
        const char* inErr;
    };
    // Exit code 2 is for a command line that is wrong in itself, 1 for one that is well formed but
    // fails. "#12" is one past the last of the twelve entries, and "#x" is treated as a name that
    // matches nothing.
    for (const Case& c : std::vector<Case>{
             {"info F.GRP NOPE", 1, "error: NOPE: no such entry in F.GRP"},
             {"info F.GRP '#12'", 1, "error: #12: no such entry"},
             {"info F.GRP '#x'", 1, "no such entry"},
             {"info missing.grp GOOD8", 1, "error: missing.grp: "},
             {"info F.GRP", 2, "NAME"},
             {"gallery", 2, "ARCHIVE"},
             {"gallery missing.grp -o g", 1, "error: missing.grp: "},
             {"gallery F.GRP -o blocker/g", 1, "error: blocker/g: "},
         }) {
        SCOPED_TRACE(c.args);
        const auto r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.inErr), std::string::npos) << r.err;
    }
    // The run on the missing archive was told to write into g, so its failure has to come before
    // the folder is made.
    EXPECT_FALSE(fs::exists(dir.path() / "g"));

    // Without -o the gallery goes into a folder named after the archive,
    // and says so.
    const auto r = run("gallery F.GRP");
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, "7 pictures, 2 skipped, 2 damaged, in F-gallery/index.html\n");
    // `rfind` from position 0 tests how the text starts: the note comes ahead of the warnings
    // about the entries.
    EXPECT_EQ(r.err.rfind("note: no -o DIR given: the gallery goes into F-gallery\n", 0), 0u)
        << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "F-gallery" / "index.html"));

    // -q as in the other commands: the warnings still, no summary.
    const auto quiet = run("gallery -q F.GRP -o q");
    EXPECT_EQ(quiet.exitCode, 3);
    EXPECT_EQ(quiet.out, "");
    EXPECT_NE(quiet.err.find("warning: "), std::string::npos) << quiet.err;
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "q" / "index.html"));
}

// A second gallery into the folder of a first removes the first one's files
// that its page does not show, and only those: not a file of the user's, not
// one edited since, not a link put in a file's place, not a path a tampered
// list names outside the gallery's own.
TEST(Gallery, ASecondGalleryLeavesOnlyItsOwnFiles) {
    TempDir dir;
    const fs::path g = dir.path() / "g";
    const grptest::Bytes small = grptest::wholeImage(1, 0, 3, 2).build();
    const grptest::Bytes big = grptest::wholeImage(2, 0, 300, 2).build();  // with a thumbnail
    grptest::writeFile(
        dir.path() / "A.GRP",
        grptest::buildArchive({{"X1", small}, {"BIG", big}, {"X2", small}, {"X3", small}}));
    grptest::writeFile(dir.path() / "B.GRP", grptest::buildArchive({{"X1", small}}));
    // With `--manifest` the first run leaves one more file that the second doesn't write. It is
    // one of the three removed below, next to BIG's picture and BIG's thumbnail.
    ASSERT_EQ(grptool("gallery A.GRP -o g --manifest", dir.path()).exitCode, 0);
    ASSERT_TRUE(fs::is_regular_file(g / "thumbs" / "0001-BIG.png"));

    const std::map<std::string, grptest::Bytes> users = {
        {"pictures/mine.png", {1, 2, 3}},
        {"notes.txt", {'n'}},
        {"thumbs/0009-Z.png", {9}},            // named as the gallery names, never listed
        {"pictures/0002-X2.png", {'e', 'd'}},  // edited since
    };
    for (const auto& [path, bytes] : users) grptest::writeFile(g / path, bytes);
    grptest::writeFile(dir.path() / "outside.png", {'o'});
    // The real file goes first, as a link cannot be created over an existing path.
    fs::remove(g / "pictures" / "0003-X3.png");
    fs::create_symlink(dir.path() / "outside.png", g / "pictures" / "0003-X3.png");

    const auto second = grptool("gallery B.GRP -o g", dir.path());
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out,
              "1 picture, 0 skipped, 0 damaged, in g/index.html (3 files of an earlier gallery "
              "removed)\n");
    // The edited file is the one thing told. The link is left in place without a note.
    EXPECT_EQ(second.err,
              "note: g/pictures/0002-X2.png: changed since an earlier gallery wrote it, left as "
              "it is\n");
    // The expected tree starts from the user's files, and the gallery's own three are read back
    // from disk. For those three the comparison proves that they are there and that nothing else
    // is, not what they hold.
    std::map<std::string, grptest::Bytes> expected = users;
    for (const char* own : {"index.html", "grptool-gallery-files.json", "pictures/0000-X1.png"}) {
        expected[own] = grptest::readFile(g / own);
    }
    expected["pictures/0003-X3.png"] = {'o'};  // the link, as what it points to
    EXPECT_EQ(treeOf(g), expected);
    EXPECT_TRUE(fs::is_symlink(g / "pictures" / "0003-X3.png"));
    EXPECT_EQ(grptest::readFile(dir.path() / "outside.png"), grptest::Bytes{'o'});
    const json list = json::parse(readText(g / "grptool-gallery-files.json"));
    // The new list names what the second run wrote and no more, so the edited file and the link
    // are no longer counted as the gallery's.
    ASSERT_EQ(list["files"].size(), 1u);
    EXPECT_EQ(list["files"][0]["path"], "pictures/0000-X1.png");

    // A list that names other files than the gallery's, with their sizes and
    // hashes right, removes none of them; one that is no list removes nothing.
    json tampered = list;
    for (const char* path :
         {"../outside.png", "notes.txt", "index.html", "pictures/../notes.txt"}) {
        // Size and hash are taken from the real files, so the path is the one thing left by which
        // these entries can be refused.
        const grptest::Bytes bytes = grptest::readFile(g / path);
        tampered["files"].push_back({{"path", path},
                                     {"size", bytes.size()},
                                     {"hash", grptool::hashText(grptool::fnv1a64(bytes))}});
    }
    const std::string tamperedText = tampered.dump();
    grptest::writeFile(g / "grptool-gallery-files.json",
                       grptest::Bytes(tamperedText.begin(), tamperedText.end()));
    const auto third = grptool("gallery A.GRP -o g", dir.path());
    EXPECT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(third.out, "4 pictures, 0 skipped, 0 damaged, in g/index.html\n");
    EXPECT_TRUE(fs::is_regular_file(g / "notes.txt"));
    // Archive A has X3 again, so this run writes to the path where the link stands. The unchanged
    // byte shows that it neither wrote through the link nor followed the tampered list.
    EXPECT_EQ(grptest::readFile(dir.path() / "outside.png"), grptest::Bytes{'o'});

    // Valid JSON but no list, which has to be handled apart from text that doesn't parse.
    grptest::writeFile(g / "grptool-gallery-files.json", {'{', '}'});
    const auto fourth = grptool("gallery B.GRP -o g", dir.path());
    EXPECT_EQ(fourth.exitCode, 0);
    EXPECT_EQ(fourth.out, "1 picture, 0 skipped, 0 damaged, in g/index.html\n");
    EXPECT_NE(fourth.err.find("g/grptool-gallery-files.json: not a list of a gallery's files; no "
                              "file of an earlier gallery is removed"),
              std::string::npos)
        << fourth.err;
    // BIG is not in archive B and would have been removed with a readable list. Without one,
    // nothing shows that the file is the gallery's, so it stays and the run still succeeds.
    EXPECT_TRUE(fs::is_regular_file(g / "pictures" / "0001-BIG.png"));
}

}  // namespace
