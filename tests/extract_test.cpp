/*
 * Runs the extraction over archives built in memory and checks its visible results: the run
 * status, the text on both streams, the set of files and their pixels. Most tests pass records
 * through buildArchive() to runArchive() with a temporary folder and read the BMPs back; the skip
 * rule is tested on GraphExtractor directly, where the test itself has to supply the output folder
 * and the canvas. The canvas carries over from one entry to the next, so the order of entries can
 * change the pixels. Damaged archives form a table of builders, each with the status, message and
 * files it must give.
 */
#include "extract/graph_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#include "common/globals.h"
#include "common/limits.h"
#include "support/archive_builder.h"
#include "support/lz_stream_writer.h"
#include "support/run_archive.h"

namespace {

using grp::RunStatus;
using grptest::Bytes;
using grptest::Entry;
using grptest::Image;
using grptest::TempDir;
using grptest::Tile;

namespace fs = std::filesystem;

// Lists everything in the folder, so that comparing the sets catches a file too many as well as a
// missing one.
std::set<std::string> filesIn(const TempDir& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder.path())) {
        names.insert(item.path().filename().string());
    }
    return names;
}

Bytes pixelsOf(const Bytes& bmp) {
    // A BMP header holds the offset of the pixel data at byte 10, little-endian; its low two bytes
    // do for offsets below 65536. The rows come back as the file stores them, the bottom one first
    // and each padded to a multiple of 4 bytes.
    const std::size_t offBits = bmp[10] | (bmp[11] << 8);
    return Bytes(bmp.begin() + static_cast<std::ptrdiff_t>(offBits), bmp.end());
}

// The values wrap to 0 after 255, so a longer run repeats every 256 bytes.
Bytes counting(std::size_t n, std::uint8_t first = 1) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

// An LZ stream of the given bytes, as literals.
Bytes lzLiterals(const Bytes& bytes) {
    grptest::LzStreamWriter writer;
    for (const auto b : bytes) writer.literal(b);
    return writer.finish(static_cast<std::uint32_t>(bytes.size()));
}

// One tile covering a width x height image of `format`, stored or LZ-coded.
Image wholeImage(std::uint8_t format, std::uint8_t compression, std::uint16_t width,
                 std::uint16_t height, std::uint8_t first = 1) {
    Image image{
        .width = width, .height = height, .pixelFormat = format, .compression = compression};
    // Formats 0 and 1 store indexes and need a palette of 16 or 256 colours; format 2 stores the
    // colours themselves and gets none.
    if (format == 0) image.palette = grptest::greyPalette(16);
    if (format == 1) image.palette = grptest::greyPalette(256);
    // An 8x2 image takes 8, 16 or 32 bytes in formats 0, 1 and 2. In format 0 the division comes
    // first, so an odd last pixel is dropped: width 5 gives 2 bytes a row.
    const std::size_t bytes = format == 0   ? width / 2 * height
                              : format == 1 ? width * height
                                            : 2 * width * height;
    const Bytes pixels = counting(bytes, first);
    // Every compression but 0 gets an LZ stream here, which lets the dispatch test use 7 and 255
    // as further values for LZ data.
    image.tiles.push_back(Tile{
        .width = width, .height = height, .data = compression == 0 ? pixels : lzLiterals(pixels)});
    return image;
}

// The countdown shows how many entries are still to come, right-aligned in four columns and ended
// by a carriage return so that the next number overwrites it. Three entries therefore give 2, 1
// and 0, and an archive without entries goes straight to the closing line.
TEST(ArchiveWalk, CountsDownAndCompletes) {
    TempDir folder;
    const Bytes one = wholeImage(1, 0, 4, 1).build();
    const auto run =
        runArchive(grptest::buildArchive({{"A", one}, {"B", one}, {"C", one}}), folder);
    EXPECT_EQ(run.status, RunStatus::Completed);
    EXPECT_EQ(run.out, "   2\r   1\r   0\rcompleted!\n");
    EXPECT_EQ(run.err, "");

    TempDir empty;
    const auto none = runArchive(grptest::buildArchive({}), empty);
    EXPECT_EQ(none.status, RunStatus::Completed);
    EXPECT_EQ(none.out, "completed!\n");
    EXPECT_EQ(filesIn(empty), std::set<std::string>{});
}

