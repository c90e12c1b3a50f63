/*
 * Feeds small archives built in memory to the extractor and checks the run status, the console
 * text and the BMP files left in a temporary folder. Many tests go through runArchive; others call
 * extractImage, checkRecord, leaveCanvasAsWritten or writeBmp directly to reach results that a
 * file cannot show. The direct calls that write files first set the output folder, a global that
 * must point at the live TempDir. Image size globals and one canvas are state that outlives a
 * single image, so several tests depend on the order of the entries in their archive.
 */
#include "extract/graph_extractor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "common/globals.h"
#include "common/limits.h"
#include "extract/record_check.h"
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

// Returns bare file names in a set, because directory_iterator gives entries in no specified
// order. An empty folder yields an empty set, which tests use to show that nothing was written.
std::set<std::string> filesIn(const TempDir& folder) {
    std::set<std::string> names;
    for (const auto& item : fs::directory_iterator(folder.path())) {
        names.insert(item.path().filename().string());
    }
    return names;
}

// Finds the pixel rows through the offset field of the BMP header, so the result does not depend
// on palette size. Only the low two of its four little-endian bytes are read, which is enough
// below 65536: bytes 0x36 0x04 give 0x36 + 0x400 = 1078. The input must hold at least 12 bytes and
// reach that offset.
Bytes pixelsOf(const Bytes& bmp) {
    const std::size_t offBits = bmp[10] | (bmp[11] << 8);
    return Bytes(bmp.begin() + static_cast<std::ptrdiff_t>(offBits), bmp.end());
}

using grptest::counting;
using grptest::wholeImage;

// The number printed is how many entries remain after the current one, right-aligned in four
// columns and ended by a carriage return, so three entries give 2, 1, 0. An archive without
// entries prints no number, only the closing line.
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

// Six entries give five files: the name is cut at its first dot, so ABC.GRP and ABC.OLD both
// become ABC.BMP, and .HIDDEN keeps an empty stem. The slash in a/b turns into an underscore, so
// the name cannot lead into a subfolder.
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
    // Four pixels of one byte fill a BMP row exactly, so no padding follows the tile's bytes.
    // ABC.BMP holds the second image because its later entry overwrote the file, while SHARED
    // still shows 0x10 onwards: it reuses the first entry's record, not the file written from it.
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "ABC.BMP")),
              (Bytes{0x20, 0x21, 0x22, 0x23}));
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "SHARED.BMP")),
              (Bytes{0x10, 0x11, 0x12, 0x13}));
}

// Compression 1 gives a 24-bit file whatever the pixel format says. With the other compression
// values listed, 7 and 255 included, the format alone decides: 0, 1 and 2 give 4, 8 and 24 bits,
// and 3 writes nothing, yet the run completes without a warning.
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
        // The compression 1 image has a size but no tiles. For format 3 the helper is asked for a
        // format 1 image, and the real format is put in afterwards, so that the record differs
        // from a usable one in that field only.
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
        // Offset 28 is the low byte of the BMP bit count, a two-byte field; the largest value
        // expected here, 24, fits in it.
        EXPECT_EQ(bmp[28], c.bitCount);
    }
}

TEST(ImageDispatch, StoredAndLzTilesGiveTheSameFile) {
    // A width of 6 needs row padding in each of the three formats: 3, 6 and 18 bytes of pixels
    // become 8-bit multiples of four, namely 4, 8 and 20. Both runs write P.BMP, hence the two
    // folders.
    for (const std::uint8_t format : {0, 1, 2}) {
        TempDir stored, lz;
        (void)runArchive(grptest::buildArchive({{"P", wholeImage(format, 0, 6, 3).build()}}),
                         stored);
        (void)runArchive(grptest::buildArchive({{"P", wholeImage(format, 2, 6, 3).build()}}), lz);
        EXPECT_EQ(grptest::readFile(stored.path() / "P.BMP"),
                  grptest::readFile(lz.path() / "P.BMP"))
            << "format " << int(format);
    }
}

// Among the cases that start with 0x10, those with bytes 2 and 3 both zero are skipped, whatever
// byte 1 holds, and the one with byte 2 set to 1 is extracted. Otherwise a non-zero byte 5 skips
// the record; 0x80 counts as much as 1.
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
        // Neither number is the size of an image in the table, so a skipped record that touched
        // the globals would show up in the checks below.
        grp::g_imageWidth = 1234;
        grp::g_imageHeight = 5678;
        std::ostringstream out, err;
        grp::Console console{out, err};
        TempDir folder;
        // extractImage is called here without runArchive, so the output folder has to be set by
        // hand, and again for each case because each has its own TempDir.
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

