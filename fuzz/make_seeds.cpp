// Writes the fuzzers' seed corpus: small valid inputs of every kind, built by
// the test builders rather than kept as files.
//
//   make_seeds FOLDER  writes FOLDER/archive (whole archives: stored, LZ and
//                      DCT records of 4, 8 and 24 bits, skipped records,
//                      overlapping and clipped tiles, shared records, a
//                      directory as large as can be, records at one offset
//                      whose tiles ask for more work than they can need),
//                      FOLDER/lz and FOLDER/dct (single tiles: width and
//                      height in the first two bytes, then the tile's data),
//                      FOLDER/bmp_read (small BMP files of each kind grptool
//                      reads: 1 to 32 bits, RLE4 and RLE8, masks, rows from
//                      the top, a side of 0).
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/le_write.h"
#include "dct/dct_stream_writer.h"
#include "support/archive_builder.h"
#include "support/bmp_builder.h"
#include "support/costly_archive.h"
#include "support/lz_stream_writer.h"

namespace {

using grptest::Bytes;
using grptest::Entry;
using grptest::Image;
using grptest::Tile;
namespace fs = std::filesystem;

// --- LZ streams ---------------------------------------------------------------

// `count` bytes of a repeating pattern, coded with every kind of token.
Bytes lzStream(std::uint32_t count) {
    // Worked example for count 48: five literals, one pass of 30 + 10 matched bytes, a short match
    // of 2 and a closing literal, so 5 + 40 + 2 + 1. A count of 0 adds no token and goes straight
    // to finish().
    grptest::LzStreamWriter w;
    std::uint32_t written = 0;
    // Matches need bytes behind them to copy. The loop below is entered only when more than five
    // bytes are wanted, so all five literals are then in place and distances of 1, 3, 4 and 5 stay
    // inside the output.
    for (std::uint8_t b = 1; b <= 5 && written < count; ++b, ++written) w.literal(b);
    while (written < count) {
        const std::uint32_t left = count - written;
        if (left >= 40) {
            // Distance 300 is taken only once that many bytes exist; with steps of 40 after the
            // five literals, that is first at 325. Until then distance 5 with length 30 makes the
            // match overlap its own output. The two matches give 30 + 10 bytes, which is what
            // `written` must grow by.
            w.longMatch(written >= 300 ? 300 : 5, 30);  // length extension
            w.shortMatch(3, 10);
            written += 40;
        } else if (left >= 9) {
            w.longMatch(4, 9);
            written += 9;
        } else if (left >= 2) {
            w.shortMatch(1, 2);
            written += 2;
        } else {
            // A match here is at least 2 bytes long, so a single byte left over can only be a
            // literal.
            w.literal(0x7E);
            written += 1;
        }
    }
    return w.finish(count);
}

// --- DCT streams --------------------------------------------------------------

// A tile whose blocks hold a DC and a few AC coefficients, some with table
// codes, some (runs and levels outside the table) with escapes.
Bytes dctTile(std::uint16_t width, std::uint16_t height, int version, std::uint8_t quantScale) {
    grp::DctStreamWriter writer(version);
    // Counts blocks through the whole tile, starting at 1 for the first block. All coefficients
    // derive from it, so the same arguments give the same stream on each run.
    int seed = 0;
    // Macroblocks go down a column before moving right. Sizes are rounded up to whole macroblocks:
    // 17 x 9 gives two, 255 x 255 gives 16 x 16, and a side of 0 gives none.
    for (int x = 0; x < width; x += 16) {
        for (int y = 0; y < height; y += 16) {
            std::array<grp::DctBlock, 6> blocks{};
            for (std::size_t b = 0; b < blocks.size(); ++b) {
                ++seed;
                grp::DctBlock& block = blocks[b];
                const auto component = b == 0   ? grp::DctComponent::Chroma0
                                       : b == 1 ? grp::DctComponent::Chroma1
                                                : grp::DctComponent::Luminance;
                // Below version 3 the DC is an absolute value from -500 to 499; seed 1 gives 53 -
                // 500 = -447. From version 3 on it stays within 16 of the component's predictor,
                // in steps of 4. The predictor is read before macroblock() is called, so the four
                // luminance blocks of one macroblock are all built around the same value.
                block[0] = static_cast<std::int16_t>(version < 3 ? (seed * 53) % 1000 - 500
                                                                 : writer.predictor(component) +
                                                                       4 * ((seed % 9) - 4));
                // Cycles through 0, 1 and -1, so every third block has a zero here and a longer
                // run before its next coefficient.
                block[1] = static_cast<std::int16_t>(seed % 3 - 1);
                // The position moves through 2 to 21 and the level through 0 to 6, each at its own
                // pace, which varies the pairs of run and level. When the seed is a multiple of 7
                // the level is 0 and the block lacks this coefficient.
                block[static_cast<std::size_t>(2 + seed % 20)] =
                    static_cast<std::int16_t>(seed % 7);
                // One block in four also ends in a large level at the last position, after a long
                // run of zeros; seed 1 gives 37 - 512 = -475. These are the pairs that need
                // escapes.
                if (seed % 4 == 1) block[63] = static_cast<std::int16_t>(seed * 37 % 1024 - 512);
            }
            writer.macroblock(blocks);
        }
    }
    return writer.tile(quantScale);
}

// --- Records ------------------------------------------------------------------

std::size_t storedBytes(std::uint8_t format, std::uint16_t width, std::uint16_t height) {
    // For format 0 the width is halved before the multiplication, so an odd width rounds down: 7 x
    // 3 gives 3 * 3 = 9 bytes. Format 1 takes a byte a pixel, and any other value two bytes a
    // pixel.
    return format == 0   ? std::size_t{width} / 2 * height
           : format == 1 ? std::size_t{width} * height
                         : 2 * std::size_t{width} * height;
}

// Steps of 7 wrap at 256 and, 7 being odd, repeat only after 256 bytes. Tiles given different
// `first` values therefore differ at equal positions, which shows in the image which of them was
// placed on top.
Bytes pattern(std::size_t n, std::uint8_t first) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + 7 * i);
    return bytes;
}

