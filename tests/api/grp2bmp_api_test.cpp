// libgrp2bmp through its C interface, against grp2bmp's own walk over the
// same archives: the files it writes, the warnings it prints, the canvas it
// carries from picture to picture.
#include "grp2bmp/grp2bmp.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bmp/finished_image.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"
#include "support/archive_builder.h"
#include "support/run_archive.h"

namespace {

using grptest::Bytes;
using grptest::Image;
using grptest::wholeImage;

// The unique_ptr calls this only for a pointer that is not null, so an open that failed leaves
// nothing to close.
struct CloseArchive {
    void operator()(grp2bmp_archive* a) const { grp2bmp_close(a); }
};
using Archive = std::unique_ptr<grp2bmp_archive, CloseArchive>;

// EXPECT and not ASSERT, since an ASSERT can only stand in a function that returns void. After a
// failed open the caller therefore goes on with whatever pointer the library left, null at the
// start.
Archive openBytes(const Bytes& bytes) {
    grp2bmp_archive* archive = nullptr;
    EXPECT_EQ(grp2bmp_open_memory(bytes.data(), bytes.size(), &archive), GRP2BMP_OK)
        << grp2bmp_last_error();
    return Archive(archive);
}

// A path as the library takes it: UTF-8 on every system.
std::string utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

// Takes over a buffer the library allocated: the bytes are copied first and the buffer is then
// released, so one pointer may be passed here only once. Null with size 0 gives an empty vector.
Bytes bytesOf(uint8_t* data, size_t size) {
    Bytes bytes(data, data + size);
    grp2bmp_bytes_free(data);
    return bytes;
}

// Both results start as none, so a call that fails without setting them is reported and gives
// empty bytes instead of reading a stray pointer.
Bytes bmpOf(const grp2bmp_image* image) {
    uint8_t* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(grp2bmp_image_bmp(image, &data, &size), GRP2BMP_OK);
    return bytesOf(data, size);
}

// What a walk of the library told: the BMP file of each picture by the
// file's name, and everything it warned.
struct LibraryRun {
    // Keyed by name, as the program's output folder is, so two pictures of one name would leave
    // only the later one here.
    std::map<std::string, Bytes> files;
    // One outcome for each entry told, in the order of the walk; walkAll checks that this order is
    // the directory's.
    std::vector<grp2bmp_outcome> outcomes;
    // The warnings of the entries joined without anything between them, so that the whole can be
    // compared with what the program wrote to its error stream, order included.
    std::string warnings;
};

// Runs one walk from start to end and copies what it tells. It expects an image for every entry
// whose outcome is a picture, so it suits only walks in which no entry was left out of the images.
LibraryRun walkAll(grp2bmp_archive* archive, unsigned threads) {
    // The thread count belongs to the archive, not to the walk, and is set before the walk starts.
    EXPECT_EQ(grp2bmp_set_threads(archive, threads), GRP2BMP_OK);
    LibraryRun run;
    grp2bmp_walk* walk = nullptr;
    EXPECT_EQ(grp2bmp_walk_start(archive, &walk), GRP2BMP_OK);
    grp2bmp_decoded decoded{};
    grp2bmp_status status;
    // The status is kept outside the loop because any value but OK ends it; the check after the
    // loop tells a proper end from an error.
    while ((status = grp2bmp_walk_next(walk, &decoded)) == GRP2BMP_OK) {
        // The number of outcomes so far is the index due next: entries must come in directory
        // order even when several threads decode them.
        EXPECT_EQ(decoded.index, run.outcomes.size());
        run.outcomes.push_back(decoded.outcome);
        run.warnings += decoded.warnings;
        const bool picture = decoded.outcome == GRP2BMP_OUTCOME_PICTURE ||
                             decoded.outcome == GRP2BMP_OUTCOME_PICTURE_DAMAGED;
        EXPECT_EQ(decoded.image != nullptr, picture);
        // The image's name has no extension (WIDE for the entry WIDE.BMP), so .BMP is added to
        // match the names of the files the program writes.
        if (decoded.image) {
            run.files[std::string(grp2bmp_image_name(decoded.image)) + ".BMP"] =
                bmpOf(decoded.image);
        }
        // Releases what the entry held, which is why the warnings, the name and the BMP bytes are
        // copied above.
        grp2bmp_decoded_clear(&decoded);
    }
    EXPECT_EQ(status, GRP2BMP_END);
    // The end is lasting: a further call gives END again and no error.
    EXPECT_EQ(grp2bmp_walk_next(walk, &decoded), GRP2BMP_END);
    grp2bmp_walk_free(walk);
    return run;
}

// A 16-colour picture of odd width over an 8-bit one, a 15-bit one, a
// damaged LZ stream, a skipped record, one that is refused and one of a
// pixel format that makes no picture: the canvas carries from each to the
// next.
Bytes mixedArchive() {
    // The order of these entries matters to the tests, which refer to them by index 0 to 7. A new
    // one in between changes the canvas that later pictures start from as well as the expected
    // outcomes.
    Image wide = wholeImage(1, 0, 8, 4, 0x30);
    Image small = wholeImage(0, 2, 3, 2, 0x51);  // 16 colours, odd width: leftovers
    small.width = 5;                             // the tile covers part of it
    Image colour = wholeImage(2, 2, 4, 3, 0x07);
    Image cut = wholeImage(1, 2, 6, 2, 0x44);
    // The missing four bytes still leave a picture: CUT is expected as PICTURE_DAMAGED, with a
    // file and a warning, unlike REFUSED, which has a warning but no file.
    cut.tiles[0].data.resize(cut.tiles[0].data.size() - 4);  // the stream stops short
    Bytes skipped = wholeImage(1, 0, 4, 1).build();
    // Set in the finished record, not in the Image it is built from; this one byte is what turns
    // an otherwise whole picture into a skipped entry.
    skipped[5] = 1;
    Image refused = wholeImage(1, 0, 4, 1);
    refused.tileCount = 9;  // the tile table runs past the record
    Image unknown = wholeImage(1, 0, 4, 1);
    unknown.pixelFormat = 3;
    // AGAIN brings no bytes of its own, yet the tests expect a picture from it. Standing last, it
    // shows whether the canvas was carried past the entries that made no picture.
    return grptest::buildArchive({{"WIDE.BMP", wide.build()},
                                  {"SMALL", small.build()},
                                  {"COLOUR", colour.build()},
                                  {"CUT", cut.build()},
                                  {"SKIP", skipped},
                                  {"REFUSED", refused.build()},
                                  {"UNKNOWN", unknown.build()},
                                  {"AGAIN", {}, 1}});
}

TEST(LibraryWalk, GivesTheFilesAndWarningsOfGrp2bmpAtEveryThreadCount) {
    const Bytes archive = mixedArchive();
    // The reference is the program itself, run with one thread; every run of the library below is
    // held against this one result.
    const grptest::FolderRun expected = grptest::runIntoFreshFolder(archive, 1);
    // Eight entries less SKIP, REFUSED and UNKNOWN leave five files. Without this check, two walks
    // that both wrote nothing would agree and pass.
    ASSERT_EQ(expected.files.size(), 5u);
    const Archive opened = openBytes(archive);
    // The same open archive serves all three walks, so the test also shows that the thread count
    // can be changed between walks and that a finished walk leaves nothing behind for the next. 0
    // is an accepted count too.
    for (const unsigned threads : {1u, 3u, 0u}) {
        SCOPED_TRACE(threads);
        const LibraryRun run = walkAll(opened.get(), threads);
        EXPECT_EQ(run.files, expected.files);
        EXPECT_EQ(run.warnings, expected.err);
        // One outcome for each of the eight entries, in the order mixedArchive lists them; the
        // last is AGAIN.
        EXPECT_EQ(run.outcomes, (std::vector<grp2bmp_outcome>{
                                    GRP2BMP_OUTCOME_PICTURE, GRP2BMP_OUTCOME_PICTURE,
                                    GRP2BMP_OUTCOME_PICTURE, GRP2BMP_OUTCOME_PICTURE_DAMAGED,
                                    GRP2BMP_OUTCOME_SKIPPED, GRP2BMP_OUTCOME_REFUSED,
                                    GRP2BMP_OUTCOME_NO_PICTURE, GRP2BMP_OUTCOME_PICTURE}));
    }
}

// The canvas makes a picture depend on the entries before it, so a single entry can match the
// program's file only if the earlier ones were worked through first. Entry 3, for example, is
// asked for without entry 2 having been asked for.
TEST(LibraryWalk, OneEntryIsDecodedAfterThoseBeforeIt) {
    const Bytes archive = mixedArchive();
    const grptest::FolderRun expected = grptest::runIntoFreshFolder(archive, 1);
    const Archive opened = openBytes(archive);
    struct Case {
        uint32_t index;
        grp2bmp_outcome outcome;
        const char* file;  // the picture's file, or none
        bool warned;
    };
    const Case cases[] = {
        {0, GRP2BMP_OUTCOME_PICTURE, "WIDE.BMP", false},
        {1, GRP2BMP_OUTCOME_PICTURE, "SMALL.BMP", false},
        {3, GRP2BMP_OUTCOME_PICTURE_DAMAGED, "CUT.BMP", true},
        {4, GRP2BMP_OUTCOME_SKIPPED, nullptr, false},
        {5, GRP2BMP_OUTCOME_REFUSED, nullptr, true},
        {7, GRP2BMP_OUTCOME_PICTURE, "AGAIN.BMP", false},
    };
    // The second round goes from entry 7 back to entry 0, which must come out as before: no canvas
    // may stay behind from an earlier call.
    for (const unsigned threads : {1u, 2u}) {
        ASSERT_EQ(grp2bmp_set_threads(opened.get(), threads), GRP2BMP_OK);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.index);
            grp2bmp_decoded decoded{};
            ASSERT_EQ(grp2bmp_decode_entry(opened.get(), c.index, &decoded), GRP2BMP_OK);
            EXPECT_EQ(decoded.index, c.index);
            EXPECT_EQ(decoded.outcome, c.outcome);
            // Only the entry's own warnings are told. Entry 4 comes after the damaged entry 3,
            // which is worked through on the way, and still has to be silent.
            EXPECT_EQ(std::string(decoded.warnings).empty(), !c.warned);
            // ASSERT, because bmpOf below needs the image.
            ASSERT_EQ(decoded.image != nullptr, c.file != nullptr);
            if (c.file) {
                EXPECT_EQ(bmpOf(decoded.image), expected.files.at(c.file));
            }
            // Clearing also sets the image to null, so a cleared result does not keep a pointer to
            // freed memory.
            grp2bmp_decoded_clear(&decoded);
            EXPECT_EQ(decoded.image, nullptr);
        }
    }
    grp2bmp_decoded decoded{};
    // The indices run from 0 to 7, so 8 is the first one without an entry.
    EXPECT_EQ(grp2bmp_decode_entry(opened.get(), 8, &decoded), GRP2BMP_ERROR_NO_ENTRY);
}

