// Runs of the real grptool (and grp2bmp, for what a full run writes).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/le_write.h"
#include "common/printable.h"
#include "common/utf8.h"
#include "grptool/archive/archive_writer.h"
#include "grptool/support/grptool_support.h"
#include "support/archive_builder.h"
#include "support/control_names.h"
#include "support/name_table.h"

namespace {

namespace fs = std::filesystem;
using grptest::quoted;
using grptest::TempDir;
using grptool::Picture;
using grptool::Rgb;

grptest::CliResult grptool(const std::string& args, const fs::path& cwd) {
    return grptest::runProgram(GRPTOOL_EXE, args, cwd);
}

// grp2bmp writes next to itself: a copy in `folder` extracts `archive` there.
void runGrp2bmp(const fs::path& archive, const fs::path& folder) {
    fs::copy_file(GRP2BMP_EXE, folder / "grp2bmp");
    const auto r = grptest::runProgram(
        "/bin/sh", "-c " + quoted("echo " + quoted(archive.string()) + " | ./grp2bmp >/dev/null"),
        folder);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    fs::remove(folder / "grp2bmp");
}

std::map<std::string, grptest::Bytes> filesIn(const fs::path& folder) {
    std::map<std::string, grptest::Bytes> files;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        if (item.is_directory()) continue;
        files[item.path().lexically_relative(folder).string()] = grptest::readFile(item.path());
    }
    return files;
}

Picture readBack(const fs::path& path) {
    std::string error;
    auto picture = grptool::readPicture(path, error);
    EXPECT_TRUE(picture.has_value()) << path << ": " << error;
    return picture.value_or(Picture{});
}

void expectSamePixels(const Picture& a, const Picture& b, const std::string& what) {
    ASSERT_EQ(a.width, b.width) << what;
    ASSERT_EQ(a.height, b.height) << what;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) {
            ASSERT_EQ(a.colourAt(x, y), b.colourAt(x, y)) << what << " at " << x << ", " << y;
        }
    }
}

// --- what `list --json` prints ------------------------------------------

using Json = nlohmann::json;

// The entries of a `list --json` document, after checking its frame.
Json listEntries(const std::string& text) {
    const Json doc = Json::parse(text);
    EXPECT_EQ(doc.at("format"), "grptool-list");
    EXPECT_EQ(doc.at("version"), 1);
    EXPECT_TRUE(doc.at("archive").is_string());
    return doc.at("entries");
}

// --- fixtures ------------------------------------------------------------

Picture paletted(std::uint32_t w, std::uint32_t h, std::uint32_t colours) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < colours; ++i) {
        p.palette.push_back({static_cast<std::uint8_t>(i * 8 % 256),
                             static_cast<std::uint8_t>((255 - i) & 0xF8),
                             static_cast<std::uint8_t>(i * 3 % 32 * 8)});
    }
    for (std::uint32_t i = 0; i < w * h; ++i)
        p.pixels.push_back(static_cast<std::uint8_t>((i * 7 / 3) % colours));
    return p;
}

Picture colour(std::uint32_t w, std::uint32_t h) {
    Picture p{w, h, {}, {}};
    for (std::uint32_t i = 0; i < w * h; ++i) {
        p.pixels.insert(p.pixels.end(), {static_cast<std::uint8_t>(i % 32 * 8),
                                         static_cast<std::uint8_t>(i / w % 32 * 8),
                                         static_cast<std::uint8_t>((i / 3) % 32 * 8)});
    }
    return p;
}

void save(const fs::path& path, const Picture& p) {
    std::string error;
    if (path.extension() == ".png") {
        ASSERT_TRUE(grptool::writeWholeFile(path, *grptool::encodePng(p, error), error));
    } else {
        ASSERT_TRUE(grptool::writeWholeFile(path, grptool::encodeBmp(p), error));
    }
}

// --- tests ---------------------------------------------------------------

// Every input kind, packed stored and LZ-coded, comes back pixel for pixel as
// BMP and as PNG; palettes keep their colours.
TEST(PackThenExtract, EveryInputKindComesBackPixelForPixel) {
    const std::vector<std::pair<std::string, Picture>> inputs = {
        {"P4.bmp", paletted(37, 20, 16)}, {"P8.bmp", paletted(30, 25, 256)},
        {"RGB.bmp", colour(41, 19)},      {"Q4.png", paletted(20, 20, 11)},
        {"Q8.png", paletted(33, 9, 180)}, {"RGB2.png", colour(64, 70)},
    };
    TempDir dir;
    std::string names;
    for (const auto& [name, picture] : inputs) {
        save(dir.path() / name, picture);
        names += " " + name;
    }
    for (const std::string codec : {"stored", "lz"}) {
        SCOPED_TRACE(codec);
        const auto packed = grptool("pack -o A.GRP --tile 16 --codec " + codec + names, dir.path());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        for (const std::string format : {"", " --png"}) {
            const auto extracted = grptool("extract A.GRP -o out" + format, dir.path());
            ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
            EXPECT_EQ(extracted.out, "6 written, 0 skipped, 0 damaged, into out\n");
            for (const auto& [name, picture] : inputs) {
                const std::string stem = fs::path(name).stem().string();
                const fs::path file =
                    dir.path() / "out" / (stem + (format.empty() ? ".BMP" : ".png"));
                expectSamePixels(picture, readBack(file), file.string());
            }
            fs::remove_all(dir.path() / "out");
        }
    }
}

// Images over one another's leftovers, for the extract tests: a whole 8x4
// 16-colour image, and an 8-bit and a 15-bit one whose tiles cover only
// their middle.
grptest::Image wholeFourBit() {
    grptest::Image full4{
        .width = 8, .height = 4, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    full4.tiles.push_back(grptest::Tile{.width = 8,
                                        .height = 4,
                                        .data = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,
                                                 0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE}});
    return full4;
}

