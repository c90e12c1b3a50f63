// Writes the GRAPH.GRP that the Windows programs are checked with: every
// kind of record (4-bit, 8-bit and 15-bit pictures, stored and LZ-coded,
// DCT), odd widths, overlapping tiles, a skipped record, a shared record, a
// duplicate name, names in kanji and a damaged entry. Its pixels follow
// fixed formulas, so the archive is the same on every run and every machine.
// With --names, the archive of the table of names (support/name_table.h),
// one small picture an entry, and what grp2bmp.exe makes of it: the names of
// its files, one a line, and its warnings.
//
//   make_wine_archive PATH
//   make_wine_archive --names PATH FILES WARNINGS
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/le_write.h"
#include "common/printable.h"
#include "dct/dct_encoder.h"
#include "lz/lz_encoder.h"
#include "support/archive_builder.h"
#include "support/name_table.h"

namespace {

using grptest::Bytes;
using grptest::Image;
using grptest::Tile;

std::uint8_t byteAt(int x, int y, int salt) {
    return static_cast<std::uint8_t>((x * 7 + y * 13 + salt * 29 + x * y) & 0xFF);
}

// A tile's pixels as the record stores them: rows of width / 2 (4-bit),
// width (8-bit) or width * 2 (Color15) bytes.
Bytes tilePixels(int width, int height, int pixelFormat, int salt) {
    const int rowBytes = pixelFormat == 0 ? width / 2 : pixelFormat == 1 ? width : width * 2;
    Bytes pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < rowBytes; ++x) pixels.push_back(byteAt(x, y, salt));
    }
    return pixels;
}

Bytes colourPalette(int colours) {
    Bytes palette;
    for (int i = 0; i < colours; ++i) {
        grp::put16le(palette, static_cast<std::uint32_t>((i * 0x1357 + 0x8000 * (i & 1))));
    }
    return palette;
}

Tile storedTile(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, int format,
                int salt) {
    return Tile{.width = w, .height = h, .x = x, .y = y, .data = tilePixels(w, h, format, salt)};
}

Tile lzTile(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, int format,
            int salt) {
    return Tile{.width = w,
                .height = h,
                .x = x,
                .y = y,
                .data = grp::encodeLz(tilePixels(w, h, format, salt))};
}

Tile dctTile(std::uint16_t w, std::uint16_t h, std::uint16_t x, std::uint16_t y, int salt) {
    Bytes rgb;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            rgb.push_back(static_cast<std::uint8_t>(col * 255 / w));
            rgb.push_back(static_cast<std::uint8_t>(row * 255 / h));
            rgb.push_back(byteAt(col, row, salt));
        }
    }
    return Tile{
        .width = w, .height = h, .x = x, .y = y, .data = grp::encodeDctTile(rgb, w, h, 8 + salt)};
}

Bytes buildTestArchive() {
    Image four{.width = 16, .height = 6, .pixelFormat = 0, .palette = colourPalette(16)};
    four.tiles = {storedTile(8, 6, 0, 0, 0, 1), storedTile(8, 6, 8, 0, 0, 2)};

    Image fourOdd{
        .width = 7, .height = 5, .pixelFormat = 0, .compression = 2, .palette = colourPalette(16)};
    fourOdd.tiles = {lzTile(7, 5, 0, 0, 0, 3)};

    Image eight{.width = 24,
                .height = 10,
                .pixelFormat = 1,
                .compression = 2,
                .palette = colourPalette(256)};
    // The second tile overlaps the first and runs past the right edge.
    eight.tiles = {lzTile(16, 10, 0, 0, 1, 4), lzTile(16, 8, 12, 2, 1, 5)};

    Image rgbOdd{.width = 5, .height = 3, .pixelFormat = 2};
    rgbOdd.tiles = {storedTile(5, 3, 0, 0, 2, 6)};

    Image rgbLz{.width = 33, .height = 9, .pixelFormat = 2, .compression = 7};
    rgbLz.tiles = {lzTile(20, 9, 0, 0, 2, 7), lzTile(13, 9, 20, 0, 2, 8)};

    Image photo{.width = 40, .height = 26, .compression = 1};
    photo.tiles = {dctTile(32, 26, 0, 0, 9), dctTile(8, 26, 32, 0, 10)};

    // Only part of the image is covered: the rest keeps the last picture.
    Image partial{.width = 40, .height = 26, .pixelFormat = 2};
    partial.tiles = {storedTile(10, 10, 15, 8, 2, 11)};

    Image skipped = four;
    skipped.skipFlag = 1;

    Bytes archive = grptest::buildArchive({
        {"FOUR.GRP", four.build()},
        {"FOURODD", fourOdd.build()},
        {"EIGHT.X.Y", eight.build()},
        {"RGBODD", rgbOdd.build()},
        {"RGBLZ", rgbLz.build()},
        {"\x8E\xCA\x90\x5E", photo.build()},  // "写真"
        {"PARTIAL", partial.build()},
        {"SKIPPED", skipped.build()},
        {"AGAIN", {}, 0},
        {"a/b", rgbOdd.build()},
        {"\x89\xF3\x82\xEA", rgbOdd.build()},  // "壊れ", damaged
        {"FOUR.DUP", eight.build()},
    });
    // The record of the damaged entry lies far past the end of the file.
    grp::put32le(archive, grptest::entryOffset(10) + 8, 0x7FFFFF00);
    return archive;
}

// The archive of the table of names, the Windows file names of its entries
// and the warnings about the names that are not Shift-JIS there.
void writeNames(const char* archive, const char* files, const char* warnings) {
    Image picture{.width = 2, .height = 1, .pixelFormat = 1, .palette = colourPalette(256)};
    picture.tiles = {storedTile(2, 1, 0, 0, 1, 12)};
    std::vector<grptest::Entry> entries;
    std::ofstream names(files, std::ios::binary), told(warnings, std::ios::binary);
    for (const grptest::NameRow& row : grptest::kNameTable) {
        entries.push_back({row.stored, picture.build()});
        names << row.onWindows << ".BMP\n";
        if (!row.shiftJisOnWindows) {
            told << "warning: " << grp::printableName(row.onWindows)
                 << ": the name is not Shift-JIS; the file is named after its bytes\n";
        }
    }
    grptest::writeFile(archive, grptest::buildArchive(entries));
    if (!names.flush() || !told.flush()) throw std::runtime_error("cannot write the lists");
}

}  // namespace

int main(int argc, char** argv) {
    const bool table = argc == 5 && std::string(argv[1]) == "--names";
    if (argc != 2 && !table) {
        std::fprintf(stderr,
                     "usage: make_wine_archive PATH\n"
                     "       make_wine_archive --names PATH FILES WARNINGS\n");
        return 2;
    }
    try {
        if (table) {
            writeNames(argv[2], argv[3], argv[4]);
        } else {
            grptest::writeFile(argv[1], buildTestArchive());
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "make_wine_archive: %s\n", failure.what());
        return 1;
    }
    return 0;
}