TEST(LibraryWalk, AWalkEndedEarlyStopsAndAnotherStartsAfresh) {
    const Bytes archive = mixedArchive();
    const Archive opened = openBytes(archive);
    for (const unsigned threads : {1u, 4u}) {
        ASSERT_EQ(grp2bmp_set_threads(opened.get(), threads), GRP2BMP_OK);
        grp2bmp_walk* first = nullptr;
        grp2bmp_walk* second = nullptr;
        ASSERT_EQ(grp2bmp_walk_start(opened.get(), &first), GRP2BMP_OK);
        // Two walks of one archive are open together, and each must keep its own place and its own
        // canvas.
        ASSERT_EQ(grp2bmp_walk_start(opened.get(), &second), GRP2BMP_OK);
        grp2bmp_decoded a{}, b{};
        ASSERT_EQ(grp2bmp_walk_next(first, &a), GRP2BMP_OK);
        grp2bmp_walk_free(first);  // with entries still under way
        ASSERT_EQ(grp2bmp_walk_next(second, &b), GRP2BMP_OK);
        // Both are the first entry of their walk. The image of the first walk is read after that
        // walk was freed, so an image has to outlive the walk that gave it.
        EXPECT_EQ(bmpOf(a.image), bmpOf(b.image));
        grp2bmp_decoded_clear(&a);
        grp2bmp_decoded_clear(&b);
        grp2bmp_walk_free(second);
    }
    // The walks of one archive on threads of their own at once.
    std::vector<LibraryRun> runs(3);
    std::vector<std::thread> threads;
    for (LibraryRun& run : runs) {
        // `run` refers to an element of `runs`, so every thread has a result of its own and they
        // share only the archive. All of them set the same thread count.
        threads.emplace_back([&] { run = walkAll(opened.get(), 1); });
    }
    // The results may be read, and the archive closed, only after all the walks have ended.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(runs[0].files, runs[1].files);
    EXPECT_EQ(runs[0].files, runs[2].files);
}