// The file name is the entry name up to its first dot plus .BMP: X.Y.Z becomes X.BMP, and .HIDDEN,
// with nothing before the dot, becomes .BMP. A slash turns into an underscore, so a name cannot
// lead into another folder. Six entries leave five files because ABC.GRP and ABC.OLD meet in
// ABC.BMP.
TEST(ArchiveWalk, NamesCutAtTheFirstDotDuplicatesAndSharedRecords) {
    TempDir folder;
    const Bytes first = wholeImage(1, 0, 4, 1, 0x10).build();
    const Bytes second = wholeImage(1, 0, 4, 1, 0x20).build();
    const auto run = runArchive(grptest::buildArchive({
                                    {"ABC.GRP", first},
                                    {"X.Y.Z", second},
                                    {"ABC.OLD", second},  // same file as the first: the later wins
                                    {"SHARED", {}, 0},    // the first entry's record
                                    {".HIDDEN", first},
                                    {"a/b", first},
                                }),
                                folder);
    EXPECT_EQ(run.status, RunStatus::Completed);
    EXPECT_EQ(filesIn(folder),
              (std::set<std::string>{"ABC.BMP", "X.BMP", "SHARED.BMP", ".BMP", "a_b.BMP"}));
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "ABC.BMP")),
              (Bytes{0x20, 0x21, 0x22, 0x23}));
    // The shared entry reads the first entry's record again, so it still shows 0x10 onwards
    // although that entry's own file has been replaced by then.
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "SHARED.BMP")),
              (Bytes{0x10, 0x11, 0x12, 0x13}));
}

// Compression 1 gives a 24-bit file whatever the pixel format says. Compression 0 and the values
// 2, 7 and 255 leave the choice to the format: 4, 8 or 24 bits for 0, 1 and 2, and no file for 3,
// which still lets the run complete.
TEST(ImageDispatch, CompressionAndPixelFormatChooseTheFile) {
    struct Case {
        std::uint8_t compression, format;
        int bitCount;  // 0: no file
    };
    const Case cases[] = {
        {0, 0, 4},  {0, 1, 8}, {0, 2, 24}, {0, 3, 0},    {2, 0, 4},  {2, 1, 8},
        {2, 2, 24}, {2, 3, 0}, {7, 1, 8},  {255, 2, 24}, {1, 0, 24}, {1, 1, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "compression " << int(c.compression) << " format " << int(c.format));
        TempDir folder;
        // The DCT image has no tiles, since only the kind of file matters here. Format 3 has no
        // pixel layout in wholeImage(), so that case is built as a sound 8-bit image and has its
        // format changed afterwards.
        Image image =
            c.compression == 1
                ? Image{.width = 16, .height = 16, .pixelFormat = c.format, .compression = 1}
                : wholeImage(c.format == 3 ? 1 : c.format, c.compression, 8, 2);
        image.pixelFormat = c.format;
        const auto run = runArchive(grptest::buildArchive({{"PIC", image.build()}}), folder);
        EXPECT_EQ(run.status, RunStatus::Completed);
        EXPECT_EQ(run.err, "");
        if (c.bitCount == 0) {
            EXPECT_TRUE(filesIn(folder).empty());
            continue;
        }
        const Bytes bmp = grptest::readFile(folder.path() / "PIC.BMP");
        // Byte 28 is the low byte of the bits-per-pixel field in a BMP header.
        EXPECT_EQ(bmp[28], c.bitCount);
    }
}

TEST(ImageDispatch, StoredAndLzTilesGiveTheSameFile) {
    for (const std::uint8_t format : {0, 1, 2}) {
        TempDir stored, lz;
        (void)runArchive(grptest::buildArchive({{"P", wholeImage(format, 0, 6, 3).build()}}),
                         stored);
        (void)runArchive(grptest::buildArchive({{"P", wholeImage(format, 2, 6, 3).build()}}), lz);
        // The whole files are compared, headers and palettes included, so the two ways of storing
        // a tile may differ in nothing that reaches the disk.
        EXPECT_EQ(grptest::readFile(stored.path() / "P.BMP"),
                  grptest::readFile(lz.path() / "P.BMP"))
            << "format " << int(format);
    }
}