// An image without tiles, which the caller adds before build(). Only formats 0 and 1 get palette
// colours; any other format, including the 3 used in the "mixed" archive, gets none.
Image paletted(std::uint8_t format, std::uint8_t compression, std::uint16_t width,
               std::uint16_t height) {
    Image image{.width = width,
                .height = height,
                .pixelFormat = format,
                .compression = compression,
                .palette = grptest::greyPalette(format == 0   ? 16
                                                : format == 1 ? 256
                                                              : 0)};
    return image;
}

// Any compression other than 0 gets an LZ stream, so this is not for DCT records (compression 1).
// `first` matters only for stored tiles: LZ tiles of equal format and size carry the same bytes
// whatever it is.
Tile pixelTile(std::uint8_t format, std::uint8_t compression, std::uint16_t width,
               std::uint16_t height, std::uint16_t x, std::uint16_t y, std::uint8_t first) {
    const std::size_t bytes = storedBytes(format, width, height);
    return Tile{.width = width,
                .height = height,
                .x = x,
                .y = y,
                .data = compression == 0 ? pattern(bytes, first)
                                         : lzStream(static_cast<std::uint32_t>(bytes))};
}

// One tile over a whole image, stored or LZ.
Bytes wholeImage(std::uint8_t format, std::uint8_t compression, std::uint16_t width,
                 std::uint16_t height) {
    Image image = paletted(format, compression, width, height);
    image.tiles.push_back(pixelTile(format, compression, width, height, 0, 0, 1));
    return image.build();
}

// Tiles that overlap each other and reach past the image's edges.
Bytes overlapping(std::uint8_t format, std::uint8_t compression) {
    Image image = paletted(format, compression, 12, 8);
    // The first two tiles share the 4 x 4 pixels from (4, 2) on. The third starts at (9, 6) and
    // would end at (15, 10) in a 12 x 8 image, so 3 x 2 of its pixels show, all of them over the
    // second tile.
    image.tiles.push_back(pixelTile(format, compression, 8, 6, 0, 0, 1));
    image.tiles.push_back(pixelTile(format, compression, 8, 6, 4, 2, 50));
    image.tiles.push_back(pixelTile(format, compression, 6, 4, 9, 6, 90));  // clipped
    return image.build();
}