// A walk can be told which entries are wanted as images. The others must still act on the canvas
// and give their outcome and warnings, or the chosen pictures would come out differently from the
// program's files.
TEST(LibraryWalk, ChosenEntriesAreImagesAndTheOthersArePlacedAndTold) {
    const Bytes archive = mixedArchive();
    const grptest::FolderRun expected = grptest::runIntoFreshFolder(archive, 1);
    const Archive opened = openBytes(archive);
    const LibraryRun every = walkAll(opened.get(), 1);
    // The sum over the directory's entries, found without a walk, to compare with the total that
    // the walk's progress reports.
    uint64_t recordBytes = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        grp2bmp_entry_info info{};
        ASSERT_EQ(grp2bmp_entry(opened.get(), i, &info), GRP2BMP_OK);
        recordBytes += info.record_size;
    }
    // SMALL shows what WIDE left; AGAIN what COLOUR and CUT left.
    const std::vector<uint8_t> images = {0, 1, 0, 0, 0, 0, 0, 1};
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(grp2bmp_set_threads(opened.get(), threads), GRP2BMP_OK);
        // The first member is the number of entries to walk, the second one byte for each of them:
        // not 0 asks for the image.
        const grp2bmp_walk_options options{8, images.data()};
        grp2bmp_walk* walk = nullptr;
        ASSERT_EQ(grp2bmp_walk_start_with(opened.get(), &options, &walk), GRP2BMP_OK);
        grp2bmp_progress progress{};
        // Asked before the first entry is taken: the totals are known from the start, while
        // nothing counts as told yet.
        ASSERT_EQ(grp2bmp_walk_progress(walk, &progress), GRP2BMP_OK);
        EXPECT_EQ(progress.entries, 8u);
        EXPECT_EQ(progress.bytes, recordBytes);
        EXPECT_EQ(progress.entries_told, 0u);
        LibraryRun run;
        grp2bmp_decoded decoded{};
        uint64_t bytesTold = 0;
        while (grp2bmp_walk_next(walk, &decoded) == GRP2BMP_OK) {
            grp2bmp_entry_info info{};
            ASSERT_EQ(grp2bmp_entry(opened.get(), decoded.index, &info), GRP2BMP_OK);
            bytesTold += info.record_size;
            ASSERT_EQ(grp2bmp_walk_progress(walk, &progress), GRP2BMP_OK);
            // Indices start at 0 and entries come in order, so after entry 3 four have been told.
            // Work done ahead by other threads must not show in this number.
            EXPECT_EQ(progress.entries_told, decoded.index + 1);
            EXPECT_EQ(progress.bytes_told, bytesTold);
            run.outcomes.push_back(decoded.outcome);
            run.warnings += decoded.warnings;
            // Here the image follows the choice alone: entry 0 has the outcome PICTURE and no
            // image.
            EXPECT_EQ(decoded.image != nullptr, images[decoded.index] != 0);
            if (decoded.image) {
                run.files[std::string(grp2bmp_image_name(decoded.image)) + ".BMP"] =
                    bmpOf(decoded.image);
            }
            grp2bmp_decoded_clear(&decoded);
        }
        grp2bmp_walk_free(walk);
        EXPECT_EQ(run.outcomes, every.outcomes);
        // The program's complete warnings, although CUT and REFUSED, which cause some of them,
        // were not chosen.
        EXPECT_EQ(run.warnings, expected.err);
        EXPECT_EQ(run.files,
                  (std::map<std::string, Bytes>{{"SMALL.BMP", expected.files.at("SMALL.BMP")},
                                                {"AGAIN.BMP", expected.files.at("AGAIN.BMP")}}));
    }
    // The first entries alone; never more than the directory holds.
    const grp2bmp_walk_options two{2, nullptr};
    grp2bmp_walk* walk = nullptr;
    ASSERT_EQ(grp2bmp_walk_start_with(opened.get(), &two, &walk), GRP2BMP_OK);
    grp2bmp_decoded decoded{};
    uint32_t told = 0;
    while (grp2bmp_walk_next(walk, &decoded) == GRP2BMP_OK) {
        ++told;
        grp2bmp_decoded_clear(&decoded);
    }
    grp2bmp_walk_free(walk);
    EXPECT_EQ(told, 2u);
    const grp2bmp_walk_options tooMany{9, nullptr};
    EXPECT_EQ(grp2bmp_walk_start_with(opened.get(), &tooMany, &walk), GRP2BMP_ERROR_ARGUMENT);
    // The variable still held the walk freed above; the refused call has to set it to null, so
    // that no caller frees that walk twice.
    EXPECT_EQ(walk, nullptr);
}

