/*
 * Checks the BMP files that BmpSave writes, byte by byte: header fields, palette entries, row
 * order, padding, and what is left on disk and on the console when a write fails. Most tests go
 * through write(), which runs one save in a folder of its own and returns the status, the file's
 * bytes and both console streams; the tests about existing files and failures set up BmpSave
 * themselves, because they need control of the folder. A colour count of 0 stands for 24-bit
 * output throughout. The canvas is one buffer of kCanvasSize bytes whose rows lie back to back
 * without padding, the top row first.
 */
#include "bmp/bmp_save.h"

#include <gtest/gtest.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "common/byte_view.h"
#include "common/globals.h"
#include "common/le_write.h"
#include "common/limits.h"
#include "support/archive_builder.h"

namespace {

using grp::BmpSave;
using grp::WriteStatus;
using grptest::Bytes;
using grptest::TempDir;

std::uint32_t le32(const Bytes& b, std::size_t at) { return grp::ByteView(b).u32le(at).value(); }
std::uint32_t le16(const Bytes& b, std::size_t at) { return grp::ByteView(b).u16le(at).value(); }

// Holds copies of everything a save produced, so a test can inspect it after the folder object in
// write() is gone. `file` is empty when no PIC.BMP exists after the call.
struct Written {
    WriteStatus status;
    Bytes file;
    std::string out, err;
};

// Writes one image of the given size (0 colours: 24-bit) from `canvas`.
Written write(int colours, int width, int height, Bytes& canvas, const Bytes& palette = {}) {
    TempDir folder;
    std::ostringstream out, err;
    grp::Console console{out, err};
    BmpSave bmp(folder.prefix());
    bmp.setPalette(grp::ByteView{palette});
    const auto w = static_cast<std::uint32_t>(width), h = static_cast<std::uint32_t>(height);
    // The colour count picks the writer: 0 goes to writeRgb, which takes no count, and 16 or 256
    // go to writeIndexed.
    const WriteStatus status = colours == 0
                                   ? bmp.writeRgb("PIC", w, h, canvas, console)
                                   : bmp.writeIndexed("PIC", w, h, colours, canvas, console);
    const auto path = folder.path() / "PIC.BMP";
    return {status, std::filesystem::exists(path) ? grptest::readFile(path) : Bytes{}, out.str(),
            err.str()};
}

// Expected sizes are offBits + height * padded row. offBits is 54 header bytes plus 4 bytes per
// palette entry: 54 for 24-bit, 54 + 16 * 4 = 118, or 54 + 256 * 4 = 1078. For 16 colours at 5x2,
// five nibbles take 3 bytes, padded to 4, so the file has 118 + 2 * 4 = 126 bytes. With a zero
// width or height only the headers and palette remain, yet both dimensions are still stored as
// given.
TEST(BmpSave, FileSizesAndHeaderFields) {
    struct Case {
        const char* name;
        int colours, width, height;
        std::size_t fileSize;
        std::uint32_t offBits;
    };
    const Case cases[] = {
        {"256 colours 640x480", 256, 640, 480, 308'278, 1078},
        {"16 colours 640x480", 16, 640, 480, 153'718, 118},
        {"256 colours 1x1", 256, 1, 1, 1082, 1078},
        {"256 colours 3x2", 256, 3, 2, 1086, 1078},
        {"16 colours width 2", 16, 2, 1, 122, 118},
        {"16 colours width 6", 16, 6, 1, 122, 118},
        {"16 colours width 8", 16, 8, 1, 122, 118},
        {"16 colours width 5: rows of 3 bytes and a pad", 16, 5, 2, 126, 118},
        {"24-bit 1x1", 0, 1, 1, 58, 54},
        {"24-bit 2x1", 0, 2, 1, 62, 54},
        {"24-bit 3x1", 0, 3, 1, 66, 54},
        {"24-bit 4x1", 0, 4, 1, 66, 54},
        {"24-bit height 0", 0, 7, 0, 54, 54},
        {"16 colours height 0", 16, 8, 0, 118, 118},
        {"256 colours height 0", 256, 8, 0, 1078, 1078},
        {"width 0 keeps biHeight", 256, 0, 9, 1078, 1078},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes canvas(grp::kCanvasSize, 0x11);
        const Written written =
            write(c.colours, c.width, c.height, canvas, grptest::greyPalette(256));
        ASSERT_EQ(written.status, WriteStatus::Written);
        const Bytes& f = written.file;
        // Stops the test on a wrong size, before the reads at fixed offsets below.
        ASSERT_EQ(f.size(), c.fileSize);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(le32(f, 2), c.fileSize);
        EXPECT_EQ(le32(f, 6), 0u);
        EXPECT_EQ(le32(f, 10), c.offBits);
        EXPECT_EQ(le32(f, 14), 40u);
        EXPECT_EQ(le32(f, 18), static_cast<std::uint32_t>(c.width));
        // Stored as a positive number, which in a BMP means the rows run from the bottom up.
        EXPECT_EQ(le32(f, 22), static_cast<std::uint32_t>(c.height));
        EXPECT_EQ(le16(f, 26), 1u);
        EXPECT_EQ(le16(f, 28), c.colours == 0 ? 24u : c.colours == 16 ? 4u : 8u);
        EXPECT_EQ(le32(f, 30), 0u);
        EXPECT_EQ(le32(f, 34), 0u);
        EXPECT_EQ(le32(f, 46), static_cast<std::uint32_t>(c.colours));
        EXPECT_EQ(le32(f, 50), 0u);
    }
}

TEST(BmpSave, BfSizeBytesOf256Colours640x480) {
    Bytes canvas(grp::kCanvasSize);
    const Written written = write(256, 640, 480, canvas, grptest::greyPalette(256));
    // 54 + 1024 + 640 * 480 = 308,278 = 0x0004B436, lowest byte first. Comparing the raw bytes
    // checks the byte order without relying on ByteView, which le32 uses.
    EXPECT_EQ((Bytes(written.file.begin() + 2, written.file.begin() + 6)),
              (Bytes{0x36, 0xB4, 0x04, 0x00}));
}

// Each word holds three 5-bit fields, and each field becomes a byte by a shift left of 3; the top
// field comes first in the entry, and bit 15 is ignored. For 0x1234 the fields are 4, 17 and 20,
// which give 0x20, 0x88 and 0xA0.
TEST(BmpSave, PaletteEntriesFromColour15Words) {
    const std::pair<std::uint16_t, Bytes> cases[] = {
        {0x7FFF, {0xF8, 0xF8, 0xF8, 0}}, {0x001F, {0, 0, 0xF8, 0}}, {0x03E0, {0, 0xF8, 0, 0}},
        {0x7C00, {0xF8, 0, 0, 0}},       {0x8000, {0, 0, 0, 0}},    {0x1234, {0x20, 0x88, 0xA0, 0}},
    };
    Bytes palette;
    for (const auto& [word, entry] : cases) grp::put16le(palette, word);
    // Sixteen entries of 2 bytes; those after the six cases are zero.
    palette.resize(32);
    Bytes canvas(grp::kCanvasSize);
    const Written written = write(16, 2, 1, canvas, palette);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ((Bytes(written.file.begin() + 54 + 4 * i, written.file.begin() + 58 + 4 * i)),
                  cases[i].second)
            << std::hex << cases[i].first;
    }
}

TEST(BmpSave, RowsBottomUpWithZeroPadding) {
    // The filler differs from zero, so a pad byte copied from the canvas instead of written as 0
    // would show up.
    Bytes canvas(grp::kCanvasSize, 0xEE);
    for (int i = 0; i < 6; ++i) canvas[i] = static_cast<std::uint8_t>(i + 1);
    const Written indexed = write(256, 3, 2, canvas, grptest::greyPalette(256));
    EXPECT_EQ((Bytes(indexed.file.begin() + 1078, indexed.file.end())),
              (Bytes{4, 5, 6, 0, 1, 2, 3, 0}));

    // Two rows of 6 bytes, each padded to 8. The second row, from 0x16 on, comes first in the
    // file, and the three bytes of a pixel keep their canvas order.
    for (int i = 0; i < 12; ++i) canvas[i] = static_cast<std::uint8_t>(0x10 + i);
    const Written rgb = write(0, 2, 2, canvas);
    EXPECT_EQ((Bytes(rgb.file.begin() + 54, rgb.file.end())),
              (Bytes{0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                     0, 0}));
    EXPECT_EQ(canvas[0], 0x10);  // 24-bit writes leave the canvas as it is
}

TEST(BmpSave, LargeFilesHoldEveryRowInOrder) {
    // Files of several hundred kilobytes, whose rows and padding do not line
    // up with any power of two.
    struct Case {
        const char* name;
        int colours, width, height;
    };
    const Case cases[] = {
        {"24-bit 301x500, rows of 903 bytes and 1 pad byte", 0, 301, 500},
        {"256 colours 641x700, 3 pad bytes", 256, 641, 700},
        {"24-bit 1x150000, 3 bytes and 1 pad byte a row", 0, 1, 150'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The largest case reads 903 * 500 = 451,500 canvas bytes, so kCanvasSize must be at least
        // that for the row iterators below to stay in range.
        const std::size_t rowBytes =
            static_cast<std::size_t>(c.colours == 0 ? 3 * c.width : c.width);
        Bytes canvas(grp::kCanvasSize);
        for (std::size_t i = 0; i < canvas.size(); ++i) {
            // The i / 251 term keeps the pattern from repeating every 256 bytes: without it, bytes
            // 0 and 256 would both be 0, with it they are 0 and 1. Rows written in the wrong place
            // are then more likely to differ.
            canvas[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        const Written written =
            write(c.colours, c.width, c.height, canvas, grptest::greyPalette(256));
        ASSERT_EQ(written.status, WriteStatus::Written);
        Bytes expected;
        // `r` is signed so that the countdown can pass 0 and end the loop.
        for (int r = c.height - 1; r >= 0; --r) {
            const auto row = canvas.begin() + static_cast<std::ptrdiff_t>(r * rowBytes);
            expected.insert(expected.end(), row, row + static_cast<std::ptrdiff_t>(rowBytes));
            // The outer % 4 turns a pad of 4 into 0 for rows already aligned; 903 % 4 = 3 gives 1
            // pad byte, and 641 % 4 = 1 gives 3.
            expected.resize(expected.size() + (4 - rowBytes % 4) % 4, 0);
        }
        const std::size_t offBits = c.colours == 0 ? 54 : 1078;
        // Must hold before std::equal, which reads as many bytes from the file as `expected` has
        // and does no bounds check of its own.
        ASSERT_EQ(written.file.size(), offBits + expected.size());
        EXPECT_EQ(le32(written.file, 2), written.file.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               written.file.begin() + static_cast<std::ptrdiff_t>(offBits)));
    }
}

// The nibble exchange is the caller's (leaveCanvasAsWritten, extract_test):
// 16-colour rows are written as the canvas holds them.
TEST(BmpSave, SixteenColourRowsAreWrittenAsTheCanvasHoldsThem) {
    Bytes canvas(grp::kCanvasSize, 0xEE);
    canvas[0] = 0x12;
    canvas[1] = 0x34;
    // Four pixels fill 2 bytes, followed by 2 pad bytes. Exchanged nibbles would show as 0x21
    // 0x43.
    const Written written = write(16, 4, 1, canvas, grptest::greyPalette(16));
    EXPECT_EQ((Bytes(written.file.begin() + 118, written.file.end())), (Bytes{0x12, 0x34, 0, 0}));
    EXPECT_EQ(canvas[0], 0x12);
    EXPECT_EQ(canvas[1], 0x34);
}

TEST(BmpSave, ReplacesAnExistingFile) {
    TempDir folder;
    // Longer than the new file of 54 + 3 + 1 = 58 bytes, so any old tail left behind would show in
    // the size.
    grptest::writeFile(folder.path() / "PIC.BMP", Bytes(5000, 1));
    std::ostringstream out, err;
    grp::Console console{out, err};
    Bytes canvas(grp::kCanvasSize);
    BmpSave bmp(folder.prefix());
    ASSERT_EQ(bmp.writeRgb("PIC", 1, 1, canvas, console), WriteStatus::Written);
    EXPECT_EQ(std::filesystem::file_size(folder.path() / "PIC.BMP"), 58u);
}

TEST(BmpSave, FailuresEndTheRunWithTheirMessages) {
    TempDir folder;
    // This folder is never created, so opening a file in it fails with ENOENT. The trailing slash
    // matters, as the expected messages put the file name straight after the prefix.
    const std::string missing = folder.prefix() + "missing/";
    Bytes canvas(grp::kCanvasSize);
    for (const int colours : {16, 256, 0}) {
        std::ostringstream out, err;
        grp::Console console{out, err};
        BmpSave bmp(missing);
        const WriteStatus status = colours == 0
                                       ? bmp.writeRgb("PIC", 2, 2, canvas, console)
                                       : bmp.writeIndexed("PIC", 2, 2, colours, canvas, console);
        EXPECT_EQ(status, WriteStatus::NotCreated);
        // The two writers print different fixed lines, and the comparison is exact, down to
        // spelling and punctuation.
        EXPECT_EQ(out.str(), colours == 0 ? "file create error![" + missing + "PIC.BMP]\n"
                                          : "file create errror.[" + missing + "PIC.BMP]\n");
#ifdef _WIN32
        EXPECT_EQ(err.str(), "");  // the fixed line alone, as the program always printed it
#else
        // The system's reason, from the failed open.
        EXPECT_EQ(err.str(),
                  "error: " + missing + "PIC.BMP: cannot create (" + std::strerror(ENOENT) + ")\n");
#endif
    }
}

#ifndef _WIN32
// The write fails past a file size limit (as on a full disk): the partial
// file is removed and the previous file of that name keeps its content.
TEST(BmpSave, AFailedWriteRemovesThePartialFile) {
    TempDir folder;
    const auto path = folder.path() / "FULL.BMP";
    grptest::writeFile(path, {'o', 'l', 'd'});
    std::ostringstream out, err;
    grp::Console console{out, err};
    Bytes canvas(grp::kCanvasSize);
    BmpSave bmp(folder.prefix());
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit fail with
    // EFBIG, which the writer can report.
    const auto signalBefore = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = before;
    // Only the soft limit is lowered, so it can be raised again afterwards. The picture needs 54 +
    // 900 * 300 = 270,054 bytes, far more than 4096.
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const WriteStatus status = bmp.writeRgb("FULL", 300, 300, canvas, console);
    // The limit covers the whole process, so it is restored before any expectation that could
    // return early or print; the status is only stored until then.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, signalBefore);

    EXPECT_EQ(status, WriteStatus::Failed);
    EXPECT_EQ(grptest::readFile(path), (Bytes{'o', 'l', 'd'}));
    // Just FULL.BMP remains; a leftover partial file under another name would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    const std::string message = err.str();
    EXPECT_EQ(message,
              "error: " + path.string() + ": write failed (" + std::strerror(EFBIG) + ")\n");
}
#endif

}  // namespace