// The single tile is as large as the image, so both sizes must be changed together. No palette is
// set.
Bytes dctImage(std::uint16_t width, std::uint16_t height, int version, std::uint8_t quantScale) {
    Image image{.width = width, .height = height, .compression = 1};
    image.tiles.push_back(Tile{
        .width = width, .height = height, .data = dctTile(width, height, version, quantScale)});
    return image.build();
}

// Mixes stream versions 3 and 2 and three quantiser scales within one record, so nothing may carry
// over from one tile's decode to the next. Of the last tile, 10 x 4 pixels lie inside the image.
Bytes dctOverlapping() {
    Image image{.width = 40, .height = 24, .compression = 1};
    image.tiles.push_back(Tile{.width = 32, .height = 16, .data = dctTile(32, 16, 3, 4)});
    image.tiles.push_back(
        Tile{.width = 17, .height = 9, .x = 20, .y = 10, .data = dctTile(17, 9, 2, 1)});
    image.tiles.push_back(Tile{
        .width = 16, .height = 16, .x = 30, .y = 20, .data = dctTile(16, 16, 3, 255)});  // clipped
    return image.build();
}

// Tiles that take turns between two streams (each later tile points back at
// the data of tile 0 or 1), staggered so that each keeps some of the image.
Bytes takingTurns(std::uint8_t compression) {
    const bool dct = compression == 1;
    Image image =
        dct ? Image{.width = 40, .height = 24, .compression = 1} : paletted(1, compression, 24, 16);
    // The offsets i * 3 % 8 and i * 5 % 7 start (0, 0), (3, 5), (6, 3), (1, 1). All eight x values
    // differ, so no two tiles lie at the same place.
    for (std::uint16_t i = 0; i < 8; ++i) {
        Tile tile = dct ? Tile{.width = 32, .height = 16, .data = dctTile(32, 16, 3, 4)}
                        : pixelTile(1, compression, 16, 12, 0, 0, static_cast<std::uint8_t>(i));
        tile.x = static_cast<std::uint16_t>(i * 3 % 8);
        tile.y = static_cast<std::uint16_t>(i * 5 % 7);
        // Tiles 2 to 7 bring no data of their own; the loop after this one points them at the data
        // of tile 0 or 1.
        if (i >= 2) tile.data.clear();
        image.tiles.push_back(std::move(tile));
    }
    // Data begins after the 16-byte record header, 16 bytes for each tile and the palette: 16 + 16
    // * 8 = 144 before the palette is added. The tile count is part of the sum, so this must wait
    // until all tiles are in the list. It also relies on build() laying the tiles' data out in
    // order without gaps.
    const auto first =
        static_cast<std::uint32_t>(16 + 16 * image.tiles.size() + image.palette.size());
    const auto second = first + static_cast<std::uint32_t>(image.tiles[0].data.size());
    for (std::size_t i = 2; i < image.tiles.size(); ++i) {
        // Even tiles reuse the first stream and odd tiles the second, so consecutive tiles never
        // share one and a decoder that remembers only the last stream gains nothing.
        image.tiles[i].dataOffset = i % 2 == 0 ? first : second;
    }
    return image.build();
}

// Two ways for a record to be skipped: by its flag, or by the placeholder size 16 x 0.
Bytes skipped(bool byFlag) {
    Image image = paletted(1, 0, 4, 2);
    image.tiles.push_back(pixelTile(1, 0, 4, 2, 0, 0, 1));
    if (byFlag) {
        image.skipFlag = 1;
        return image.build();
    }
    // The size is patched after build(), so the record keeps the tile and data of a 4 x 2 image.
    // Byte 1, the high byte of the width, is already 0 and needs no write.
    Bytes record = image.build();
    record[0] = 0x10;  // width 16 ...
    record[2] = 0;     // ... and height 0: a placeholder
    record[3] = 0;
    return record;
}

// --- BMP files ----------------------------------------------------------------