// A record is skipped when its height, bytes 2 and 3, is 0, or when byte 5 is set, be it to 1 or
// to 0x80. The width does not decide: 16 is skipped with height 0 and extracted with height 1.
TEST(ImageDispatch, SkipRule) {
    struct Case {
        Bytes firstBytes;  // bytes 0..3 of the header
        std::uint8_t skipFlag;
        bool skipped;
    };
    const Case cases[] = {
        {{0x10, 0x00, 0x00, 0x00}, 0, true},    {{0x10, 0x01, 0x00, 0x00}, 0, true},
        {{0x10, 0x00, 0x01, 0x00}, 0, false},   {{0x04, 0x00, 0x01, 0x00}, 1, true},
        {{0x04, 0x00, 0x01, 0x00}, 0x80, true}, {{0x04, 0x00, 0x01, 0x00}, 0, false},
    };
    for (const auto& c : cases) {
        Bytes record = wholeImage(1, 0, 4, 1).build();
        std::copy(c.firstBytes.begin(), c.firstBytes.end(), record.begin());
        record[5] = c.skipFlag;
        // Values that none of the records hold, so the checks below can tell that a skipped record
        // left the image size of the entry before it in place.
        grp::g_imageWidth = 1234;
        grp::g_imageHeight = 5678;
        std::ostringstream out, err;
        grp::Console console{out, err};
        TempDir folder;
        // Without runArchive() the output folder must be set here, before extractImage() writes
        // its file.
        grp::g_outputDir = folder.prefix();
        grp::GraphExtractor extractor(console);
        Bytes canvas(grp::kCanvasSize);
        const auto outcome = extractor.extractImage("PIC", grp::ByteView{record}, canvas);
        EXPECT_EQ(outcome == grp::RecordOutcome::Skipped, c.skipped);
        EXPECT_EQ(fs::exists(folder.path() / "PIC.BMP"), !c.skipped);
        if (c.skipped) {
            EXPECT_EQ(grp::g_imageWidth, 1234);
            EXPECT_EQ(grp::g_imageHeight, 5678);
        }
    }
}

// The skip rule has to be judged on the bytes that are there, ahead of the check for a full
// header. EMPTY has 4 bytes and height 0, FLAGGED has 6 with the flag in the last: both are passed
// over in silence. SHORT is as long as FLAGGED but has neither mark, so it is the one that earns a
// warning.
TEST(ImageDispatch, ShortPlaceholderRecordsAreSkippedNotDamaged) {
    TempDir folder;
    const auto run =
        runArchive(grptest::buildArchive({{"EMPTY", {0x10, 0x00, 0x00, 0x00}},
                                          {"FLAGGED", {0x04, 0x00, 0x04, 0x00, 0x00, 0x01}},
                                          {"SHORT", {0x04, 0x00, 0x04, 0x00, 0x00, 0x00}}}),
                   folder);
    EXPECT_EQ(run.status, RunStatus::Completed);
    EXPECT_EQ(run.err,
              "warning: SHORT: the record of 6 bytes is shorter than its 16-byte header\n");
    EXPECT_TRUE(filesIn(folder).empty());
}