// The skip rule comes before the length check. EMPTY has 4 bytes and FLAGGED has 6, both less than
// a header, yet neither is reported. SHORT differs from FLAGGED only in its last byte, the skip
// flag, and so reaches the length check and earns the warning, which does not fail the run.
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
    // Without tiles this image places nothing, so its file shows what FULL left: 8 pixels at 4
    // bits are 4 bytes a row, and two rows cover the 8 bytes FULL wrote. Each byte has its halves
    // exchanged, 0x12 becoming 0x21.
    Image nibbles{.width = 8, .height = 2, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    Image after{.width = 4, .height = 2, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    // A tile over part of an image: the rest shows the earlier image.
    Image partial = after;
    // At x 1, y 1 in an image 4 bytes wide, the tile lands on canvas bytes 1 * 4 + 1 = 5 and 6.
    // That is the lower row, which a BMP stores first, so the two bytes appear at positions 1 and
    // 2 of the file's pixels.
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
    // Only 0x71 and 0x81 are replaced. The other six bytes still come from FULL by way of the
    // exchange in NIBBLES, which shows that the canvas is not cleared between entries.
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "PARTIAL.BMP")),
              (Bytes{0x61, 0xAA, 0xBB, 0x91, 0x21, 0x31, 0x41, 0x51}));
}

TEST(ImageDispatch, BytesAnLzStreamDoesNotWriteAreZeroWhateverTheTileBeforeLeft) {
    // Each image's first tile is fully written; the tile after it decodes
    // only `written` bytes (an outputSize that is too small, or a stream that
    // stops), and the rest of it must show 0, not the earlier tile's bytes.
    struct Case {
        const char* name;
        std::uint8_t format;
        // For 6x3 pixels this is 18 / 2 = 9 bytes at 4 bits, 18 at one byte and 36 at two bytes.
        std::size_t tileBytes;  // what the placement reads of a 6x3 tile
        bool damaged;
    };
    const Case cases[] = {
        {"16 colours, short outputSize", 0, 9, false},
        {"256 colours, short outputSize", 1, 18, false},
        {"15-bit, short outputSize", 2, 36, false},
        {"256 colours, stream stops at a match", 1, 18, true},
        {"15-bit, stream stops at a match", 2, 36, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Five literals are fewer than the smallest tile needs, 9 bytes, so each case leaves a
        // tail that the stream never writes.
        const Bytes head = counting(5, 0x40);
        grptest::LzStreamWriter writer;
        for (const auto b : head) writer.literal(b);
        if (c.damaged) writer.shortMatch(200, 2);  // from before the tile's first byte
        // A short outputSize of 5 lets the stream end normally after the literals. In the damaged
        // cases the full tile size is declared, but the match reaches back 200 bytes when only
        // five exist, so decoding stops there; the run must still complete.
        Image partly = wholeImage(c.format, 2, 6, 3);
        partly.tiles[0].data =
            writer.finish(static_cast<std::uint32_t>(c.damaged ? c.tileBytes : head.size()));
        // The reference is a stored tile with the same five bytes and zeros up to the tile's size,
        // 9 - 5 = 4 of them for 16 colours. Extracting it in a run of its own keeps earlier tiles
        // out of the comparison.
        Bytes expected = head;
        expected.resize(c.tileBytes, 0);
        Image stored = wholeImage(c.format, 0, 6, 3);
        stored.tiles[0].data = expected;

        TempDir folder, alone;
        // FIRST must precede PARTLY in the same archive, since leftovers can only come from a tile
        // decoded earlier in the run. Its bytes start at 0xA1, so a leftover would not pass for
        // the expected zero.
        const Image first = wholeImage(c.format, 2, 6, 3, 0xA1);
        ASSERT_EQ(runArchive(
                      grptest::buildArchive({{"FIRST", first.build()}, {"PARTLY", partly.build()}}),
                      folder)
                      .status,
                  RunStatus::Completed);
        ASSERT_EQ(runArchive(grptest::buildArchive({{"PARTLY", stored.build()}}), alone).status,
                  RunStatus::Completed);
        EXPECT_EQ(grptest::readFile(folder.path() / "PARTLY.BMP"),
                  grptest::readFile(alone.path() / "PARTLY.BMP"));
    }
}

// The first tile covers columns 0 to 2 and the second columns 2 and 3. Column 2 belongs to both
// and takes the value of the tile listed later.
TEST(ImageDispatch, OverlappingTilesLaterWins) {
    TempDir folder;
    Image image{.width = 4, .height = 1, .pixelFormat = 1, .palette = grptest::greyPalette(256)};
    image.tiles.push_back(Tile{.width = 3, .height = 1, .data = {1, 1, 1}});
    image.tiles.push_back(Tile{.width = 2, .height = 1, .x = 2, .data = {2, 2}});
    (void)runArchive(grptest::buildArchive({{"P", image.build()}}), folder);
    EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "P.BMP")), (Bytes{1, 1, 2, 2}));
}