std::vector<Bytes> bmpSeeds() {
    using grptest::Bmp;
    std::vector<grptest::BmpColour> palette;
    for (int i = 0; i < 16; ++i) {
        palette.push_back({static_cast<std::uint8_t>(i * 16),
                           static_cast<std::uint8_t>(255 - i * 8),
                           static_cast<std::uint8_t>(i * 5)});
    }
    // Indices change every three pixels while rows are five wide, so runs of equal indices cross
    // row ends: 0 0 0 1 1, then 1 2 2 2 3, then 3 3 4 4 4. The highest index is 4, well inside the
    // palette of 16.
    std::vector<std::uint8_t> indices;
    std::vector<std::uint32_t> values, words;
    for (std::uint32_t i = 0; i < 5 * 3; ++i) {
        indices.push_back(static_cast<std::uint8_t>(i / 3 % 16));
        values.push_back(i % 2);
        // The shift binds before the OR. The top byte, which the 32-bit seed's masks read as
        // alpha, falls from 0x80 at i = 0 to 0 at i = 8 and then starts again, giving
        // opaque-to-clear variety within one picture.
        words.push_back(0x80FF0000u >> (i % 9) | i);
    }
    // The same indices widened, because bmpRows() takes 32-bit values while rleData() takes bytes.
    const std::vector<std::uint32_t> wide(indices.begin(), indices.end());
    // The RLE8 seed is written by hand to hold each kind of code: 2, 1 is a run; 0, 2, 1, 1 moves
    // the position right and to another row; 0, 3 announces three literal indices, padded by a
    // zero to an even length; 0, 0 ends the row and 0, 1 the bitmap. Files are numbered by their
    // place in this list, so new seeds belong at its end.
    return {
        Bmp{.width = 5,
            .height = 3,
            .bits = 1,
            .palette = {palette[0], palette[1]},
            .pixels = grptest::bmpRows(values, 5, 3, 1)}
            .build(),
        Bmp{.width = 5,
            .height = 3,
            .bits = 4,
            .compression = 2,
            .palette = palette,
            .pixels = grptest::rleData(indices, 5, 3, 4)}
            .build(),
        Bmp{.width = 5,
            .height = -3,
            .bits = 8,
            .compression = 1,
            .palette = palette,
            .coloursUsed = 16,
            .pixels = {2, 1, 0, 2, 1, 1, 0, 3, 4, 5, 6, 0, 0, 0, 0, 1}}
            .build(),
        Bmp{.width = 5,
            .height = 3,
            .bits = 8,
            .infoSize = 12,
            .palette = palette,
            .pixels = grptest::bmpRows(wide, 5, 3, 8)}
            .build(),
        Bmp{.width = 5,
            .height = 3,
            .bits = 16,
            .compression = 3,
            .masks = {0xF800, 0x07E0, 0x001F},
            .pixels = grptest::bmpRows(words, 5, 3, 16)}
            .build(),
        Bmp{.width = 5, .height = -3, .bits = 24, .pixels = grptest::bmpRows(words, 5, 3, 24, true)}
            .build(),
        Bmp{.width = 5,
            .height = 3,
            .bits = 32,
            .compression = 3,
            .infoSize = 124,
            .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
            .pixels = grptest::bmpRows(words, 5, 3, 32)}
            .build(),
        Bmp{.width = 0, .height = 4, .bits = 8, .palette = palette}.build(),
    };
}