// Rebuilds, from the library's BMP file and palette, the input that grptool's own code takes, and
// compares the pixels and PNG bytes it makes with the library's. A fault in the BMP bytes
// therefore shows here as well.
TEST(LibraryImage, PixelsPaletteAndPngAreThoseOfGrptool) {
    const Bytes archive = mixedArchive();
    const Archive opened = openBytes(archive);
    // grptool's picture of each image, from the BMP writer's view of it.
    struct Case {
        uint32_t index;
        grp2bmp_format format;
        uint32_t colours;
    };
    // The three layouts an image can have in this archive. COLOUR is stored with 15 bits and
    // becomes a 24-bit image, which has no palette and so 0 colours.
    for (const Case c : {Case{0, GRP2BMP_FORMAT_8BIT, 256}, Case{1, GRP2BMP_FORMAT_4BIT, 16},
                         Case{2, GRP2BMP_FORMAT_24BIT, 0}}) {
        SCOPED_TRACE(c.index);
        grp2bmp_decoded decoded{};
        ASSERT_EQ(grp2bmp_decode_entry(opened.get(), c.index, &decoded), GRP2BMP_OK);
        const grp2bmp_image* image = decoded.image;
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(grp2bmp_image_format(image), c.format);
        EXPECT_EQ(grp2bmp_image_colours(image), c.colours);
        EXPECT_EQ(grp2bmp_image_palette(image) == nullptr, c.colours == 0);
        const uint32_t width = grp2bmp_image_width(image), height = grp2bmp_image_height(image);
        const size_t stride = grp2bmp_image_stride(image);
        // The pixels have one byte for each index, even with 16 colours, and three for each 24-bit
        // pixel, without padding: SMALL, 5 wide, has a stride of 5 and COLOUR, 4 wide, one of 12.
        EXPECT_EQ(stride, width * (c.colours == 0 ? 3u : 1u));

        // The picture grptool makes of the same image for its PNG files.
        Bytes rows = bmpOf(image);
        const std::string name = grp2bmp_image_name(image);
        // The BMP rows bottom-up back into canvas rows, top-down.
        const uint64_t rowBytes = c.colours == 16 ? (width + 1) / 2 : stride;
        // BMP rows are filled up to a multiple of four bytes. SMALL has (5 + 1) / 2 = 3 bytes in a
        // row and takes 4 in the file; COLOUR's 12 stay 12.
        const uint64_t padded = (rowBytes + 3) / 4 * 4;
        // The two BMP headers take 14 + 40 = 54 bytes, and each palette entry 4 more: 1078 for 256
        // colours, 118 for 16 and 54 for none.
        const size_t head = 54 + 4 * c.colours;
        Bytes canvas;
        // Starts at the file's last row, which is the top of the picture. The test y-- > 0 also
        // handles row 0 without the unsigned counter running below zero inside the loop.
        for (uint32_t y = height; y-- > 0;) {
            const auto row = rows.begin() + static_cast<std::ptrdiff_t>(head + y * padded);
            canvas.insert(canvas.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
        }
        Bytes words;
        // Packs the colours back into 15-bit words, red in the lowest five bits, low byte first.
        // Red 255, 0, 0 gives 0x001F, stored as 1F 00; blue 0, 0, 255 gives 0x7C00, stored as 00
        // 7C.
        for (uint32_t i = 0; i < c.colours; ++i) {
            const uint8_t* rgb = grp2bmp_image_palette(image) + 3 * i;
            const auto word =
                static_cast<uint16_t>((rgb[0] >> 3) | (rgb[1] >> 3) << 5 | (rgb[2] >> 3) << 10);
            words.push_back(static_cast<uint8_t>(word));
            words.push_back(static_cast<uint8_t>(word >> 8));
        }
        const grp::CanvasLayout layout = c.colours == 16    ? grp::CanvasLayout::Nibbles4
                                         : c.colours == 256 ? grp::CanvasLayout::Bytes8
                                                            : grp::CanvasLayout::Rgb24;
        // Holds views of `canvas` and `words`, not copies, so both must stay alive and unchanged
        // until the picture has been made.
        const grp::FinishedImage finished{name,
                                          width,
                                          height,
                                          layout,
                                          static_cast<int>(c.colours),
                                          std::span<uint8_t>(canvas),
                                          grp::ByteView(std::span<const uint8_t>(words)),
                                          c.index};
        const grptool::Picture picture = grptool::pictureOfImage(finished, width, height);
        const uint8_t* pixels = grp2bmp_image_pixels(image);
        EXPECT_EQ(Bytes(pixels, pixels + stride * height), picture.pixels);
        std::string why;
        // The lowest and highest levels tried and the default. The files must be equal byte for
        // byte, so both sides have to compress with the same level and settings, not merely hold
        // the same pixels.
        for (const int level : {1, GRP2BMP_PNG_LEVEL_DEFAULT, 12}) {
            uint8_t* png = nullptr;
            size_t size = 0;
            ASSERT_EQ(grp2bmp_image_png(image, level, &png, &size), GRP2BMP_OK);
            EXPECT_EQ(bytesOf(png, size), grptool::encodePng(picture, why, level).value());
        }
        uint8_t* png = nullptr;
        size_t size = 0;
        // 13 is the first level above the range; nothing is handed out, so there is nothing to
        // free.
        EXPECT_EQ(grp2bmp_image_png(image, 13, &png, &size), GRP2BMP_ERROR_ARGUMENT);
        EXPECT_EQ(png, nullptr);
        grp2bmp_decoded_clear(&decoded);
    }
}

TEST(LibraryImage, APictureWithASideOfZeroHasABmpFileButNoPng) {
    Image empty = wholeImage(1, 0, 4, 1);
    empty.height = 0;
    empty.tiles.clear();
    // The built archive is a temporary that ends with this statement, so the decoding below needs
    // the library to hold the bytes itself.
    const Archive opened = openBytes(grptest::buildArchive({{"EMPTY", empty.build()}}));
    grp2bmp_decoded decoded{};
    ASSERT_EQ(grp2bmp_decode_entry(opened.get(), 0, &decoded), GRP2BMP_OK);
    ASSERT_NE(decoded.image, nullptr);
    // The headers and the palette of 256 colours, 1078 bytes, with no rows behind them.
    EXPECT_EQ(bmpOf(decoded.image).size(), 54u + 4 * 256);
    uint8_t* png = nullptr;
    size_t size = 0;
    // PNG does not allow a side of zero. The level is a valid one, so the error is ENCODE and not
    // ARGUMENT.
    EXPECT_EQ(grp2bmp_image_png(decoded.image, 5, &png, &size), GRP2BMP_ERROR_ENCODE);
    EXPECT_STRNE(grp2bmp_last_error(), "");
    grp2bmp_decoded_clear(&decoded);
}

TEST(LibraryEntries, TellNamesFormatsCodecsAndDamage) {
    Image dct = wholeImage(2, 0, 4, 1);
    dct.compression = 1;
    // No tiles are needed, since this test reads only what the header says and decodes nothing.
    dct.tiles.clear();
    Image longTable = wholeImage(1, 0, 4, 1);
    longTable.tileCount = 200;  // the record holds 33 of its table entries
    const Bytes archive = grptest::buildArchive({
        {"\x83\x5E\x83\x43\x83\x67\x83\x8B.BMP", wholeImage(0, 2, 5, 3).build()},  // kana
        {"\x83", wholeImage(1, 0, 4, 1).build()},  // a first byte without its second
        {"A/B", wholeImage(2, 0, 4, 1).build()},
        {"DCT", dct.build()},
        {"SKIP", {0x10, 0, 0, 0}},
        {"SHORT", {1, 2, 3}},
        {"TABLE", longTable.build()},
    });
    const Archive opened = openBytes(archive);
    ASSERT_EQ(grp2bmp_entry_count(opened.get()), 7u);
    struct Case {
        const char* utf8;  // nullptr: not Shift-JIS
        const char* file;
        int header;
        grp2bmp_format format;
        grp2bmp_codec codec;
        uint32_t tiles;
        uint32_t headerTiles;
        int skipped;
        bool damaged;
    };
#ifdef _WIN32
    // A file's name holds no bytes that are not text: code page 932's
    // stand-in for what it cannot read, as grp2bmp.exe names the file.
    const char* const notShiftJis = "\u30FB";
#else
    // Elsewhere a file name is plain bytes, so the byte that is no text stays as it is stored.
    const char* const notShiftJis = "\x83";
#endif
    const Case cases[] = {
        {"\u30BF\u30A4\u30C8\u30EB.BMP", "\u30BF\u30A4\u30C8\u30EB", 1, GRP2BMP_FORMAT_4BIT,
         GRP2BMP_CODEC_LZ, 1, 1, 0, false},
        {nullptr, notShiftJis, 1, GRP2BMP_FORMAT_8BIT, GRP2BMP_CODEC_STORED, 1, 1, 0, false},
        {"A/B", "A_B", 1, GRP2BMP_FORMAT_15BIT, GRP2BMP_CODEC_STORED, 1, 1, 0, false},
        {"DCT", "DCT", 1, GRP2BMP_FORMAT_24BIT, GRP2BMP_CODEC_DCT, 0, 0, 0, false},
        {"SKIP", "SKIP", 0, GRP2BMP_FORMAT_NONE, GRP2BMP_CODEC_STORED, 0, 0, 1, false},
        {"SHORT", "SHORT", 0, GRP2BMP_FORMAT_NONE, GRP2BMP_CODEC_STORED, 0, 0, 0, true},
        {"TABLE", "TABLE", 1, GRP2BMP_FORMAT_8BIT, GRP2BMP_CODEC_STORED, 33, 200, 0, true},
    };
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        grp2bmp_entry_info info{};
        ASSERT_EQ(grp2bmp_entry(opened.get(), i, &info), GRP2BMP_OK);
        EXPECT_EQ(info.index, i);
        ASSERT_NE(info.stored_name, nullptr);
        // The stated size must equal the distance to the first NUL: the stored name is terminated
        // and has no NUL inside it.
        EXPECT_EQ(std::string(info.stored_name, info.stored_name_size).size(),
                  std::strlen(info.stored_name));
        EXPECT_EQ(info.name_utf8 == nullptr, c.utf8 == nullptr);
        // The check above does not stop the test, so both pointers are looked at before the
        // strings are compared.
        if (c.utf8 && info.name_utf8) {
            EXPECT_STREQ(info.name_utf8, c.utf8);
        }
        EXPECT_EQ(info.name_is_shift_jis, c.utf8 ? 1 : 0);
        EXPECT_STREQ(info.file_name, c.file);
        EXPECT_EQ(info.has_header, c.header);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(info.codec, c.codec);
        // The two counts differ only for TABLE: its header claims 200 tiles, of which 33 table
        // entries lie inside the record.
        EXPECT_EQ(info.tiles, c.tiles);
        EXPECT_EQ(info.header_tiles, c.headerTiles);
        // The table's tiles inside the record: a whole picture's one tile
        // covers it.
        uint32_t count = 99;
        // With no buffer and room for 0 the call only tells the count, here used to size the
        // buffer for the second call.
        ASSERT_EQ(grp2bmp_entry_tiles(opened.get(), i, nullptr, 0, &count), GRP2BMP_OK);
        EXPECT_EQ(count, c.tiles);
        // One element more than needed, all filled with 7: a tile written past the count would
        // change the last one, even though the call is told that there is room for it.
        std::vector<grp2bmp_tile> tiles(count + 1, grp2bmp_tile{7, 7, 7, 7});
        ASSERT_EQ(grp2bmp_entry_tiles(opened.get(), i, tiles.data(), count + 1, &count),
                  GRP2BMP_OK);
        if (count == 1) {
            EXPECT_EQ(
                std::vector<uint32_t>({tiles[0].x, tiles[0].y, tiles[0].width, tiles[0].height}),
                std::vector<uint32_t>({0, 0, info.width, info.height}));
        }
        EXPECT_EQ(tiles[count].x, 7u);  // nothing past them
        // The stored name from the directory alone, and the record's bytes.
        const char* stored = nullptr;
        size_t storedSize = 0;
        ASSERT_EQ(grp2bmp_entry_stored_name(opened.get(), i, &stored, &storedSize), GRP2BMP_OK);
        EXPECT_EQ(std::string(stored, storedSize),
                  std::string(info.stored_name, info.stored_name_size));
        uint8_t* record = nullptr;
        size_t recordSize = 0;
        ASSERT_EQ(grp2bmp_entry_record(opened.get(), i, &record, &recordSize), GRP2BMP_OK);
        ASSERT_NE(record, nullptr);
        // The library's copy of the record must be the very bytes at the offset and size it
        // reports, also for SHORT, which is too short for a header.
        EXPECT_EQ(bytesOf(record, recordSize),
                  Bytes(archive.begin() + info.record_offset,
                        archive.begin() + info.record_offset + info.record_size));
        EXPECT_EQ(info.skipped, c.skipped);
        EXPECT_EQ(info.damage != nullptr, c.damaged);
    }
    uint32_t index = 99;
    // The search goes by the file's name and ignores case: a_b finds the entry A/B, whose file is
    // A_B. The next search shows that the beginning of a name is not enough.
    EXPECT_EQ(grp2bmp_find_entry(opened.get(), "a_b", &index), GRP2BMP_OK);
    EXPECT_EQ(index, 2u);
    EXPECT_EQ(grp2bmp_find_entry(opened.get(), "A", &index), GRP2BMP_ERROR_NO_ENTRY);
    grp2bmp_entry_info info{};
    EXPECT_EQ(grp2bmp_entry(opened.get(), 7, &info), GRP2BMP_ERROR_NO_ENTRY);
    uint32_t count = 0;
    EXPECT_EQ(grp2bmp_entry_tiles(opened.get(), 7, nullptr, 0, &count), GRP2BMP_ERROR_NO_ENTRY);
    // No buffer is accepted only together with room for 0; claiming room for one tile makes it a
    // wrong argument.
    EXPECT_EQ(grp2bmp_entry_tiles(opened.get(), 0, nullptr, 1, &count), GRP2BMP_ERROR_ARGUMENT);
}