// The checked record's views are the record's own bytes: the palette where
// paletteOffset puts it, each tile's data from its dataOffset to the
// record's end (two tiles may share it).
TEST(CheckedRecord, ViewsLieInsideTheRecordWhereItsFieldsPutThem) {
    // The first tile needs 4 * 2 / 2 = 4 bytes of data. The second brings none and gives an
    // explicit dataOffset instead, so its view starts among bytes that the record already holds.
    Image image{.width = 4, .height = 2, .pixelFormat = 0, .palette = grptest::greyPalette(16)};
    image.tiles.push_back(Tile{.width = 4, .height = 2, .data = counting(4)});
    image.tiles.push_back(Tile{.width = 2, .height = 1, .x = 2, .dataOffset = 16});
    const Bytes bytes = image.build();
    const grp::ByteView record{bytes};
    const auto check = grp::checkRecord(record);
    // value() returns a pointer that is null for a damaged record. The views behind it point into
    // bytes, so that buffer and check both have to stay alive while checked is used.
    const grp::CheckedRecord* checked = check.value();
    ASSERT_NE(checked, nullptr);
    EXPECT_EQ(checked->layout(), grp::CanvasLayout::Nibbles4);
    EXPECT_EQ(checked->header().width, 4);
    EXPECT_EQ(Bytes(checked->palette().bytes().begin(), checked->palette().bytes().end()),
              image.palette);
    ASSERT_EQ(checked->tiles().size(), 2u);
    for (const grp::CheckedTile& tile : checked->tiles()) {
        // Comparing addresses, not contents, proves that the tile data is a view and not a copy.
        // Offsets count from the start of the record, and the view's length is not cut to what the
        // tile needs.
        EXPECT_EQ(tile.data.data(), bytes.data() + tile.entry.dataOffset);
        EXPECT_EQ(tile.data.size(), bytes.size() - tile.entry.dataOffset);
    }
    EXPECT_EQ(checked->tiles()[1].entry.x, 2);

    // Pixel formats that place nothing have no layout and no palette.
    Image none = image;
    none.pixelFormat = 3;
    const Bytes noneBytes = none.build();
    const auto unplaced = grp::checkRecord(grp::ByteView{noneBytes});
    ASSERT_NE(unplaced.value(), nullptr);
    EXPECT_EQ(unplaced.value()->layout(), std::nullopt);
    EXPECT_TRUE(unplaced.value()->palette().empty());

    // Damage carries its numbers; the first bound that fails is the one told.
    Bytes cut = bytes;
    // Byte 4 is the tile count. Raising it without adding bytes makes the table run past the end
    // of the record, and that is reported before the palette is considered.
    cut[4] = 255;  // a table of 255 tiles, and a palette that is then inside it
    const auto damaged = grp::checkRecord(grp::ByteView{cut});
    EXPECT_EQ(damaged.value(), nullptr);
    EXPECT_EQ(
        damaged.damage(),
        (grp::Damage{.kind = grp::DamageKind::TileTablePastEnd, .size = cut.size(), .count = 255}));
}