TEST(ImageDispatch, CanvasLeftoversAndTheNibbleExchangeCarryAcrossImages) {
    TempDir folder;
    Image full = wholeImage(1, 0, 4, 2, 0x12);  // canvas bytes 12 13 14 15 16 17 18 19
    // Without tiles the image shows the canvas as it is. Its rows are 8 / 2 = 4 bytes long, the
    // same as those of the 8-bit images around it, so all four images look at the same 8 canvas
    // bytes. The exchange turns 0x12 into 0x21 and 0x16 into 0x61.
    Image nibbles{.width = 8, .height = 2, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    Image after{.width = 4, .height = 2, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    // A tile over part of an image: the rest shows the earlier image.
    Image partial = after;
    partial.tiles.push_back(Tile{.width = 2, .height = 1, .x = 1, .y = 1, .data = {0xAA, 0xBB}});
    const auto run = runArchive(grptest::buildArchive({{"FULL", full.build()},
                                                       {"NIBBLES", nibbles.build()},
                                                       {"AFTER", after.build()},
                                                       {"PARTIAL", partial.build()}}),
                                folder);
    ASSERT_EQ(run.status, RunStatus::Completed);
    // Rows bottom-up. The 16-colour image shows the canvas nibble-exchanged ...
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "NIBBLES.BMP")),
              (Bytes{0x61, 0x71, 0x81, 0x91, 0x21, 0x31, 0x41, 0x51}));
    // ... and the canvas keeps the exchanged bytes for the next image.
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "AFTER.BMP")),
              (Bytes{0x61, 0x71, 0x81, 0x91, 0x21, 0x31, 0x41, 0x51}));
    // The tile's row 1 is the lower row of the image and so comes first in the file: canvas bytes
    // 5 and 6 become AA BB, while 61 and 91 on either side remain from the exchange.
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "PARTIAL.BMP")),
              (Bytes{0x61, 0xAA, 0xBB, 0x91, 0x21, 0x31, 0x41, 0x51}));
}

TEST(ImageDispatch, OverlappingTilesLaterWins) {
    TempDir folder;
    Image image{.width = 4, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(Tile{.width = 3, .height = 1, .data = {1, 1, 1}});
    // This tile starts at x 2, the last pixel of the first tile, so pixel 2 is the one they
    // contest.
    image.tiles.push_back(Tile{.width = 2, .height = 1, .x = 2, .data = {2, 2}});
    (void)runArchive(grptest::buildArchive({{"P", image.build()}}), folder);
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "P.BMP")), (Bytes{1, 1, 2, 2}));
}

// --- Damaged archives -------------------------------------------------------

struct Damage {
    const char* name;
    // A function rather than the bytes, so each archive is built only when its case runs.
    std::function<Bytes()> archive;
    RunStatus status;
    // Looked for as a substring, so a case can leave out the offsets and sizes that depend on how
    // the builder lays out the archive.
    std::string message;  // expected in standard error
    // The exact contents of the folder after the run, not just files that must be among them.
    std::set<std::string> files;
};

// Two good entries around a damaged one: GOOD1, BAD, GOOD2.
Bytes around(const Bytes& bad) {
    // Both good images are covered whole by their tile, so their files do not depend on what the
    // damaged entry left in the canvas and can be compared byte for byte with those of another
    // run. GOOD1 is LZ-coded and GOOD2 stored, so both ways of reading a tile are tried around the
    // damage.
    return grptest::buildArchive({{"GOOD1", wholeImage(1, 2, 4, 2).build()},
                                  {"BAD", bad},
                                  {"GOOD2", wholeImage(2, 0, 3, 2).build()}});
}

Bytes withTile(Tile tile, std::uint8_t format = 1, std::uint8_t compression = 0,
               std::uint16_t width = 4, std::uint16_t height = 4) {
    // The defaults make a stored 8-bit image of 4x4 pixels, for which a full tile needs 16 bytes.
    // The palette follows the format, so the tile is what the entry's outcome turns on.
    Image image{.width = width,
                .height = height,
                .pixelFormat = format,
                .compression = compression,
                .palette = grptest::greyPalette(format == 0   ? 16
                                                : format == 1 ? 256
                                                              : 0)};
    image.tiles.push_back(std::move(tile));
    return image.build();
}

// BAD.BMP is still written when a tile is merely clipped or its LZ stream breaks off part-way.
// Damage found in the record's bounds or sizes drops the entry whole and leaves kGood.
const std::set<std::string> kAll{"GOOD1.BMP", "BAD.BMP", "GOOD2.BMP"};
const std::set<std::string> kGood{"GOOD1.BMP", "GOOD2.BMP"};

// The output size is stated apart from the tokens that build() writes, so a stream can promise
// more than it delivers.
template <typename Build>
Bytes lz(Build build, std::uint32_t outputSize) {
    grptest::LzStreamWriter writer;
    build(writer);
    return writer.finish(outputSize);
}