grptest::Image eightBitOverLeftovers() {
    grptest::Image part8{
        .width = 4, .height = 4, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    part8.tiles.push_back(
        grptest::Tile{.width = 2, .height = 2, .x = 1, .y = 1, .data = {200, 201, 202, 203}});
    return part8;
}

grptest::Image directOverLeftovers() {
    grptest::Image rgb{.width = 3, .height = 3, .pixelFormat = 2};
    rgb.tiles.push_back(
        grptest::Tile{.width = 1, .height = 1, .x = 1, .y = 1, .data = {0xFF, 0x7F}});
    return rgb;
}

// Earlier entries leave pixels in the canvas that later ones do not cover:
// a 16-colour image nibble-exchanged, bytes of 8-bit and 24-bit images. An
// extraction of chosen entries still decodes every earlier record, and
// writes files equal byte for byte to those of a full grp2bmp run.
TEST(Extract, ChosenEntriesEqualAFullRunWithLeftovers) {
    using grptest::Image;
    using grptest::Tile;
    const Image full4 = wholeFourBit();
    Image part4 = full4;
    part4.tiles = {
        Tile{.width = 8, .height = 2, .data = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}}};
    const Image part8 = eightBitOverLeftovers();
    const Image rgb = directOverLeftovers();
    const grptest::Bytes archive = grptest::buildArchive({{"FULL4", full4.build()},
                                                          {"PART4", part4.build()},
                                                          {"HIDDEN", full4.build()},
                                                          {"PART8", part8.build()},
                                                          {"RGB", rgb.build()}});

    TempDir full, dir;
    grptest::writeFile(dir.path() / "GRAPH.GRP", archive);
    runGrp2bmp(dir.path() / "GRAPH.GRP", full.path());
    const auto reference = filesIn(full.path());
    ASSERT_EQ(reference.size(), 5u);

    const auto r = grptool("extract GRAPH.GRP -o chosen PART8 PART4 RGB", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3 written, 0 skipped, 0 damaged, into chosen\n");
    const auto chosen = filesIn(dir.path() / "chosen");
    ASSERT_EQ(chosen.size(), 3u);
    for (const auto& [name, bytes] : chosen) EXPECT_EQ(bytes, reference.at(name)) << name;

    // The same pixels as PNG.
    ASSERT_EQ(grptool("extract GRAPH.GRP -o png --png PART4 RGB", dir.path()).exitCode, 0);
    for (const std::string name : {"PART4", "RGB"}) {
        expectSamePixels(readBack(full.path() / (name + ".BMP")),
                         readBack(dir.path() / "png" / (name + ".png")), name);
    }
}

// The demo archive holds every record kind: grptool writes what grp2bmp
// writes, and its PNG files have the BMP files' pixels.
TEST(Extract, DemoArchiveAsGrp2bmpWritesIt) {
    TempDir full, dir;
    runGrp2bmp(GRPTOOL_DEMO_ARCHIVE, full.path());
    const auto reference = filesIn(full.path());
    ASSERT_EQ(reference.size(), 8u);

    ASSERT_EQ(
        grptool(std::string("extract ") + quoted(GRPTOOL_DEMO_ARCHIVE) + " -o bmp", dir.path())
            .exitCode,
        0);
    EXPECT_EQ(filesIn(dir.path() / "bmp"), reference);

    ASSERT_EQ(grptool(std::string("extract --png ") + quoted(GRPTOOL_DEMO_ARCHIVE) + " -o png",
                      dir.path())
                  .exitCode,
              0);
    for (const auto& [name, bytes] : reference) {
        const std::string stem = fs::path(name).stem().string();
        expectSamePixels(readBack(full.path() / name),
                         readBack(dir.path() / "png" / (stem + ".png")), stem);
    }
}

// Pixels of the kinds a PNG file is filtered and packed for: runs, smooth
// stretches and noise, the same for the same seed.
grptest::Bytes mixedBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    grptest::Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t stretch = i / 97 % 3;
        bytes[i] = static_cast<std::uint8_t>(stretch == 0   ? i / 97
                                             : stretch == 1 ? i * 3 + i / 200
                                                            : gen());
    }
    return bytes;
}