// What every writer leaves in the canvas, and the BMP writer's file with it.
TEST(ImageWriter, SixteenColoursLeaveTheImageNibbleExchangedInTheCanvas) {
    struct Case {
        const char* name;
        grp::CanvasLayout layout;
        int colours;
        std::uint32_t width, height;
        Bytes canvasAfter;  // its first four bytes
        Bytes fileRows;     // the BMP file's pixel rows
    };
    // File rows run from the bottom up and are padded with zeros to four bytes. For 2x2 at 16
    // colours a row is (2 + 1) / 2 = 1 byte, so canvas bytes 0x21 and 0x43 are the top and bottom
    // rows, and the file starts with 0x43, 0, 0, 0.
    const Case cases[] = {
        // Rows of (3 + 1) / 2 bytes: two bytes a row, the third left alone.
        {"16 colours 3x1",
         grp::CanvasLayout::Nibbles4,
         16,
         3,
         1,
         {0x21, 0x43, 0x56, 0x78},
         {0x21, 0x43, 0, 0}},
        {"16 colours 2x2",
         grp::CanvasLayout::Nibbles4,
         16,
         2,
         2,
         {0x21, 0x43, 0x56, 0x78},
         {0x43, 0, 0, 0, 0x21, 0, 0, 0}},
        {"16 colours of no rows",
         grp::CanvasLayout::Nibbles4,
         16,
         4,
         0,
         {0x12, 0x34, 0x56, 0x78},
         {}},
        {"256 colours",
         grp::CanvasLayout::Bytes8,
         256,
         2,
         1,
         {0x12, 0x34, 0x56, 0x78},
         {0x12, 0x34, 0, 0}},
        {"24-bit",
         grp::CanvasLayout::Rgb24,
         0,
         1,
         1,
         {0x12, 0x34, 0x56, 0x78},
         {0x12, 0x34, 0x56, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "PIC";
        const Bytes palette = c.colours == 0 ? Bytes{} : grptest::greyPalette(c.colours);
        // The filler 0xEE marks everything beyond the four start bytes, so an exchange that ran
        // too far would turn up in canvas[4]... 0xEE has equal halves, so only a different kind of
        // write would show there.
        Bytes canvas(grp::kCanvasSize, 0xEE);
        const Bytes start{0x12, 0x34, 0x56, 0x78};
        std::copy(start.begin(), start.end(), canvas.begin());
        // The image refers to the canvas instead of holding a copy, so the calls below change the
        // local buffer even though image is const.
        const grp::FinishedImage image{
            name, c.width, c.height, c.layout, c.colours, canvas, grp::ByteView{palette}};

        // The exchange undoes itself when applied twice, 0x12 to 0x21 and back to 0x12. That is
        // why the start bytes are copied in again before writeBmp, which performs its own
        // exchange.
        grp::leaveCanvasAsWritten(image);
        EXPECT_EQ(Bytes(canvas.begin(), canvas.begin() + 4), c.canvasAfter);
        EXPECT_EQ(canvas[4], 0xEE);

        // The BMP writer does the same, and writes the rows so left.
        std::copy(start.begin(), start.end(), canvas.begin());
        TempDir folder;
        grp::g_outputDir = folder.prefix();
        grp::g_imageWidth = static_cast<std::int32_t>(c.width);
        grp::g_imageHeight = static_cast<std::int32_t>(c.height);
        std::ostringstream out, err;
        grp::Console console{out, err};
        // A failed write stops the test here and prints the console's error text, since there
        // would be no file to read back.
        ASSERT_EQ(grp::writeBmp(image, console), grp::WriteStatus::Written) << err.str();
        EXPECT_EQ(Bytes(canvas.begin(), canvas.begin() + 4), c.canvasAfter);
        EXPECT_EQ(pixelsOf(grptest::readFile(folder.path() / "PIC.BMP")), c.fileRows);
    }
}

// --- Damaged archives -------------------------------------------------------
// Malformed inputs have a table of their own (malformed_test.cpp).

// Two good entries around a damaged one: GOOD1, BAD, GOOD2.
Bytes around(const Bytes& bad) {
    // The neighbours differ in pixel format and compression, and the bad record sits in the
    // middle, so a run can be checked both before and after it.
    return grptest::buildArchive({{"GOOD1", wholeImage(1, 2, 4, 2).build()},
                                  {"BAD", bad},
                                  {"GOOD2", wholeImage(2, 0, 3, 2).build()}});
}

// The record in the middle is a valid image here; the failure comes from an output folder that was
// never created. The run stops at the first entry, so the count stays at 2, with neither a further
// number nor the completion line, and the message goes to the normal output.
TEST(DamagedArchive, AFileThatCannotBeCreatedEndsTheRun) {
    TempDir folder;
    // The file name is appended straight to the output prefix, so the prefix has to end with a
    // slash.
    const std::string missing = folder.prefix() + "missing/";
    const auto run = runArchive(around(wholeImage(2, 0, 4, 1).build()), folder, missing);
    EXPECT_EQ(run.status, RunStatus::Failed);
    EXPECT_EQ(run.out, "   2\rfile create errror.[" + missing + "GOOD1.BMP]\n");
}

}  // namespace