std::vector<Damage> damages() {
    // Overwrites bytes at a file offset of an otherwise sound archive. The directory size starts
    // at offset 0 and the entry count at 4, both little-endian: 01 80 00 reads as 0x8001 = 32769,
    // one more than the largest size allowed.
    auto patched = [](std::size_t at, Bytes bytes) {
        // The offset and bytes are captured by value because the function runs after damages() has
        // returned.
        return [at, bytes] {
            Bytes archive = around(wholeImage(1, 0, 4, 1).build());
            std::copy(bytes.begin(), bytes.end(),
                      archive.begin() + static_cast<std::ptrdiff_t>(at));
            return archive;
        };
    };
    // Within an entry the name offset is at 0, the record size at 4 and the record offset at 8.
    // The size bytes 01 F3 11 make 0x11F301 = 1176321, one byte more than the record buffer holds.
    const std::size_t bad = grptest::entryOffset(1);
    return {
        {"archive shorter than its header",
         [] {
             return Bytes{0x10, 0, 0};
         },
         RunStatus::Failed,
         "error: the archive is shorter than its 8-byte header",
         {}},
        {"directorySize 0",
         patched(0, {0, 0, 0}),
         RunStatus::Failed,
         "error: the directory size 0 is not within 8 to 32768 bytes",
         {}},
        {"directorySize 7", patched(0, {7, 0, 0}), RunStatus::Failed, "directory size 7", {}},
        {"directorySize 32769",
         patched(0, {0x01, 0x80, 0}),
         RunStatus::Failed,
         "directory size 32769",
         {}},
        {"directory beyond the file",
         [] {
             // The file is nothing but its 8-byte header, which claims a directory of 0x0100 = 256
             // bytes.
             Bytes a(8);
             a[0] = 0x00;
             a[1] = 0x01;
             return a;
         },
         RunStatus::Failed,
         "error: the directory of 256 bytes reaches past the end of the archive",
         {}},
        {"entry table larger than the directory",
         patched(4, {200, 0}),
         RunStatus::Failed,
         "error: the table of 200 entries does not fit into the",
         {}},
        {"nameOffset outside the directory", patched(bad, {0xFF, 0x7F}), RunStatus::Completed,
         "warning: entry 1: the name at offset 32767 does not end inside the directory", kGood},
        {"name without NUL inside the directory",
         [] {
             // BAD has to be the last entry here, so that its name ends the directory and no
             // further NUL can end it.
             Bytes a = grptest::buildArchive({{"GOOD1", wholeImage(1, 2, 4, 2).build()},
                                              {"BAD", wholeImage(1, 0, 4, 1).build()}});
             const std::size_t size = a[0] | (a[1] << 8);
             // Only the low byte of the name offset is written, which is enough while the offset
             // stays below 256. The name then starts on the directory's last two bytes.
             a[grptest::entryOffset(1)] = static_cast<std::uint8_t>(size - 2);  // "D\0" at the end
             a[size - 1] = 'X';  // the last name loses its NUL
             return a;
         },
         RunStatus::Completed,
         "warning: entry 1: the name at offset",
         {"GOOD1.BMP"}},
        {"record offset past the file", patched(bad + 8, {0xFF, 0xFF, 0xFF, 0x7F}),
         RunStatus::Completed, "warning: BAD: the record at offset 2147483647", kGood},
        {"record size larger than the record buffer", patched(bad + 4, {0x01, 0xF3, 0x11}),
         RunStatus::Completed,
         "warning: BAD: the record of 1176321 bytes is larger than the 1176320-byte record buffer",
         kGood},
        {"record reaching past the end of the file",
         [] {
             // With BAD as the last entry, dropping the final byte of the file shortens its record
             // and leaves GOOD1 whole.
             Bytes a = grptest::buildArchive({{"GOOD1", wholeImage(1, 2, 4, 2).build()},
                                              {"BAD", wholeImage(1, 0, 4, 1).build()}});
             a.pop_back();
             return a;
         },
         RunStatus::Completed,
         "warning: BAD: the record at offset",
         {"GOOD1.BMP"}},
        {"recordSize 0", patched(bad + 4, {0, 0, 0}), RunStatus::Completed,
         "warning: BAD: the record of 0 bytes is shorter than its 16-byte header", kGood},
        {"tileCount 255 in a tiny record",
         [] {
             // Byte 4 is the tile count. The record itself does not grow, so a table of 255 tiles
             // cannot fit in it.
             Bytes r = wholeImage(1, 0, 4, 1).build();
             r[4] = 255;
             return around(r);
         },
         RunStatus::Completed,
         "warning: BAD: the table of 255 tiles reaches past the end of the record", kGood},
        {"palette outside the record",
         [] {
             // From offset 100 the 256 colours would run on past the end of the record.
             Image i = wholeImage(1, 0, 4, 1);
             i.paletteOffset = 100;
             return around(i.build());
         },
         RunStatus::Completed, "warning: BAD: the palette at offset 100 reaches past the end",
         kGood},
        {"stored tile data outside the record",
         [] {
             // The tile needs 16 stored bytes and has 3. Unlike an LZ stream that stops early, a
             // stored tile that is cut short costs the entry its file.
             return around(withTile(Tile{.width = 4, .height = 4, .data = {1, 2, 3}}));
         },
         RunStatus::Completed, "warning: BAD: tile 0 data at offset", kGood},
        {"LZ tile data offset past the record",
         [] {
             return around(withTile(Tile{.width = 4, .height = 4, .dataOffset = 0xFFFFFF}, 1, 2));
         },
         RunStatus::Completed, "warning: BAD: tile 0 data at offset 16777215", kGood},
        {"image larger than the canvas (8-bit)",
         [] {
             Image i = wholeImage(1, 0, 4, 1);
             i.width = 1000;
             i.height = 1000;
             return around(i.build());
         },
         RunStatus::Completed,
         "warning: BAD: the image 1000x1000 does not fit the 462848-byte canvas", kGood},
        {"image larger than the canvas (24-bit)",
         [] {
             // 393 x 393 is 154449 pixels, which would fit at one or even two bytes each. At three
             // they take 463347 bytes, 499 more than the canvas has, so the check must count the
             // widened pixels and not the 15-bit ones in the record.
             Image i = wholeImage(2, 0, 4, 1);
             i.width = 393;
             i.height = 393;
             return around(i.build());
         },
         RunStatus::Completed, "does not fit the 462848-byte canvas", kGood},
        {"image larger than the canvas (DCT)",
         [] { return around(Image{.width = 65535, .height = 3, .compression = 1}.build()); },
         RunStatus::Completed, "the image 65535x3 does not fit", kGood},
        {"tile larger than any image",
         [] {
             // 65535 x 65535 is 4294836225, too large for a signed 32-bit integer, so the size
             // must be refused before it is used for a buffer or an offset.
             return around(withTile(Tile{.width = 65535, .height = 65535, .data = Bytes(8)}, 1, 2));
         },
         RunStatus::Completed, "warning: BAD: tile 0 65535x65535 is larger than any image", kGood},
        {"tile outside the image is clipped",
         [] {
             // Placed at (2, 3) in a 4x4 image, the tile keeps two of its 16 pixels, (2, 3) and
             // (3, 3). That is no damage, and the file is written.
             return around(
                 withTile(Tile{.width = 4, .height = 4, .x = 2, .y = 3, .data = Bytes(16, 9)}));
         },
         RunStatus::Completed, "", kAll},
        {"LZ distance before the start",
         [] {
             return around(withTile(Tile{.width = 4,
                                         .height = 4,
                                         .data = lz(
                                             [](auto& w) {
                                                 // One byte is out when the match asks to go back 5,
                                                 // so its source would lie before the tile. Decoding
                                                 // stops there and keeps the one byte.
                                                 w.literal(1);
                                                 w.longMatch(5, 4);
                                             },
                                             16)},
                                    1, 2));
         },
         RunStatus::Completed,
         "warning: BAD: tile 0: LZ decoding stopped after 1 of 16 bytes: a match would copy from "
         "before the tile's first byte",
         kAll},
        {"LZ huge outputSize",
         [] {
             return around(withTile(Tile{.width = 4,
                                         .height = 4,
                                         .data = lz(
                                             [](auto& w) {
                                                 // The match would bring the output to 201 bytes.
                                                 // That is far below the 16777215 the stream claims
                                                 // but beyond the 16 of the tile, so the claimed size
                                                 // must not serve as the bound.
                                                 w.literal(1);
                                                 w.longMatch(1, 200);
                                             },
                                             0xFFFFFF)},
                                    1, 2));
         },
         RunStatus::Completed,
         "LZ decoding stopped after 1 of 16777215 bytes: a token would write past", kAll},
        {"LZ endless length extension",
         [] {
             return around(withTile(Tile{.width = 4,
                                         .height = 4,
                                         .data = lz(
                                             [](auto& w) {
                                                 w.literal(1);
                                                 w.bits(1, 1);
                                                 w.bits(0, 1);
                                                 w.byte(0xFF);
                                                 w.bits(3, 2);
                                                 // The match is spelled out in raw bits so that its
                                                 // length can be extended without end: forty 1 bits,
                                                 // where the decoder gives up at 32.
                                                 for (int i = 0; i < 40; ++i) w.bits(1, 1);
                                             },
                                             16)},
                                    1, 2));
         },
         RunStatus::Completed, "a length extension has 32 or more 1 bits", kAll},
        {"LZ stream that stops early",
         [] {
             // The stream holds a single literal but promises 16 bytes, so the decoder reaches the
             // end of the record first. What it has by then still goes into BAD.BMP.
             return around(withTile(
                 Tile{.width = 4, .height = 4, .data = lz([](auto& w) { w.literal(1); }, 16)}, 1,
                 2));
         },
         RunStatus::Completed,
         "stopped after 4 of 16 bytes: the stream runs past the end of the record", kAll},
    };
}