TEST(LibraryOpen, PathsFoldersAndMemoryReadTheSameArchive) {
    const Bytes archive = mixedArchive();
    const grptest::TempDir folder;
    // In lower case on purpose: opening the folder has to find the archive whatever the case of
    // its name.
    grptest::writeFile(folder.path() / "graph.grp", archive);
    // A folder named beyond ASCII: UTF-8 in the call, the system's own
    // form (UTF-16 on Windows) where the file is opened.
    const std::filesystem::path kanji = folder.path() / std::filesystem::path(u8"\u753b\u50cf");
    std::filesystem::create_directory(kanji);
    grptest::writeFile(kanji / "GRAPH.GRP", archive);
    // The temporary archive lives until the end of this statement, so the walk is complete before
    // it is closed.
    const LibraryRun fromMemory = walkAll(openBytes(archive).get(), 1);
    for (const std::filesystem::path& path :
         {folder.path() / "graph.grp", folder.path(), kanji / "GRAPH.GRP", kanji}) {
        SCOPED_TRACE(utf8Of(path));
        grp2bmp_archive* opened = nullptr;
        ASSERT_EQ(grp2bmp_open_path(utf8Of(path).c_str(), &opened), GRP2BMP_OK)
            << grp2bmp_last_error();
        EXPECT_EQ(walkAll(opened, 2).files, fromMemory.files);
        grp2bmp_close(opened);
    }
}