// Every kind of PNG file extract writes (a 4-bit or 8-bit palette PNG, 8-bit
// RGB) at width 1, at odd widths and at the largest size the canvas holds,
// at the fastest, default and smallest levels: read back, the palette and
// pixels of the BMP file. The levels change the bytes only.
TEST(Extract, PngFilesOfEveryKindHoldTheBmpPixels) {
    struct Kind {
        const char* name;
        std::uint8_t format;
        std::uint8_t compression;
        std::uint16_t width, height;
    };
    const Kind kinds[] = {
        {"N1", 0, 0, 1, 5}, {"N7", 0, 2, 7, 3},   {"NBIG", 0, 2, 640, 480},
        {"B1", 1, 2, 1, 4}, {"B13", 1, 0, 13, 5}, {"BBIG", 1, 0, 640, 480},
        {"C1", 2, 0, 1, 3}, {"C9", 2, 2, 9, 4},   {"CBIG", 2, 0, 384, 400},
    };
    std::vector<grptest::Entry> entries;
    std::uint32_t seed = 1;
    for (const Kind& k : kinds) {
        // 4-bit tiles are an even number of pixels wide: this one reaches
        // over an odd last column.
        const auto tileWidth =
            static_cast<std::uint16_t>(k.format == 0 ? k.width + k.width % 2 : k.width);
        const std::size_t bytes = k.format == 0   ? std::size_t{tileWidth} / 2 * k.height
                                  : k.format == 1 ? std::size_t{tileWidth} * k.height
                                                  : std::size_t{tileWidth} * k.height * 2;
        grptest::Bytes pixels = mixedBytes(bytes, seed++);
        if (k.format == 2) {
            for (std::size_t i = 1; i < bytes; i += 2) pixels[i] &= 0x7F;
        }
        grptest::Image image{.width = k.width,
                             .height = k.height,
                             .pixelFormat = k.format,
                             .compression = k.compression,
                             .palette = grptest::paletteFor(k.format)};
        image.tiles.push_back(
            grptest::Tile{.width = tileWidth,
                          .height = k.height,
                          .data = k.compression == 0 ? pixels : grptest::lzLiterals(pixels)});
        entries.push_back({k.name, image.build()});
    }
    TempDir dir;
    grptest::writeFile(dir.path() / "K.GRP", grptest::buildArchive(entries));
    ASSERT_EQ(grptool("extract K.GRP -o bmp", dir.path()).exitCode, 0);
    std::map<int, grptest::Bytes> bytesAt;
    for (const int level : {1, grptool::kDefaultPngLevel, 12}) {
        const std::string folder = "png" + std::to_string(level);
        const auto r =
            grptool("extract K.GRP --png --png-level " + std::to_string(level) + " -o " + folder,
                    dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (const Kind& k : kinds) {
            SCOPED_TRACE(std::string(k.name) + " at level " + std::to_string(level));
            const Picture bmp = readBack(dir.path() / "bmp" / (std::string(k.name) + ".BMP"));
            const fs::path file = dir.path() / folder / (std::string(k.name) + ".png");
            const Picture png = readBack(file);
            EXPECT_EQ(png.width, bmp.width);
            EXPECT_EQ(png.palette, bmp.palette);
            EXPECT_EQ(png.pixels, bmp.pixels);
        }
        bytesAt[level] = grptest::readFile(dir.path() / folder / "BBIG.png");
    }
    EXPECT_LT(bytesAt[12].size(), bytesAt[1].size());
}

// --- extract: the command line ---------------------------------------------

// 16-colour images that leave their nibble-exchanged bytes to the next one
// (ODD4's rows are 5 pixels: the padding nibble of each row is a leftover
// too), an 8-bit and a 24-bit image over leftovers, and a stored name with
// a '.'.
grptest::Bytes leftoverArchive() {
    using grptest::Image;
    using grptest::Tile;
    const Image full4 = wholeFourBit();
    Image odd4{.width = 5, .height = 3, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    odd4.tiles.push_back(Tile{.width = 4, .height = 2, .data = {0x11, 0x22, 0x33, 0x44}});
    const Image part8 = eightBitOverLeftovers();
    const Image rgb = directOverLeftovers();
    return grptest::buildArchive({{"FULL4", full4.build()},
                                  {"ODD4", odd4.build()},
                                  {"PART8", part8.build()},
                                  {"SEA.X", grptest::wholeImage(1, 0, 2, 2).build()},
                                  {"RGB", rgb.build()}});
}

// A damaged entry before a good one, and a skipped one.
grptest::Bytes damagedArchive() {
    const grptest::Image good = grptest::wholeImage(1, 0, 2, 1);
    grptest::Image damaged = good;
    damaged.tileCount = 9;  // a tile table longer than the record
    grptest::Image skipped = good;
    skipped.skipFlag = 1;
    return grptest::buildArchive(
        {{"BAD", damaged.build()}, {"GOOD", good.build()}, {"SKIP", skipped.build()}});
}

// An entry of each name with controls (support/control_names.h).
grptest::Bytes controlNameArchive() {
    std::vector<grptest::Entry> entries;
    for (const grptest::ControlName& name : grptest::controlNames()) {
        entries.push_back({name.bytes, grptest::wholeImage(1, 0, 2, 2).build()});
    }
    return grptest::buildArchive(entries);
}

// Every case runs in the same folder, with the leftover archive L.GRP, the
// damaged archive D.GRP, the demo archive DEMO.GRP and N.GRP of names with
// controls (which -v shows escaped), and writes into
// `out` (removed before each case). Files written must equal those of full
// runs: grp2bmp's BMP files, grptool's PNG files. Standard error is empty
// unless a case says what it holds: on a pipe no progress line shows.
TEST(Extract, CommandLines) {
    TempDir dir;
    grptest::writeFile(dir.path() / "L.GRP", leftoverArchive());
    grptest::writeFile(dir.path() / "D.GRP", damagedArchive());
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    grptest::writeFile(dir.path() / "N.GRP", controlNameArchive());
    std::map<std::string, grptest::Bytes> reference;
    for (const std::string archive : {"L.GRP", "D.GRP", "DEMO.GRP", "N.GRP"}) {
        TempDir full;
        runGrp2bmp(dir.path() / archive, full.path());
        reference.merge(filesIn(full.path()));
        ASSERT_NE(grptool("extract -q --png " + archive + " -o " + quoted(full.path().string()),
                          dir.path())
                      .exitCode,
                  1);
        for (auto& [name, bytes] : filesIn(full.path())) {
            if (fs::path(name).extension() == ".png") reference[name] = bytes;
        }
    }
    ASSERT_EQ(reference.size(), 2u * (5 + 1 + 8 + 4));

    using Files = std::optional<std::set<std::string>>;
    const Files noFolder = std::nullopt;
    const std::set<std::string> allOfL{"FULL4.BMP", "ODD4.BMP", "PART8.BMP", "SEA.BMP", "RGB.BMP"};
    struct Case {
        std::string args;  // after "extract"
        int exitCode;
        std::string out;
        Files files;                             // what `out` holds afterwards
        std::vector<std::string> errHas = {};    // in standard error
        const char* outIsFile = nullptr;         // standard output is this reference file
        std::vector<std::string> existing = {};  // in `out` before the run, holding "old"
        bool keepsExisting = false;
    };
    const std::string lSummary = "5 written, 0 skipped, 0 damaged, into out\n";
    std::string shownBmp, shownPng, namingWarnings;
    std::set<std::string> bmpFiles, pngFiles;
    for (const grptest::ControlName& name : grptest::controlNames()) {
        shownBmp += "out/" + name.shown + ".BMP\n";
        shownPng += "out/" + name.shown + ".png\n";
        bmpFiles.insert(name.bytes + ".BMP");
        pngFiles.insert(name.bytes + ".png");
        namingWarnings += name.namingWarning();
    }
    const std::string nSummary = "4 written, 0 skipped, 0 damaged, into out\n";
    const Case cases[] = {
        // Names in any case, with an extension or without; patterns.
        {"DEMO.GRP -o out title Sky.bmp shapes.PNG", 0,
         "3 written, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"TITLE.BMP", "SKY.BMP", "SHAPES.BMP"}},
        {"DEMO.GRP -o out 'S*'", 0, "4 written, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"SHAPES.BMP", "SKY.BMP", "STRIPES.BMP", "SUNSET.BMP"}},
        {"DEMO.GRP -o out --png '*[gs]' 'sunse?'", 0, "4 written, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"RINGS.png", "SHAPES.png", "STRIPES.png", "SUNSET.png"}},
        // A stored name with its '.'; -v names every file written.
        {"L.GRP -o out -v sea.x rgb", 0,
         "out/SEA.BMP\nout/RGB.BMP\n2 written, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"SEA.BMP", "RGB.BMP"}},
        // The paths -v names show the controls of entry names escaped.
        {"N.GRP -o out -v", 0, shownBmp + nSummary, bmpFiles, {namingWarnings}},
        {"N.GRP -o out -v --png", 0, shownPng + nSummary, pngFiles, {namingWarnings}},
        // Names that match nothing: every one is told, nothing is written.
        {"DEMO.GRP -o out sky NOSUCH title 'nothing*' NOSUCH",
         1,
         "",
         noFolder,
         {"error: NOSUCH: no such entry in DEMO.GRP\nerror: nothing*: no such entry in "
          "DEMO.GRP\n"}},
        // One picture to standard output, byte for byte the file.
        {"L.GRP -c odd4", 0, "", noFolder, {}, "ODD4.BMP"},
        {"L.GRP --stdout --png RGB", 0, "", noFolder, {}, "RGB.png"},
        {"L.GRP -o - part8.bmp", 0, "", noFolder, {}, "PART8.BMP"},
        {"D.GRP -c good", 0, "", noFolder, {"warning: BAD: "}, "GOOD.BMP"},
        {"L.GRP -c 'ODD4' FULL4", 2, "", noFolder, {"the NAMEs choose 2 entries"}},
        {"L.GRP -c '*'", 2, "", noFolder, {"the NAMEs choose 5 entries"}},
        {"L.GRP -c", 2, "", noFolder, {"give the NAME of its entry"}},
        {"L.GRP -c -o out odd4", 2, "", noFolder, {"--stdout"}},
        {"D.GRP -c skip", 1, "", noFolder, {"error: SKIP: the entry holds no picture"}},
        {"D.GRP -c bad", 3, "", noFolder, {"warning: BAD: "}},
        // Files that exist: replaced, or kept with -n; a kept 16-colour
        // picture leaves the canvas as a written one does.
        {"L.GRP -o out", 0, lSummary, allOfL, {}, nullptr, {"FULL4.BMP", "ODD4.BMP"}},
        {"L.GRP -o out -n",
         0,
         "3 written, 2 kept, 0 skipped, 0 damaged, into out\n",
         allOfL,
         {},
         nullptr,
         {"FULL4.BMP", "PART8.BMP"},
         true},
        {"L.GRP -o out --no-clobber --png full4 odd4",
         0,
         "1 written, 1 kept, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"FULL4.png", "ODD4.png"},
         {},
         nullptr,
         {"FULL4.png"},
         true},
        // Damaged entries: exit 3 when a chosen one is damaged.
        {"D.GRP -o out",
         3,
         "1 written, 1 skipped, 1 damaged, into out\n",
         std::set<std::string>{"GOOD.BMP"},
         {"warning: BAD: "}},
        {"D.GRP -o out g*",
         0,
         "1 written, 0 skipped, 0 damaged, into out\n",
         std::set<std::string>{"GOOD.BMP"},
         {"warning: BAD: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const fs::path out = dir.path() / "out";
        fs::remove_all(out);
        for (const std::string& name : c.existing) {
            fs::create_directories(out);
            grptest::writeFile(out / name, {'o', 'l', 'd'});
        }
        const auto r = grptool("extract " + c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.outIsFile != nullptr) {
            const grptest::Bytes& file = reference.at(c.outIsFile);
            EXPECT_TRUE(r.out == std::string(file.begin(), file.end()))
                << r.out.size() << " bytes on standard output";
        } else {
            EXPECT_EQ(r.out, c.out);
        }
        if (c.errHas.empty()) {
            EXPECT_EQ(r.err, "");
        }
        for (const std::string& expected : c.errHas) {
            EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
        }
        if (!c.files) {
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        std::set<std::string> names;
        for (const auto& [name, bytes] : filesIn(out)) {
            names.insert(name);
            const bool kept = c.keepsExisting && std::find(c.existing.begin(), c.existing.end(),
                                                           name) != c.existing.end();
            const grptest::Bytes old{'o', 'l', 'd'};
            EXPECT_EQ(bytes, kept ? old : reference.at(name)) << name;
        }
        EXPECT_EQ(names, *c.files);
    }
}

// Every -j writes the same files and prints the same lines as -j 1: BMP
// and PNG files over leftovers and damage, and -n where two entries take
// one file name (the second is kept, as the first one's file is there);
// PNG files and galleries encoded ahead of their turn or by their writer.
TEST(Extract, EveryJobCountWritesWhatOneThreadWrites) {
    TempDir dir;
    grptest::writeFile(dir.path() / "L.GRP", leftoverArchive());
    grptest::writeFile(dir.path() / "D.GRP", damagedArchive());
    const grptest::Image picture = grptest::wholeImage(1, 0, 3, 2);
    grptest::writeFile(dir.path() / "TWICE.GRP",
                       grptest::buildArchive({{"SAME", picture.build()},
                                              {"OTHER", picture.build()},
                                              {"SAME", grptest::wholeImage(1, 0, 2, 2).build()}}));
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    for (const std::string command :
         {"extract L.GRP", "extract --png L.GRP", "extract D.GRP", "extract DEMO.GRP",
          "extract --png DEMO.GRP", "extract -n TWICE.GRP", "test DEMO.GRP",
          "extract --png --manifest TWICE.GRP", "gallery L.GRP", "gallery --manifest DEMO.GRP"}) {
        SCOPED_TRACE(command);
        std::optional<grptest::CliResult> first;
        std::map<std::string, grptest::Bytes> firstFiles;
        for (const char* jobs : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(std::string("-j ") + jobs);
            fs::remove_all(dir.path() / "out");
            const bool writes = !command.starts_with("test");
            const auto r = grptool(command + " -j " + jobs + (writes ? " -o out" : ""), dir.path());
            const auto files =
                writes ? filesIn(dir.path() / "out") : std::map<std::string, grptest::Bytes>{};
            if (!first) {
                first = r;
                firstFiles = files;
                continue;
            }
            EXPECT_EQ(r.exitCode, first->exitCode);
            EXPECT_EQ(r.out, first->out);
            EXPECT_EQ(r.err, first->err);
            EXPECT_EQ(files, firstFiles);
        }
    }
}

// The progress line of extract, test and pack shows on a terminal only (the
// cases above have it on a pipe), is erased before a warning and at the end,
// and -q silences it.
TEST(Extract, ProgressLineOnATerminal) {
    // A terminal that takes escape sequences, whatever the tests run under.
    ASSERT_EQ(setenv("TERM", "xterm", 1), 0);
    TempDir dir;
    grptest::writeFile(dir.path() / "D.GRP", damagedArchive());
    fs::copy_file(GRPTOOL_DEMO_ARCHIVE, dir.path() / "DEMO.GRP");
    const auto demo =
        grptest::runOnTerminal(GRPTOOL_EXE, {"extract", "DEMO.GRP", "-o", "out"}, dir.path());
    EXPECT_EQ(demo.exitCode, 0);
    EXPECT_EQ(demo.out, "8 written, 0 skipped, 0 damaged, into out\n");
    EXPECT_EQ(demo.terminal.rfind("\r[0/8]   0%\x1b[K", 0), 0u) << demo.terminal;
    EXPECT_TRUE(demo.terminal.ends_with("\r\x1b[K")) << demo.terminal;

    const auto quiet = grptest::runOnTerminal(
        GRPTOOL_EXE, {"extract", "-q", "DEMO.GRP", "-o", "quiet"}, dir.path());
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.terminal, "");
    EXPECT_EQ(quiet.out, "");

    // A terminal that takes no escape sequences gets none: spaces erase.
    for (const char* term : {"TERM=dumb", "TERM="}) {
        const auto dumb = grptest::runOnTerminal(
            "/usr/bin/env", {term, GRPTOOL_EXE, "extract", "D.GRP", "-o", "dumb"}, dir.path());
        EXPECT_EQ(dumb.exitCode, 3);
        EXPECT_EQ(dumb.terminal.find('\x1b'), std::string::npos) << dumb.terminal;
        EXPECT_EQ(
            dumb.terminal.rfind("\r[0/3]   0%\r" + std::string(10, ' ') + "\rwarning: BAD: ", 0),
            0u)
            << dumb.terminal;
    }

    const auto damaged =
        grptest::runOnTerminal(GRPTOOL_EXE, {"extract", "D.GRP", "-o", "d"}, dir.path());
    EXPECT_EQ(damaged.exitCode, 3);
    EXPECT_NE(damaged.terminal.find("[0/3]   0%\x1b[K\r\x1b[Kwarning: BAD: "), std::string::npos)
        << damaged.terminal;

    // test shows the same line, erased before its warnings; -q hides it.
    const auto tested = grptest::runOnTerminal(GRPTOOL_EXE, {"test", "D.GRP"}, dir.path());
    EXPECT_EQ(tested.exitCode, 3);
    EXPECT_EQ(tested.terminal.rfind("\r[0/3]   0%\x1b[K\r\x1b[Kwarning: BAD: ", 0), 0u)
        << tested.terminal;
    const auto testedQuietly =
        grptest::runOnTerminal(GRPTOOL_EXE, {"test", "-q", "DEMO.GRP"}, dir.path());
    EXPECT_EQ(testedQuietly.exitCode, 0);
    EXPECT_EQ(testedQuietly.terminal, "");

    // pack shows it over its inputs; -v names each input as it is packed.
    const auto packed = grptest::runOnTerminal(
        GRPTOOL_EXE, {"pack", "-o", "P.GRP", "out/SKY.BMP", "out/TITLE.BMP"}, dir.path());
    EXPECT_EQ(packed.exitCode, 0) << packed.terminal;
    EXPECT_EQ(packed.terminal.rfind("\r[0/2]   0%", 0), 0u) << packed.terminal;
    EXPECT_TRUE(packed.terminal.ends_with("\r\x1b[K")) << packed.terminal;
    const auto listed = grptool("pack -v -o V.GRP out/SKY.BMP out/TITLE.BMP", dir.path());
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out.rfind("out/SKY.BMP\nout/TITLE.BMP\n2 pictures packed, ", 0), 0u)
        << listed.out;
    EXPECT_EQ(listed.err, "");

    // No picture is written to a terminal.
    const auto picture =
        grptest::runOnTerminal(GRPTOOL_EXE, {"extract", "-c", "DEMO.GRP", "sky"}, dir.path(), true);
    EXPECT_EQ(picture.exitCode, 1);
    EXPECT_EQ(picture.terminal,
              "error: standard output is a terminal: redirect it to a file or a pipe, or write "
              "files with -o DIR\r\n");
}

// What a terminal would act on in `text`, described, or empty when it holds
// nothing but characters of UTF-8 (line ends, and the progress line's
// erase, "\x1b[K", aside): a C0 control, DEL, a C1 control, a byte of no
// character.
std::string controlIn(std::string text) {
    for (auto at = text.find("\x1b[K"); at != std::string::npos; at = text.find("\x1b[K", at)) {
        text.erase(at, 3);
    }
    for (std::string_view rest = text; !rest.empty();) {
        const auto one = grp::utf8CharAt(rest);
        if (!one) return "the byte " + std::to_string(static_cast<unsigned char>(rest[0]));
        const char32_t c = one->codePoint;
        if ((c < 0x20 && c != '\r' && c != '\n') || (c >= 0x7F && c <= 0x9F)) {
            return "the control " + std::to_string(c);
        }
        rest.remove_prefix(one->length);
    }
    return {};
}

// Entry names with controls of each kind (support/control_names.h) through
// every message and listing that shows them, of both programs, on a
// pseudo-terminal: the bytes it gets hold no control, and every name is
// shown escaped. N.GRP is sound, B.GRP the same names damaged (their
// warnings); folders, or a read-only file, stand in the way of their files.
TEST(Names, NoControlOfAnEntryNameReachesTheTerminal) {
    TempDir dir;
    const fs::path d = dir.path();
    std::vector<grptest::Entry> sound, damaged;
    for (const grptest::ControlName& name : grptest::controlNames()) {
        grptest::Image image = grptest::wholeImage(1, 0, 2, 2);
        sound.push_back({name.bytes, image.build()});
        image.tileCount = 9;  // a tile table longer than the record
        damaged.push_back({name.bytes, image.build()});
    }
    grptest::writeFile(d / "N.GRP", grptest::buildArchive(sound));
    grptest::writeFile(d / "B.GRP", grptest::buildArchive(damaged));
    fs::create_directories(d / "prog");
    fs::copy_file(GRP2BMP_EXE, d / "prog" / "grp2bmp");
    const std::string grp2bmp = (d / "prog" / "grp2bmp").string();
    const auto inTheWay = [&](const std::string& folder, const std::string& extension) {
        return [=] {
            for (const grptest::ControlName& name : grptest::controlNames()) {
                fs::create_directories(d / folder / (name.bytes + extension));
            }
        };
    };

    std::vector<std::string> all;
    for (const grptest::ControlName& name : grptest::controlNames()) all.push_back(name.shown);
    struct Run {
        std::vector<std::string> words;  // the program, then its arguments
        int exitCode;
        std::function<void()> setup = nullptr;
        // The names shown escaped; JSON escapes them its own way.
        std::optional<std::vector<std::string>> shows = std::nullopt;
    };
    const std::vector<std::string> json;
    std::vector<Run> runs = {
        {{GRPTOOL_EXE, "list", "N.GRP"}, 0},
        {{GRPTOOL_EXE, "list", "--json", "N.GRP"}, 0, nullptr, json},
        {{GRPTOOL_EXE, "list", "B.GRP"}, 3},
        {{GRPTOOL_EXE, "info", "--json", "N.GRP", "#3"}, 0, nullptr, json},
        {{GRPTOOL_EXE, "test", "B.GRP"}, 3},
        {{GRPTOOL_EXE, "extract", "B.GRP", "-o", "damaged"}, 3},
        {{GRPTOOL_EXE, "extract", "-v", "N.GRP", "-o", "v"}, 0},
        {{GRPTOOL_EXE, "extract", "-v", "--png", "N.GRP", "-o", "vp"}, 0},
        {{GRPTOOL_EXE, "extract", "N.GRP", "-o", "f"}, 3, inTheWay("f", ".BMP")},
        {{GRPTOOL_EXE, "extract", "--png", "N.GRP", "-o", "fp"}, 3, inTheWay("fp", ".png")},
        {{GRPTOOL_EXE, "gallery", "B.GRP", "-o", "g"}, 3},
        {{grp2bmp, "B.GRP"}, 0},
        {{grp2bmp, "N.GRP"}, 0, inTheWay("prog", ".BMP")},
    };
    for (std::size_t i = 0; i < sound.size(); ++i) {
        runs.push_back({{GRPTOOL_EXE, "info", "N.GRP", std::string("#").append(std::to_string(i))},
                        0,
                        nullptr,
                        {{all[i]}}});
    }
    // A read-only file in the way of the first entry's, as "nobody" when
    // root (who writes any file).
    const fs::path readOnly = d / "prog" / (sound.front().name + ".BMP");
    const auto makeReadOnly = [&] {
        fs::remove_all(readOnly);
        grptest::writeFile(readOnly, {'o', 'l', 'd'});
        fs::permissions(readOnly, fs::perms(0444));
    };
    std::vector<std::string> words{grp2bmp, "N.GRP"};
    if (geteuid() == 0) {
        words.insert(words.begin(),
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        fs::permissions(d / "prog", fs::perms(0777));
    }
    if (geteuid() != 0 || fs::exists(words.front())) {
        runs.push_back({words, 1, makeReadOnly, {{all.front()}}});
    }

    for (const Run& run : runs) {
        std::string line;
        for (const std::string& word : run.words) line += word + ' ';
        SCOPED_TRACE(line);
        if (run.setup) run.setup();
        const std::vector<std::string> args(run.words.begin() + 1, run.words.end());
        const auto r = grptest::runOnTerminal(run.words.front(), args, d, true);
        EXPECT_EQ(r.exitCode, run.exitCode) << r.terminal;
        EXPECT_EQ(controlIn(r.terminal), "") << r.terminal;
        for (const std::string& shown : run.shows.value_or(all)) {
            EXPECT_NE(r.terminal.find(shown), std::string::npos) << shown << '\n' << r.terminal;
        }
    }
}

// A picture with a side of 0 is a BMP file of no pixels, but no PNG file can
// hold it: --png tells so and goes on with the next entry.
TEST(Extract, PngOfAnEmptyPictureIsSkippedWithAWarning) {
    TempDir dir;
    const grptest::Image empty{.width = 0, .height = 4, .palette = grptest::greyPalette(256)};
    grptest::writeFile(dir.path() / "Z.GRP",
                       grptest::buildArchive({{"ZERO", empty.build()},
                                              {"GOOD", grptest::wholeImage(1, 0, 2, 1).build()}}));
    const auto png = grptool("extract --png Z.GRP -o png", dir.path());
    EXPECT_EQ(png.exitCode, 0) << png.err;
    EXPECT_EQ(png.out, "1 written, 1 skipped, 0 damaged, into png\n");
    EXPECT_EQ(png.err,
              "warning: ZERO: the picture is 0x4 pixels, which a PNG file cannot hold; no file\n");
    EXPECT_EQ(filesIn(dir.path() / "png").size(), 1u);
    EXPECT_TRUE(fs::exists(dir.path() / "png" / "GOOD.png"));

    const auto bmp = grptool("extract Z.GRP -o bmp", dir.path());
    EXPECT_EQ(bmp.exitCode, 0) << bmp.err;
    EXPECT_TRUE(fs::exists(dir.path() / "bmp" / "ZERO.BMP"));

    const auto one = grptool("extract --png -c Z.GRP zero", dir.path());
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(one.out, "");
}

TEST(List, JsonParsesBackWithEveryField) {
    TempDir dir;
    const auto r = grptool(std::string("list --json ") + quoted(GRPTOOL_DEMO_ARCHIVE), dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Json::parse(r.out).at("archive"), GRPTOOL_DEMO_ARCHIVE);
    const Json rows = listEntries(r.out);
    ASSERT_EQ(rows.size(), 8u);
    struct Expected {
        const char* name;
        int bits;
        const char* codec;
    };
    const Expected expected[] = {
        {"TITLE", 4, "stored"}, {"SHAPES", 8, "stored"}, {"SKY", 15, "stored"},
        {"STRIPES", 4, "lz"},   {"RINGS", 8, "lz"},      {"SUNSET", 15, "lz"},
        {"PLASMA", 24, "dct"},  {"MOSAIC", 15, "lz"},
    };
    std::uint64_t nextOffset = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& row = rows[i];
        EXPECT_EQ(row.size(), 11u) << row;
        EXPECT_EQ(row.at("index"), i);
        EXPECT_EQ(row.at("name"), expected[i].name);
        EXPECT_EQ(row.at("bits"), expected[i].bits);
        EXPECT_EQ(row.at("codec"), expected[i].codec);
        EXPECT_GT(row.at("tiles").get<int>(), 1);
        EXPECT_EQ(row.at("skipped"), false);
        EXPECT_TRUE(row.at("damage").is_null());
        if (i > 0) {
            EXPECT_EQ(row.at("offset"), nextOffset);  // records follow one another
        }
        nextOffset = row.at("offset").get<std::uint64_t>() + row.at("size").get<std::uint64_t>();
    }
    EXPECT_EQ(rows[6].at("width"), 208);
    EXPECT_EQ(rows[6].at("height"), 160);
}

TEST(List, DamagedAndSkippedEntriesAreShown) {
    grptest::Image good{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    good.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    grptest::Image skipped = good;
    skipped.skipFlag = 1;
    grptest::Image damaged = good;
    damaged.tileCount = 9;  // a tile table longer than the record
    TempDir dir;
    grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive({{"GOOD", good.build()},
                                                                    {"SKIP", skipped.build()},
                                                                    {"BAD", damaged.build()}}));
    // Damage found: the listing is complete, and the exit code says so.
    const auto json = grptool("list --json A.GRP", dir.path());
    ASSERT_EQ(json.exitCode, 3) << json.err;
    const Json rows = listEntries(json.out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].at("damage").is_null()) << json.out;
    EXPECT_EQ(rows[1].at("skipped"), true);
    EXPECT_NE(rows[2].at("damage").get<std::string>().find("tile"), std::string::npos);
    EXPECT_EQ(rows[2].at("bits"), 8);

    const auto table = grptool("list A.GRP", dir.path());
    EXPECT_EQ(table.exitCode, 3);
    EXPECT_NE(table.out.find("damaged: tile 1 data at offset"), std::string::npos) << table.out;

    const auto extract = grptool("extract A.GRP -o out", dir.path());
    EXPECT_EQ(extract.exitCode, 3);  // done, with a damaged entry
    EXPECT_EQ(extract.out, "1 written, 1 skipped, 1 damaged, into out\n");
    EXPECT_NE(extract.err.find("warning: BAD: "), std::string::npos) << extract.err;
}

TEST(Names, ShiftJisNamesBecomeUtf8FileNames) {
    TempDir dir;
    save(dir.path() / "\xE7\xB5\xB5.png", paletted(4, 2, 4));  // U+7D75, Shift-JIS 8A 47
    ASSERT_EQ(grptool("pack -o A.GRP \xE7\xB5\xB5.png", dir.path()).exitCode, 0);
    // Raw bytes from 0x80 on are the characters U+0080 to U+00FF.
    const auto raw = grptool("list --json --raw-names A.GRP", dir.path());
    EXPECT_EQ(listEntries(raw.out).at(0).at("name"), "\u008aG") << raw.out;
    const auto converted = grptool("list --json A.GRP", dir.path());
    EXPECT_EQ(listEntries(converted.out).at(0).at("name"), "\xE7\xB5\xB5") << converted.out;
    // The table pads by terminal columns: the ideograph takes two of the 15.
    const auto table = grptool("list A.GRP", dir.path());
    EXPECT_NE(table.out.find("    0  \xE7\xB5\xB5" + std::string(13, ' ') + "  "),
              std::string::npos)
        << table.out;

    ASSERT_EQ(grptool("extract A.GRP -o utf8", dir.path()).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "utf8" / "\xE7\xB5\xB5.BMP"));
    ASSERT_EQ(grptool("extract --raw-names A.GRP -o raw", dir.path()).exitCode, 0);
    EXPECT_TRUE(fs::exists(dir.path() / "raw" / "\x8A\x47.BMP"));
    // A name given in UTF-8 chooses the entry.
    ASSERT_EQ(grptool("extract A.GRP -o one \xE7\xB5\xB5", dir.path()).exitCode, 0);
    EXPECT_EQ(filesIn(dir.path() / "one").size(), 1u);
}

// The table of names (support/name_table.h): grp2bmp and grptool extract
// write the same files under the same names, say alike which names are not
// Shift-JIS, and name an entry in their warnings as `list` shows it (UTF-8,
// not the stored bytes).
TEST(Names, BothProgramsNameTheFilesOfTheTableAlike) {
    grptest::Image good{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    good.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    std::vector<grptest::Entry> entries;
    std::set<std::string> converted, raw;
    std::string notShiftJis;
    for (const grptest::NameRow& row : grptest::kNameTable) {
        entries.push_back({row.stored, good.build()});
        converted.insert(row.onLinux + std::string(".BMP"));
        const std::string stored = row.stored;
        raw.insert(stored.substr(0, stored.find('.')) + ".BMP");
        if (!row.shiftJisOnLinux) {
            notShiftJis += "warning: " + grp::printableName(row.onLinux) +
                           ": the name is not Shift-JIS; the file is named after its bytes\n";
        }
    }
    entries.push_back({"\x89\xF3\x82\xEA", good.build()});  // "壊れ", its record out of reach
    TempDir dir;
    grptest::Bytes archive = grptest::buildArchive(entries);
    grp::put32le(archive, grptest::entryOffset(entries.size() - 1) + 8, 0x7FFFFF00);
    grptest::writeFile(dir.path() / "A.GRP", archive);
    const std::string damaged = "warning: 壊れ: the record at offset 2147483392 (";

    fs::create_directory(dir.path() / "grp2bmp");
    fs::copy_file(GRP2BMP_EXE, dir.path() / "grp2bmp" / "grp2bmp");
    const auto byGrp2bmp = grptest::runProgram("./grp2bmp", "../A.GRP", dir.path() / "grp2bmp");
    fs::remove(dir.path() / "grp2bmp" / "grp2bmp");
    const auto byGrptool = grptool("extract A.GRP -o grptool", dir.path());
    EXPECT_EQ(byGrp2bmp.exitCode, 0) << byGrp2bmp.err;
    EXPECT_EQ(byGrptool.exitCode, 3) << byGrptool.err;  // done, with a damaged entry
    EXPECT_EQ(byGrp2bmp.err.find(notShiftJis + damaged), 0u) << byGrp2bmp.err;
    EXPECT_EQ(byGrptool.err, byGrp2bmp.err);
    const auto files = filesIn(dir.path() / "grp2bmp");
    std::set<std::string> names;
    for (const auto& [name, bytes] : files) names.insert(name);
    EXPECT_EQ(names, converted);
    EXPECT_TRUE(filesIn(dir.path() / "grptool") == files) << "the same files, byte for byte";
    EXPECT_NE(grptool("list A.GRP", dir.path()).out.find("壊れ"), std::string::npos);

    // Raw names are the stored bytes: nothing to tell about them.
    const auto asStored = grptool("extract --raw-names A.GRP -o raw", dir.path());
    EXPECT_EQ(asStored.err.find("Shift-JIS"), std::string::npos) << asStored.err;
    std::set<std::string> rawNames;
    for (const auto& [name, bytes] : filesIn(dir.path() / "raw")) rawNames.insert(name);
    EXPECT_EQ(rawNames, raw);
}

TEST(Pack, AppendAddsAndReplacesByName) {
    TempDir dir;
    save(dir.path() / "ONE.bmp", paletted(4, 4, 16));
    save(dir.path() / "TWO.bmp", colour(8, 8));
    ASSERT_EQ(grptool("pack -o A.GRP ONE.bmp TWO.bmp", dir.path()).exitCode, 0);
    fs::create_directory(dir.path() / "new");
    save(dir.path() / "new" / "ONE.bmp", colour(5, 3));
    save(dir.path() / "THREE.bmp", paletted(6, 2, 200));
    // --new-kind: ONE becomes a record of the picture's own kind (15-bit,
    // of another size), not one of the entry's.
    ASSERT_EQ(
        grptool("pack -o A.GRP --append --new-kind new/ONE.bmp THREE.bmp", dir.path()).exitCode, 0);
    const Json rows = listEntries(grptool("list --json A.GRP", dir.path()).out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].at("name"), "ONE");
    EXPECT_EQ(rows[0].at("bits"), 15);  // replaced in place
    EXPECT_EQ(rows[1].at("name"), "TWO");
    EXPECT_EQ(rows[2].at("name"), "THREE");
}

TEST(Cli, ExitCodesAndMessages) {
    TempDir dir;
    save(dir.path() / "a.bmp", paletted(4, 4, 16));
    save(dir.path() / "SIXTEENCHARSLONG.bmp", paletted(4, 4, 16));
    save(dir.path() / "a.b.bmp", paletted(4, 4, 16));
    save(dir.path() / "big.png", colour(400, 400));
    grptest::writeFile(dir.path() / "junk.grp", {1, 2, 3});
    ASSERT_EQ(grptool("pack -o ok.grp a.bmp", dir.path()).exitCode, 0);
    struct Case {
        const char* args;
        int exitCode;
        const char* inOutput;  // standard output and error together
    };
    const Case cases[] = {
        {"--help", 0, "extract"},
        {"pack --help", 0, "--scale"},
        {"", 2, "Usage: grptool [OPTIONS] COMMAND"},
        {"frobnicate", 2, "grptool: unknown command 'frobnicate'"},
        {"list", 2, "ARCHIVE"},
        {"pack -o x.grp --tile 7 a.bmp", 2, "--tile"},
        {"pack -o x.grp --codec dct --tile 24 a.bmp", 2, "multiple of 16"},
        {"pack -o x.grp --codec zip a.bmp", 2, "zip"},
        {"pack -o x.grp --scale 300 a.bmp", 2, "--scale"},
        {"pack -o x.grp a.bmp --scale", 2, "grptool: --scale: the value is missing\n"},
        {"extract ok.grp -j 0", 2, "grptool: --jobs: '0' is not a number from 1 to 64"},
        {"extract ok.grp --png-level 3", 2, "grptool: --png-level goes only with --png"},
        {"extract ok.grp --png --png-level 0", 2, "--png-level: '0' is not a number from 1 to 12"},
        {"gallery ok.grp -o g --png-level 13", 2, "--png-level: '13' is not a number from 1 to 12"},
        {"pack -o x.grp missing.bmp", 1, "error: missing.bmp: No such file or directory"},
        {"pack -o x.grp SIXTEENCHARSLONG.bmp", 1, "more than the 15"},
        {"pack -o x.grp a.b.bmp", 1, "a.b.bmp: the name \"a.b\" holds a '.'"},
        {"pack -o x.grp big.png", 1,
         "big.png: the 15-bit picture 400x400 needs 480000 bytes of the 462848-byte canvas"},
        {"pack -o x.grp junk.grp", 1, "junk.grp: neither a BMP nor a PNG"},
        {"list /nonexistent/a.grp", 1, "error: /nonexistent/a.grp: "},
        {"list junk.grp", 1, "shorter than its 8-byte header"},
        {"extract ok.grp -o out NOSUCH a", 1, "error: NOSUCH: no such entry in ok.grp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const auto r = grptool(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE((r.out + r.err).find(c.inOutput), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path() / "x.grp"));
    // A NAME that is not there stops the run before anything is written.
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// Runs `script` with sh in `cwd`, $G being grptool.
grptest::CliResult shell(const std::string& script, const fs::path& cwd) {
    return grptest::runProgram("/bin/sh",
                               "-c " + quoted("G=" + quoted(GRPTOOL_EXE) + "; " + script), cwd);
}

// An expected text: "=..." the whole of it, anything else a part of it.
void expectText(const std::string& actual, const std::string& expected, const char* what) {
    if (!expected.empty() && expected.front() == '=') {
        EXPECT_EQ(actual, expected.substr(1)) << what;
    } else {
        EXPECT_NE(actual.find(expected), std::string::npos) << what << ": " << actual;
    }
}

// The program's own command line (version, usage, unknown commands, --codec
// words), the ways to an archive (a folder, standard input, a FIFO,
// /dev/stdin), list and test on sound and damaged archives, and a failed
// write to standard output.
TEST(Cli, ArchiveInputsListAndTest) {
    grptest::Image good{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    good.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    grptest::Image skipped = good;
    skipped.skipFlag = 1;
    grptest::Image broken = good;
    broken.tileCount = 9;  // a tile table longer than the record: list sees it
    // An LZ stream that ends early: only decoding finds it.
    grptest::Image cut = grptest::wholeImage(1, 2, 8, 8);
    cut.tiles[0].data.resize(cut.tiles[0].data.size() / 2);

    TempDir dir;
    const fs::path d = dir.path();
    grptest::writeFile(d / "A.GRP",
                       grptest::buildArchive({{"GOOD", good.build()}, {"TWO", good.build()}}));
    grptest::writeFile(d / "BAD.GRP", grptest::buildArchive({{"GOOD", good.build()},
                                                             {"SKIP", skipped.build()},
                                                             {"BAD", broken.build()}}));
    grptest::writeFile(d / "CUT.GRP",
                       grptest::buildArchive({{"GOOD", good.build()}, {"CUT", cut.build()}}));
    grptest::writeFile(d / "junk.grp", {1, 2, 3});
    fs::create_directories(d / "lower");
    fs::copy_file(d / "A.GRP", d / "lower" / "graph.grp");
    fs::create_directories(d / "two");
    fs::copy_file(d / "A.GRP", d / "two" / "graph.grp");
    fs::copy_file(d / "A.GRP", d / "two" / "Graph.grp");
    fs::create_directories(d / "empty");
    save(d / "a.bmp", paletted(4, 4, 16));
    // Names of Shift-JIS: 波～ (81 60, the code page's U+FF5E) and タイトル.
    grptest::writeFile(d / "SJ.GRP",
                       grptest::buildArchive({{"\x94\x67\x81\x60", good.build()},
                                              {"\x83\x5E\x83\x43\x83\x67\x83\x8B", good.build()}}));
    // A folder only "nobody" may not write into; root writes any folder.
    const bool root = geteuid() == 0;
    const std::string asNobody =
        root ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const bool canDrop = !root || fs::exists("/usr/bin/setpriv");
    const std::string oneWay = "\nTry 'grptool extract --help' for more information.\n";

    struct Case {
        std::string script;
        int exitCode;
        std::string out;  // "=..." the whole output, else a part of it
        std::string err;
    };
    const Case cases[] = {
        {"$G --version", 0, "=grptool " GRP2BMP_VERSION "\n", "="},
        {"$G", 2, "=", "Usage: grptool [OPTIONS] COMMAND"},
        {"$G bogus", 2, "=",
         "=grptool: unknown command 'bogus'\nTry 'grptool --help' for the commands.\n"},
        {"$G pack -o x.grp --codec zip a.bmp", 2, "=",
         "grptool: --codec: 'zip' is not one of stored, lz or dct\n"},
        {"$G pack -o x.grp --codec DCT --tile 24 a.bmp", 2, "=", "multiple of 16"},
        // Folders, standard input, streams.
        {"$G list lower", 0, "TWO", "="},
        {"$G list --json lower", 0, R"("archive":"lower/graph.grp")", "="},
        {"$G list two", 1, "=",
         "=error: two: the folder holds more than one GRAPH.GRP, differing in case: "
         "two/Graph.grp, two/graph.grp\n"},
        {"$G test empty", 1, "=", "=error: empty: the folder holds no GRAPH.GRP (in any case)\n"},
        {"cat A.GRP | $G list -", 0, "TWO", "="},
        {"cat A.GRP | $G list --json -", 0, R"("archive":"-")", "="},
        {"$G test - <A.GRP", 0, "=2 entries, 2 sound, 0 damaged, 0 skipped\n", "="},
        {"cat A.GRP | $G list /dev/stdin", 0, "TWO", "="},
        {"rm -f fifo; mkfifo fifo; cat A.GRP >fifo & $G test fifo", 0,
         "=2 entries, 2 sound, 0 damaged, 0 skipped\n", "="},
        {"printf 'GRP' | $G list -", 1, "=",
         "=error: -: not a GRAPH.GRP archive: the archive is shorter than its 8-byte header\n"},
        // list checks each record; test decodes each one.
        {"$G list BAD.GRP", 3, "damaged: tile", "="},
        {"$G test BAD.GRP", 3, "=3 entries, 1 sound, 1 damaged, 1 skipped\n", "warning: BAD: "},
        {"cat BAD.GRP | $G test -", 3, "1 damaged", "warning: BAD: "},
        {"$G list CUT.GRP", 0, "CUT", "="},
        {"$G test CUT.GRP", 3, "=2 entries, 1 sound, 1 damaged, 0 skipped\n", "warning: CUT: "},
        {"$G test -q CUT.GRP", 3, "=", "warning: CUT: "},
        {"$G test junk.grp", 1, "=",
         "=error: junk.grp: not a GRAPH.GRP archive: the archive is shorter than its 8-byte "
         "header\n"},
        {"$G test missing.grp", 1, "=", "=error: missing.grp: No such file or directory\n"},
        {"$G test", 2, "=", "ARCHIVE is required"},
        // A file name found ignoring case, as grp2bmp finds it.
        {"$G list lower/GRAPH.GRP", 0, "TWO", "="},
        {"$G list --json lower/Graph.Grp", 0, R"("archive":"lower/graph.grp")", "="},
        {"$G test two/GRAPH.GRP", 1, "=",
         "=error: two/GRAPH.GRP: several files match it ignoring case: two/Graph.grp, "
         "two/graph.grp (give one as it is spelled)\n"},
        // A file of another kind says so first.
        {"$G extract a.bmp -o out", 1, "=",
         "=error: a.bmp: not a GRAPH.GRP archive: the directory size 8801602 is not within 8 to "
         "32768 bytes\n"},
        // info takes the NAMEs of extract; 〜 ‖ − — ¢ £ ¬ match, and are
        // stored as, what code page 932 reads (list shows the code page's).
        {"$G info SJ.GRP タイトル.png", 0, "タイトル", "="},
        {"$G info SJ.GRP 'タ*'", 0, "タイトル", "="},
        {"$G info SJ.GRP '#0'", 0, "波～", "="},
        {"$G extract SJ.GRP -o sj '波〜' && ls sj", 0,
         "=1 written, 0 skipped, 0 damaged, into sj\n波～.BMP\n", "="},
        {"$G pack -o P8.GRP a.bmp=〜‖−—¢£¬ >/dev/null && $G list --json P8.GRP", 0,
         R"("name":"～∥－―￠￡￢")", "="},
        {"$G pack -o P8.GRP --append a.bmp=〜‖−—¢£¬ >/dev/null && $G list P8.GRP | wc -l", 0,
         "=2\n", "="},
        {"$G extract P8.GRP -o p8 '〜[‖]*' '*¬'", 0, "=1 written, 0 skipped, 0 damaged, into p8\n",
         "="},
        // -q: no summary, only warnings and errors, in every command.
        {"$G extract -q CUT.GRP -o q", 3, "=", "warning: CUT: "},
        {"$G pack -q -o Q.GRP a.bmp", 0, "=", "="},
        {"$G pack -q -o Q.GRP --append a.bmp=A2", 0, "=", "="},
        // Counts of one; a failed write to standard output told once.
        {"$G pack -o ONE.GRP a.bmp", 0, "1 picture packed, 1 entry, ", "="},
        {"$G test ONE.GRP", 0, "=1 entry, 1 sound, 0 damaged, 0 skipped\n", "="},
        {"$G extract A.GRP -o full >/dev/full", 1, "=",
         "=grptool: error writing to standard output: No space left on device\n"},
        {"$G extract A.GRP -c good >/dev/full", 1, "=",
         "=grptool: error writing to standard output: No space left on device\n"},
        {"$G info A.GRP good >/dev/full", 1, "=",
         "=grptool: error writing to standard output: No space left on device\n"},
        // The parser's complaints in the program's words.
        {"$G extract A.GRP -o a -o b", 2, "=",
         "=grptool: --output is given 2 times; give it once" + oneWay},
        {"$G extract A.GRP --bogus", 2, "=", "=grptool: unknown option '--bogus'" + oneWay},
        // An unknown option is named before a missing argument.
        {"$G extract --bogus", 2, "=", "=grptool: unknown option '--bogus'" + oneWay},
        {"$G --bogus", 2, "=",
         "=grptool: unknown option '--bogus'\nTry 'grptool --help' for more information.\n"},
        {"$G extract A.GRP -c -o a", 2, "=",
         "=grptool: --output and --stdout cannot be given together" + oneWay},
        {"$G list A.GRP B C", 2, "=", "grptool: too many arguments: 'B' 'C'\n"},
        {"$G pack -o x.grp --palette none a.bmp", 2, "=",
         "grptool: --palette: 'none' is not one of keep or auto\n"},
        {"$G test --help", 0, "Decode on N threads (default: every core)", "="},
        // Standard output that cannot be written.
        {"$G list A.GRP >/dev/full", 1, "=",
         "=grptool: error writing to standard output: No space left on device\n"},
        {"$G test A.GRP >/dev/full", 1, "=", "error writing to standard output"},
        {"$G --help >/dev/full", 1, "=", "error writing to standard output"},
    };
    std::vector<Case> rows(std::begin(cases), std::end(cases));
    // grptool's writes speak only grptool's messages: no fixed line of
    // grp2bmp's on standard output.
    if (canDrop) {
        rows.push_back({"mkdir -p ro && chmod 555 ro && " + asNobody + "$G extract A.GRP -o ro", 1,
                        "=", "=error: ro/GOOD.BMP: cannot create (Permission denied)\n"});
    }
    for (const Case& c : rows) {
        SCOPED_TRACE(c.script);
        const auto r = shell(c.script, d);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        expectText(r.out, c.out, "stdout");
        expectText(r.err, c.err, "stderr");
    }
}

// Help tells options in the program's words, with none of the parser's
// notation for types, checks and required arguments.
TEST(Cli, HelpHasNoParserNotation) {
    TempDir dir;
    for (const std::string args : {"--help", "--help-all", "list --help", "test --help",
                                   "extract --help", "pack --help", "diff --help"}) {
        SCOPED_TRACE(args);
        const auto r = grptool(args, dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        // FILE=NAME is the program's own notation; ":FILE" is the parser's.
        for (const char* noise : {"ENUM", "->", "TEXT", "{", "REQUIRED", "INT", ":FILE", ":DIR"}) {
            EXPECT_EQ(r.out.find(noise), std::string::npos) << noise << " in\n" << r.out;
        }
    }
    const auto pack = grptool("pack --help", dir.path());
    EXPECT_NE(pack.out.find("--codec CODEC"), std::string::npos) << pack.out;
    EXPECT_NE(pack.out.find("stored, lz or dct"), std::string::npos);
    EXPECT_NE(pack.out.find("(default: lz)"), std::string::npos);
    EXPECT_NE(pack.out.find("--tile N"), std::string::npos);
    EXPECT_NE(pack.out.find("-o,--output ARCHIVE"), std::string::npos);
    const auto all = grptool("--help", dir.path());
    for (const char* command : {"list", "test", "extract", "pack", "diff", "--version"}) {
        EXPECT_NE(all.out.find(command), std::string::npos) << command;
    }
}

// A name that is neither Shift-JIS nor UTF-8 still gives valid JSON, with
// each byte from 0x80 on the character of that number. DEL and the C1
// controls (U+0080 to U+009F, of UTF-8 or of such bytes) are written as
// \u escapes, so that the document sends a terminal no command.
TEST(List, JsonOfNamesThatAreNotText) {
    grptest::Image good{
        .width = 2, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    good.tiles.push_back(grptest::Tile{.width = 2, .height = 1, .data = {1, 2}});
    TempDir dir;
    grptest::writeFile(dir.path() / "A.GRP", grptest::buildArchive({{"\xFF\x41", good.build()},
                                                                    {"\xFE\x41", good.build()},
                                                                    {"DEL\x7F", good.build()},
                                                                    {"U8\xC2\x9B", good.build()},
                                                                    {"RAW\x9B", good.build()}}));
    const auto r = grptool("list --json A.GRP", dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json rows = listEntries(r.out);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].at("name"),
              "\u00FF"
              "A");
    EXPECT_EQ(rows[1].at("name"),
              "\u00FE"
              "A");
    EXPECT_EQ(rows[2].at("name"), "DEL\x7F");
    EXPECT_EQ(rows[3].at("name"), "U8\u009B");
    EXPECT_EQ(rows[4].at("name"), "RAW\u009B");
    EXPECT_EQ(r.out.find('\x7F'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("DEL\u007f")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("RAW\u009b")"), std::string::npos) << r.out;
}

}  // namespace