// A directory as large as one can be (32,768 bytes: 2,729 entries under
// two names) whose entries take turns among more records than the
// extractor keeps placements of, some with tiles that later tiles cover.
Bytes fullDirectory() {
    std::vector<Bytes> records;
    for (const std::uint8_t format : {0, 1, 2}) {
        records.push_back(overlapping(format, format == 1 ? 0 : 2));
    }
    records.push_back(dctOverlapping());
    // The second tile covers columns 0 to 5 and the third 5 to 11, all 8 rows each. Together they
    // hide the first tile completely, which the extractor's shortcut may then leave undecoded.
    Image covered = paletted(1, 2, 12, 8);
    covered.tiles.push_back(pixelTile(1, 2, 12, 8, 0, 0, 1));
    covered.tiles.push_back(pixelTile(1, 2, 6, 8, 0, 0, 30));
    covered.tiles.push_back(pixelTile(1, 2, 7, 8, 5, 0, 60));
    records.push_back(covered.build());
    records.push_back(wholeImage(0, 0, 9, 5));

    // 8 bytes of header and 4 of names leave 32,756 bytes, which hold 2,729 entries of 12. The
    // directory then takes 32,760 bytes, and the 8 left are too few for another entry.
    constexpr std::size_t kEntries = (0x8000 - 8 - 4) / 12;
    Bytes archive(8 + 12 * kEntries);
    const std::size_t names = archive.size();
    grptest::append(archive, {'A', 0, 'B', 0});
    // Must come before any record is appended: the size at this point is that of the directory
    // with its names, which is what this field holds.
    grp::put24le(archive, 0, static_cast<std::uint32_t>(archive.size()));
    grp::put16le(archive, 4, kEntries);
    std::vector<std::size_t> offsets;
    for (const Bytes& record : records) {
        // Offsets count from the start of the archive, so each is taken just before its record is
        // appended.
        offsets.push_back(archive.size());
        grptest::append(archive, record);
    }
    for (std::size_t i = 0; i < kEntries; ++i) {
        // Six records and two names: as 6 is even, a record always appears under the same name,
        // records 0, 2 and 4 under "A" and the others under "B". Each record is shared by over 450
        // entries, and five others come between two uses of it.
        const std::size_t r = i % records.size();
        grp::put16le(archive, grptest::entryOffset(i),
                     static_cast<std::uint32_t>(names + 2 * (i % 2)));
        grp::put24le(archive, grptest::entryOffset(i) + 4,
                     static_cast<std::uint32_t>(records[r].size()));
        grp::put32le(archive, grptest::entryOffset(i) + 8, static_cast<std::uint32_t>(offsets[r]));
    }
    return archive;
}

// --- Output -------------------------------------------------------------------

void writeSeed(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    // Creates missing parents too and accepts a folder that exists. A failure throws, and since
    // nothing here catches it, the program ends without writing the remaining seeds.
    fs::create_directories(folder);
    grptest::writeFile(folder / name, bytes);
}

// Archives carry the extension grp2bmp opens, so that each seed can be run
// through the program as it is.
void writeArchive(const fs::path& folder, const std::string& name, const Bytes& bytes) {
    writeSeed(folder, name + ".GRP", bytes);
}