// A reader over bytes of the test's, which can fail from a given offset on
// or claim more bytes than it was asked for.
struct TestReader {
    Bytes bytes;
    // The largest offset stands for a reader that does not fail, as no read of these tests starts
    // there.
    uint64_t failFrom = UINT64_MAX;
    bool overclaims = false;

    // Gives the number of bytes read, 0 at or beyond the end and -1 for a failure. The failure is
    // looked at first, so it also applies to offsets past the end. Nothing in the reader changes,
    // so calls may overlap.
    static long long readAt(void* context, uint64_t offset, void* into, size_t size) {
        const auto& r = *static_cast<const TestReader*>(context);
        if (offset >= r.failFrom) return -1;
        if (offset >= r.bytes.size()) return 0;
        const size_t got = std::min<uint64_t>(size, r.bytes.size() - offset);
        std::memcpy(into, r.bytes.data() + offset, got);
        // The false claim is one byte more than was asked for, but only the bytes that exist are
        // copied, so the caller's buffer is not overrun by the test itself.
        return r.overclaims ? static_cast<long long>(size) + 1 : static_cast<long long>(got);
    }
    static long long sizeOf(void* context) {
        return static_cast<long long>(static_cast<const TestReader*>(context)->bytes.size());
    }
    // The result points to this object, which must therefore stay in place until the archive
    // opened with it is closed.
    [[nodiscard]] grp2bmp_reader reader() { return {readAt, sizeOf, this}; }
};