// Each case runs in a folder of its own and is held to its row of the table. The good files must
// also equal those of a reference run whose middle entry is sound, which shows that the damage did
// not spill over into its neighbours.
TEST(DamagedArchive, EachBoundHoldsAndTheOtherEntriesAreExtracted) {
    TempDir reference;
    // An assertion that ends the test, since without the reference files the comparisons below
    // would mean nothing.
    ASSERT_EQ(runArchive(around(wholeImage(1, 0, 4, 1).build()), reference).status,
              RunStatus::Completed);
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        TempDir folder;
        const auto run = runArchive(damage.archive(), folder);
        EXPECT_EQ(run.status, damage.status);
        EXPECT_NE(run.err.find(damage.message), std::string::npos) << run.err;
        EXPECT_EQ(filesIn(folder), damage.files);
        if (damage.status == RunStatus::Failed) {
            EXPECT_EQ(run.out.find("completed!"), std::string::npos);
            // A failed run gives exactly one line of error, with no warnings before it; a run that
            // completes may have one line at most, as each archive has a single fault.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_NE(run.out.find("completed!\n"), std::string::npos);
            for (const auto& line : {std::string("GOOD1.BMP"), std::string("GOOD2.BMP")}) {
                // Some archives have no GOOD2 entry, so only the files the case expects are
                // compared.
                if (!damage.files.contains(line)) continue;
                EXPECT_EQ(grptest::readFile(folder.path() / line),
                          grptest::readFile(reference.path() / line))
                    << line;
            }
        }
        // Warnings stand on lines of their own, one per problem.
        if (!run.err.empty()) EXPECT_EQ(run.err.back(), '\n');
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// Unlike a damaged record, a file that cannot be created stops the walk. Nothing makes the folder
// missing/, so the first entry already fails: the countdown stands at 2, and neither a further
// number nor the closing line follows.
TEST(DamagedArchive, AFileThatCannotBeCreatedEndsTheRun) {
    TempDir folder;
    const std::string missing = folder.prefix() + "missing/";
    const auto run = runArchive(around(wholeImage(2, 0, 4, 1).build()), folder, missing);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_EQ(run.out, "   2\rfile create errror.[" + missing + "GOOD1.BMP]\n");
}

}  // namespace