// The layout that splitTileInput() takes apart. One byte a side limits tiles to 255 x 255.
Bytes withSize(std::uint8_t width, std::uint8_t height, const Bytes& data) {
    // Braces matter: they make two bytes, whereas parentheses would make `width` copies of
    // `height`.
    Bytes input{width, height};
    grptest::append(input, data);
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    const fs::path archives = root / "archive";

    // Twelve archives, two for each pair of format and compression. The 7 x 3 image brings in the
    // odd width, and its entry name already has an extension while "WHOLE" has none.
    for (const std::uint8_t format : {0, 1, 2}) {
        for (const std::uint8_t compression : {0, 2}) {
            const std::string kind =
                std::to_string(format) + (compression == 0 ? "-stored" : "-lz");
            writeArchive(
                archives, kind,
                grptest::buildArchive({{"WHOLE", wholeImage(format, compression, 10, 6)},
                                       {"ODD.GRP", wholeImage(format, compression, 7, 3)}}));
            writeArchive(archives, kind + "-overlap",
                         grptest::buildArchive({{"OVER", overlapping(format, compression)}}));
        }
    }
    writeArchive(
        archives, "dct",
        grptest::buildArchive({{"D3", dctImage(32, 32, 3, 8)}, {"D2", dctImage(24, 20, 2, 1)}}));
    writeArchive(archives, "dct-overlap", grptest::buildArchive({{"DOVER", dctOverlapping()}}));
    writeArchive(archives, "taking-turns",
                 grptest::buildArchive({{"LZTURNS", takingTurns(2)},
                                        {"DCTTURNS", takingTurns(1)},
                                        {"STOREDTURNS", takingTurns(0)}}));
    // Skipped, empty and unusual records stand between ordinary ones, so the walk has to carry on
    // after each of them. The last name holds a slash, which exercises the archive fuzzer's check
    // that file names stay inside the output folder.
    writeArchive(archives, "mixed",
                 grptest::buildArchive({{"STORED", wholeImage(1, 0, 16, 8)},
                                        {"FLAGGED", skipped(true)},
                                        {"DCT", dctImage(16, 16, 3, 2)},
                                        {"PLACEHOLDER", skipped(false)},
                                        {"NIBBLES", wholeImage(0, 7, 16, 8)},
                                        {"NOFILE",
                                         [] {
                                             // An image of format 3 whose tile holds the 16 bytes
                                             // that a 4 x 4 tile of format 1 would.
                                             Image i = paletted(3, 2, 4, 4);
                                             i.tiles.push_back(pixelTile(1, 2, 4, 4, 0, 0, 1));
                                             return i.build();
                                         }()},
                                        {"EMPTY", paletted(2, 0, 4, 4).build()},
                                        {"SHARED", {}, 0},
                                        {"a/b.c", wholeImage(2, 2, 3, 3)}}));
    writeArchive(archives, "empty", grptest::buildArchive({}));
    writeArchive(archives, "full-directory", fullDirectory());
    // Small ones, which the plain path takes too, and one of the full
    // picture, tile and record sizes.
    for (const auto& [name, kind] :
         {std::pair{"dct", grptest::CostlyKind::Dct}, std::pair{"lz", grptest::CostlyKind::Lz},
          std::pair{"stored", grptest::CostlyKind::Stored}}) {
        // Rows below the image's 20 do not count as plain work, so even with tiles as wide as the
        // image an entry comes to 3 * 96 * 20 * 41 = 236,160 bytes and all eight to under 2
        // million, far below the archive fuzzer's limit of 64 MiB.
        const grptest::CostlyArchive small{.kind = kind,
                                           .entries = 8,
                                           .width = 96,
                                           .height = 20,
                                           .tiles = 40,
                                           .tileHeight = 100,
                                           .firstSize = 1464};
        writeArchive(archives, std::string("costly-") + name, small.build());
    }
    writeArchive(archives, "costly-dct-full",
                 grptest::CostlyArchive{.kind = grptest::CostlyKind::Dct, .entries = 40}.build());

    const fs::path lz = root / "lz";
    // The counts reach different tokens: 0 has none, 1 only a literal, 7 adds a short match, 48
    // the pair of matches, 200 the 9-byte match, and 3000 the distance of 300. The tile size stays
    // the same, so most streams end before three bytes a pixel are written.
    for (const std::uint32_t count : {0u, 1u, 7u, 48u, 200u, 3000u}) {
        writeSeed(lz, "lz-" + std::to_string(count), withSize(40, 25, lzStream(count)));
    }

    const fs::path dct = root / "dct";
    struct DctSeed {
        std::uint8_t width, height;
        int version;
        std::uint8_t quantScale;
    };
    // Covers sides that are no multiple of 16, a tile without any macroblock (0 x 0), the largest
    // tile two size bytes can ask for, and versions 0 and 2, which take the absolute DC values in
    // dctTile().
    for (const DctSeed s : {DctSeed{16, 16, 3, 1}, DctSeed{32, 16, 3, 8}, DctSeed{17, 9, 3, 255},
                            DctSeed{16, 32, 2, 4}, DctSeed{48, 48, 0, 16}, DctSeed{0, 0, 3, 1},
                            DctSeed{255, 255, 3, 4}}) {
        writeSeed(dct,
                  "dct-" + std::to_string(s.width) + "x" + std::to_string(s.height) + "-v" +
                      std::to_string(s.version) + "-q" + std::to_string(s.quantScale),
                  withSize(s.width, s.height, dctTile(s.width, s.height, s.version, s.quantScale)));
    }
    const fs::path bmp = root / "bmp_read";
    const std::vector<Bytes> bmps = bmpSeeds();
    for (std::size_t i = 0; i < bmps.size(); ++i) {
        writeSeed(bmp, "bmp-" + std::to_string(i) + ".bmp", bmps[i]);
    }
    return 0;
}