TEST(LibraryOpen, AReaderOfTheCallersReadsTheArchiveAndItsFailuresAreDamage) {
    const Bytes archive = mixedArchive();
    const LibraryRun fromMemory = walkAll(openBytes(archive).get(), 1);
    // The first two bytes of the archive, low byte first, say where the directory ends; a reader
    // failing from there still gives the whole directory.
    const uint64_t directoryEnd = archive[0] | archive[1] << 8;
    struct Case {
        uint64_t failFrom;
        bool overclaims;
        grp2bmp_status status;
        size_t files;  // of a walk that opens
    };
    const Case cases[] = {
        {UINT64_MAX, false, GRP2BMP_OK, fromMemory.files.size()},
        {0, false, GRP2BMP_ERROR_DIRECTORY, 0},
#ifdef _WIN32
        // Read whole at the opening, by reads from the start, none of
        // which begins beyond the directory.
        {directoryEnd, false, GRP2BMP_OK, fromMemory.files.size()},
#else
        {directoryEnd, false, GRP2BMP_OK, 0},  // every record unreadable
#endif
        {UINT64_MAX, true, GRP2BMP_ERROR_DIRECTORY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failFrom);
        TestReader source{archive, c.failFrom, c.overclaims};
        const grp2bmp_reader reader = source.reader();
        grp2bmp_archive* opened = nullptr;
        ASSERT_EQ(grp2bmp_open_reader(&reader, &opened), c.status) << grp2bmp_last_error();
        // The cases that must be refused at the opening end here; the others have an archive to
        // walk and close.
        if (!opened) continue;
        const LibraryRun run = walkAll(opened, 2);
        EXPECT_EQ(run.files.size(), c.files);
        if (c.files != 0) {
            EXPECT_EQ(run.files, fromMemory.files);
            EXPECT_EQ(run.warnings, fromMemory.warnings);
        } else {
            // Every entry is refused, even SKIP, whose record would have to be read to see that it
            // is skipped.
            EXPECT_EQ(run.outcomes, std::vector<grp2bmp_outcome>(8, GRP2BMP_OUTCOME_REFUSED));
        }
        grp2bmp_close(opened);
    }
    grp2bmp_archive* opened = nullptr;
    const grp2bmp_reader none{nullptr, nullptr, nullptr};
    EXPECT_EQ(grp2bmp_open_reader(&none, &opened), GRP2BMP_ERROR_ARGUMENT);
    EXPECT_EQ(grp2bmp_open_reader(nullptr, &opened), GRP2BMP_ERROR_ARGUMENT);
}

TEST(LibraryOpen, RefusesWhatCannotBeReadAndDamagedDirectories) {
    const grptest::TempDir folder;
    Bytes tooLarge = mixedArchive();
    // The two bytes now give 65,535 as the directory's size; the rest of the archive is unchanged.
    tooLarge[0] = 0xFF;  // a directory larger than 32,768 bytes
    tooLarge[1] = 0xFF;
    struct Case {
        Bytes bytes;
        grp2bmp_status status;
    };
    const Case cases[] = {
        {{}, GRP2BMP_ERROR_DIRECTORY},
        {{8, 0, 0}, GRP2BMP_ERROR_DIRECTORY},
        {tooLarge, GRP2BMP_ERROR_DIRECTORY},
        {{8, 0, 0, 0, 0, 0, 0, 0}, GRP2BMP_OK},  // no entries
    };
    for (const Case& c : cases) {
        grp2bmp_archive* archive = nullptr;
        // The data pointer of the empty vector may be null. With a size of 0 that is an archive
        // without a directory, not a wrong argument.
        EXPECT_EQ(grp2bmp_open_memory(c.bytes.data(), c.bytes.size(), &archive), c.status);
        EXPECT_EQ(archive != nullptr, c.status == GRP2BMP_OK);
        if (c.status != GRP2BMP_OK) {
            EXPECT_STRNE(grp2bmp_last_error(), "");
        }
        if (archive) {
            // An archive without entries is a valid one: its walk ends at once, without an error.
            EXPECT_EQ(walkAll(archive, 1).outcomes.size(), 0u);
            grp2bmp_close(archive);
        }
    }
    grp2bmp_archive* archive = nullptr;
    const std::string missing = utf8Of(folder.path() / "missing");
    EXPECT_EQ(grp2bmp_open_path(missing.c_str(), &archive), GRP2BMP_ERROR_OPEN);
    EXPECT_EQ(grp2bmp_last_error(), missing + ": No such file or directory");
    // Words longer than the library keeps are cut before a character.
    std::string deep = missing + "/";
    // 400 characters of three bytes make 1,200, enough to exceed the limit whatever the length of
    // the folder's path.
    for (int i = 0; i < 400; ++i) deep += "\xE6\xB3\xA2";  // 波
    EXPECT_EQ(grp2bmp_open_path(deep.c_str(), &archive), GRP2BMP_ERROR_OPEN);
    const std::string cut = grp2bmp_last_error();
    EXPECT_GT(cut.size(), 1000u);
    EXPECT_LT(cut.size(), 1024u);
    // Takes off the folder's path and the slash; what is left must be whole characters of three
    // bytes. With 20 bytes in `missing`, a text of 1,023 leaves 1,002 = 334 * 3, while 1,022 would
    // leave 1,001 and a broken character.
    EXPECT_EQ((cut.size() - missing.size() - 1) % 3, 0u) << cut;
    const std::string empty = utf8Of(folder.path());
    EXPECT_EQ(grp2bmp_open_path(empty.c_str(), &archive), GRP2BMP_ERROR_OPEN);
    EXPECT_EQ(grp2bmp_last_error(), empty + ": the folder holds no GRAPH.GRP (in any case)");
#ifdef _WIN32
    // A device, which cannot be read at any position.
    EXPECT_EQ(grp2bmp_open_path("NUL", &archive), GRP2BMP_ERROR_OPEN);
#else
    EXPECT_EQ(grp2bmp_open_path("/dev/null", &archive), GRP2BMP_ERROR_OPEN);
    // A named pipe without a writer is refused at once, not waited on.
    const std::filesystem::path fifo = folder.path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(grp2bmp_open_path(fifo.c_str(), &archive), GRP2BMP_ERROR_OPEN);
#endif
    // One variable went through all the refusals above, none of which may leave an archive in it.
    EXPECT_EQ(archive, nullptr);
}

TEST(LibraryOpen, AFileCutShortAfterItIsOpenedIsDamageNotACrash) {
    const grptest::TempDir folder;
    const std::filesystem::path path = folder.path() / "GRAPH.GRP";
    const Bytes archive = mixedArchive();
    grptest::writeFile(path, archive);
    grp2bmp_archive* opened = nullptr;
    ASSERT_EQ(grp2bmp_open_path(utf8Of(path).c_str(), &opened), GRP2BMP_OK);
    // Only the directory is left of the records.
    std::filesystem::resize_file(path, archive[0] | archive[1] << 8);
    const LibraryRun run = walkAll(opened, 2);
    EXPECT_TRUE(run.files.empty());
    // The directory was read at the opening, so all eight entries are still told; it is their
    // records that are gone.
    EXPECT_EQ(run.outcomes, std::vector<grp2bmp_outcome>(8, GRP2BMP_OUTCOME_REFUSED));
    EXPECT_NE(run.warnings.find("warning: WIDE: "), std::string::npos);
    grp2bmp_entry_info info{};
    // The call itself succeeds: an unreadable record is told as the entry's damage, not as an
    // error status.
    ASSERT_EQ(grp2bmp_entry(opened, 0, &info), GRP2BMP_OK);
    EXPECT_NE(info.damage, nullptr);
    uint8_t before = 0;  // set to none by the call
    // Pointer and size start as something else than none, so the checks below fail if the call
    // succeeds without writing both.
    uint8_t* record = &before;
    size_t size = 1;
    ASSERT_EQ(grp2bmp_entry_record(opened, 0, &record, &size), GRP2BMP_OK);
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(size, 0u);
    grp2bmp_close(opened);
}

TEST(LibraryArguments, NullsAndRangesAreRefusedAndEveryStatusHasWords) {
    grp2bmp_archive* archive = nullptr;
    EXPECT_EQ(grp2bmp_open_path(nullptr, &archive), GRP2BMP_ERROR_ARGUMENT);
    EXPECT_EQ(grp2bmp_open_memory(nullptr, 1, &archive), GRP2BMP_ERROR_ARGUMENT);
    EXPECT_EQ(grp2bmp_open_memory("", 0, nullptr), GRP2BMP_ERROR_ARGUMENT);
    EXPECT_EQ(grp2bmp_set_threads(nullptr, 1), GRP2BMP_ERROR_ARGUMENT);
    EXPECT_EQ(grp2bmp_walk_next(nullptr, nullptr), GRP2BMP_ERROR_ARGUMENT);
    // These functions return no status, so a null argument gives 0 or null.
    EXPECT_EQ(grp2bmp_entry_count(nullptr), 0u);
    EXPECT_EQ(grp2bmp_image_pixels(nullptr), nullptr);
    // Releasing nothing is allowed throughout; there is no result to check, and the test passes by
    // getting past these calls.
    grp2bmp_close(nullptr);
    grp2bmp_walk_free(nullptr);
    grp2bmp_image_free(nullptr);
    grp2bmp_decoded_clear(nullptr);
    grp2bmp_bytes_free(nullptr);
    // A real archive, so that the refusal below can only come from the thread count.
    const Archive opened = openBytes(mixedArchive());
    EXPECT_EQ(grp2bmp_set_threads(opened.get(), GRP2BMP_MAX_THREADS + 1), GRP2BMP_ERROR_ARGUMENT);
    std::set<std::string> words;
    for (int s = GRP2BMP_OK; s <= GRP2BMP_ERROR_INTERNAL; ++s) {
        words.insert(grp2bmp_status_message(static_cast<grp2bmp_status>(s)));
    }
    // The set drops repeated texts, so the size is right only if every status from OK to INTERNAL
    // has words of its own. A status added behind INTERNAL would not be covered by this loop.
    EXPECT_EQ(words.size(), static_cast<size_t>(GRP2BMP_ERROR_INTERNAL + 1));
    EXPECT_STREQ(grp2bmp_status_message(static_cast<grp2bmp_status>(99)), "unknown status");
    // The header's version is fixed when the test is built, the function's comes from the library
    // it runs with; the two must agree.
    EXPECT_STREQ(grp2bmp_version(), GRP2BMP_VERSION);
}

}  // namespace
