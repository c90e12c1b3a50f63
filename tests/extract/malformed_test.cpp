// Hostile archives: one table of malformed inputs, each run through the whole
// walk. Whatever the bytes, the run ends as the bounds rules say: a damaged
// directory ends it with one error line and exit code 1; a damaged entry gets
// one warning naming it and the other entries are still extracted byte for
// byte; and no file ever appears outside the output folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "common/le_write.h"
#include "dct/dct_stream_writer.h"
#include "extract/damage.h"
#include "support/archive_builder.h"
#include "support/fresh_folder_run.h"
#include "support/lz_stream_writer.h"
#include "support/run_archive.h"

namespace {

using grp::DctStreamWriter;
using grp::RunStatus;
using grptest::Bytes;
using grptest::Entry;
using grptest::Image;
using grptest::TempDir;
using grptest::Tile;

namespace fs = std::filesystem;

using grptest::counting;
using grptest::wholeImage;

template <typename Build>
Bytes lz(Build build, std::uint32_t outputSize) {
    grptest::LzStreamWriter writer;
    build(writer);
    return writer.finish(outputSize);
}

Bytes withTile(Tile tile, std::uint8_t format = 1, std::uint8_t compression = 0,
               std::uint16_t width = 4, std::uint16_t height = 4) {
    Image image{.width = width,
                .height = height,
                .pixelFormat = format,
                .compression = compression,
                .palette = grptest::paletteFor(format)};
    image.tiles.push_back(std::move(tile));
    return image.build();
}

// A DCT record of one tile over a width x height image; the tile's data ends
// the record.
Bytes dctRecord(std::uint16_t width, std::uint16_t height, Bytes data) {
    Image image{.width = width, .height = height, .compression = 1};
    image.tiles.push_back(Tile{.width = width, .height = height, .data = std::move(data)});
    return image.build();
}

// `macroblocks` macroblocks whose six blocks each hold a DC and then what
// `ac` writes (which must end the block).
template <typename Ac>
Bytes dctBlocks(int version, std::uint8_t quantScale, int macroblocks, Ac ac) {
    DctStreamWriter writer(version);
    for (int m = 0; m < macroblocks; ++m) {
        for (int b = 0; b < 6; ++b) {
            const auto component = b == 0   ? grp::DctComponent::Chroma0
                                   : b == 1 ? grp::DctComponent::Chroma1
                                            : grp::DctComponent::Luminance;
            if (version < 3) {
                writer.fixedDc(b % 2 == 0 ? -512 : 511);
            } else {
                writer.dcDifference(component, b % 2 == 0 ? 2047 : -2047);
            }
            ac(writer);
        }
    }
    return writer.tile(quantScale);
}

// Fixed-DC macroblocks, each told apart by its number: the stream holds the
// macroblocks `numbers` in this order.
Bytes dctNumbered(std::initializer_list<int> numbers) {
    DctStreamWriter writer(2);
    for (const int m : numbers) {
        for (int b = 0; b < 6; ++b) {
            writer.fixedDc(40 * m + 7 * b - 250);
            writer.runLevel(0, m % 2 == 0 ? 1 : -1);
            writer.endOfBlock();
        }
    }
    return writer.tile(6);
}

Bytes dctFlat(int macroblocks) {
    return dctBlocks(3, 4, macroblocks, [](DctStreamWriter& w) { w.endOfBlock(); });
}

// --- The cases ----------------------------------------------------------------

struct Damage {
    const char* name;
    std::function<Bytes()> archive;
    RunStatus status;
    // Expected in standard error (or, for the fixed failure lines, standard
    // output); empty: nothing may be printed on standard error.
    std::string message;
    std::set<std::string> files;  // the whole content of the output folder
    // When set, BAD.BMP must equal the one that this record gives in its place.
    std::function<Bytes()> sameAs = {};
};

Bytes goodBefore() { return wholeImage(1, 2, 4, 2).build(); }
Bytes goodAfter() { return wholeImage(2, 0, 3, 2).build(); }

// Two good entries around a damaged one: GOOD1, BAD, GOOD2.
Bytes around(const Bytes& bad, const std::string& badName = "BAD") {
    return grptest::buildArchive({{"GOOD1", goodBefore()}, {badName, bad}, {"GOOD2", goodAfter()}});
}

const std::set<std::string> kAll{"GOOD1.BMP", "BAD.BMP", "GOOD2.BMP"};
const std::set<std::string> kGood{"GOOD1.BMP", "GOOD2.BMP"};

std::vector<Damage> damages() {
    auto patched = [](std::size_t at, Bytes bytes) {
        return [at, bytes] {
            Bytes archive = around(wholeImage(1, 0, 4, 1).build());
            std::copy(bytes.begin(), bytes.end(),
                      archive.begin() + static_cast<std::ptrdiff_t>(at));
            return archive;
        };
    };
    const std::size_t bad = grptest::entryOffset(1);
    return {
        // The directory: nothing in it can be trusted, the run ends.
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
             Bytes a(8);
             a[0] = 0x00;
             a[1] = 0x01;
             return a;
         },
         RunStatus::Failed,
         "error: the directory of 256 bytes reaches past the end of the archive",
         {}},
        {"archive cut inside its directory",
         [] {
             Bytes a = around(wholeImage(1, 0, 4, 1).build());
             a.resize(grptest::entryOffset(2) + 5);
             return a;
         },
         RunStatus::Failed,
         "reaches past the end of the archive",
         {}},
        {"entry table larger than the directory",
         patched(4, {200, 0}),
         RunStatus::Failed,
         "error: the table of 200 entries does not fit into the",
         {}},

        // Entries: the entry is skipped with a warning.
        {"nameOffset outside the directory", patched(bad, {0xFF, 0x7F}), RunStatus::Completed,
         "warning: entry 1: the name at offset 32767 does not end inside the directory", kGood},
        {"name without NUL inside the directory",
         [] {
             Bytes a = grptest::buildArchive(
                 {{"GOOD1", goodBefore()}, {"BAD", wholeImage(1, 0, 4, 1).build()}});
             const std::size_t size = a[0] | (a[1] << 8);
             a[grptest::entryOffset(1)] = static_cast<std::uint8_t>(size - 2);  // "D\0" at the end
             a[size - 1] = 'X';  // the last name loses its NUL
             return a;
         },
         RunStatus::Completed,
         "warning: entry 1: the name at offset",
         {"GOOD1.BMP"}},
        {"record offset past the file", patched(bad + 8, {0xFF, 0xFF, 0xFF, 0x7F}),
         RunStatus::Completed, "warning: BAD: the record at offset 2147483647", kGood},
        {"record offset at 4 GiB - 1", patched(bad + 8, {0xFF, 0xFF, 0xFF, 0xFF}),
         RunStatus::Completed, "warning: BAD: the record at offset 4294967295", kGood},
        {"record size larger than the record buffer", patched(bad + 4, {0x01, 0xF3, 0x11}),
         RunStatus::Completed,
         "warning: BAD: the record of 1176321 bytes is larger than the 1176320-byte record buffer",
         kGood},
        {"archive cut inside a record",
         [] {
             Bytes a = grptest::buildArchive(
                 {{"GOOD1", goodBefore()}, {"BAD", wholeImage(1, 0, 4, 1).build()}});
             a.pop_back();
             return a;
         },
         RunStatus::Completed,
         "warning: BAD: the record at offset",
         {"GOOD1.BMP"}},
        {"recordSize 0", patched(bad + 4, {0, 0, 0}), RunStatus::Completed,
         "warning: BAD: the record of 0 bytes is shorter than its 16-byte header", kGood},

        // Records: warning, no file.
        {"tileCount 255 in a tiny record",
         [] {
             Bytes r = wholeImage(1, 0, 4, 1).build();
             r[4] = 255;
             return around(r);
         },
         RunStatus::Completed,
         "warning: BAD: the table of 255 tiles reaches past the end of the record", kGood},
        {"palette outside the record",
         [] {
             Image i = wholeImage(1, 0, 4, 1);
             i.paletteOffset = 100;
             return around(i.build());
         },
         RunStatus::Completed, "warning: BAD: the palette at offset 100 reaches past the end",
         kGood},
        {"16-colour palette cut by the record's end",
         [] {
             Image i = wholeImage(0, 0, 4, 1);
             Bytes r = i.build();
             grp::put24le(r, 8, static_cast<std::uint32_t>(r.size() - 31));
             return around(r);
         },
         RunStatus::Completed, "warning: BAD: the palette at offset", kGood},
        {"stored tile data outside the record",
         [] {
             return around(withTile(Tile{.width = 4, .height = 4, .data = {1, 2, 3}}));
         },
         RunStatus::Completed, "warning: BAD: tile 0 data at offset", kGood},
        {"LZ tile data offset past the record",
         [] {
             return around(withTile(Tile{.width = 4, .height = 4, .dataOffset = 0xFFFFFF}, 1, 2));
         },
         RunStatus::Completed, "warning: BAD: tile 0 data at offset 16777215", kGood},
        {"DCT tile shorter than its header",
         [] {
             Bytes r = dctRecord(16, 16, Bytes(8));
             r.resize(r.size() - 1);
             return around(r);
         },
         RunStatus::Completed, "warning: BAD: tile 0 data at offset", kGood},
        {"image larger than the canvas (4-bit)",
         [] {
             Image i = wholeImage(0, 0, 4, 1);
             i.width = 1000;
             i.height = 1000;
             return around(i.build());
         },
         RunStatus::Completed,
         "warning: BAD: the image 1000x1000 does not fit the 462848-byte canvas", kGood},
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
             return around(withTile(Tile{.width = 65535, .height = 65535, .data = Bytes(8)}, 1, 2));
         },
         RunStatus::Completed, "warning: BAD: tile 0 65535x65535 is larger than any image", kGood},

        // Tiles: clipped to the image, overlapping, data anywhere in the record.
        {"tile outside the image is clipped",
         [] {
             return around(
                 withTile(Tile{.width = 4, .height = 4, .x = 2, .y = 3, .data = Bytes(16, 9)}));
         },
         RunStatus::Completed, "", kAll},
        {"tile wholly outside the image",
         [] {
             return around(withTile(
                 Tile{.width = 4, .height = 4, .x = 0xFFFF, .y = 0xFFFF, .data = Bytes(16, 9)}));
         },
         RunStatus::Completed, "", kAll},
        {"overlapping tiles sharing their data with the tile table",
         [] {
             Image i{.width = 8, .height = 4, .pixelFormat = 1, .palette = grptest::paletteFor(1)};
             i.tiles.push_back(Tile{.width = 8, .height = 4, .data = counting(32)});
             i.tiles.push_back(Tile{.width = 6, .height = 3, .x = 1, .y = 1, .dataOffset = 0});
             i.tiles.push_back(Tile{.width = 8, .height = 4, .x = 4, .y = 2, .dataOffset = 16});
             return around(i.build());
         },
         RunStatus::Completed, "", kAll},
        {"overlapping DCT tiles, one outside the image",
         [] {
             Image i{.width = 24, .height = 20, .compression = 1};
             i.tiles.push_back(Tile{.width = 16, .height = 16, .data = dctFlat(1)});
             i.tiles.push_back(Tile{.width = 16, .height = 16, .x = 8, .y = 4, .data = dctFlat(1)});
             i.tiles.push_back(Tile{.width = 16, .height = 16, .x = 40, .data = dctFlat(1)});
             return around(i.build());
         },
         RunStatus::Completed, "", kAll},

        // LZ streams: decoding stops, the image is still written.
        {"LZ distance before the start",
         [] {
             return around(withTile(Tile{.width = 4,
                                         .height = 4,
                                         .data = lz(
                                             [](auto& w) {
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
                                                 for (int i = 0; i < 40; ++i) w.bits(1, 1);
                                             },
                                             16)},
                                    1, 2));
         },
         RunStatus::Completed, "a length extension has 32 or more 1 bits", kAll},
        {"LZ stream that stops early",
         [] {
             return around(withTile(
                 Tile{.width = 4, .height = 4, .data = lz([](auto& w) { w.literal(1); }, 16)}, 1,
                 2));
         },
         RunStatus::Completed,
         "stopped after 4 of 16 bytes: the stream runs past the end of the record", kAll},
        // CUT points at BAD's record but ends 3 bytes short of it, inside
        // its LZ stream; AGAIN, BAD's record once more, has it kept for
        // reuse. CUT is decoded from its own bytes.
        {"an entry at the offset of another record, with a smaller size",
         [] {
             const Bytes record = wholeImage(1, 2, 4, 4).build();
             Bytes a = grptest::buildArchive({{"GOOD1", goodBefore()},
                                              {"BAD", record},
                                              {"CUT", {}, 1},
                                              {"AGAIN", {}, 1},
                                              {"GOOD2", goodAfter()}});
             grp::put24le(a, grptest::entryOffset(2) + 4,
                          static_cast<std::uint32_t>(record.size() - 3));
             return a;
         },
         RunStatus::Completed,
         "warning: CUT: tile 0: LZ decoding stopped after 12 of 16 bytes: the stream runs past "
         "the end of the record",
         {"GOOD1.BMP", "BAD.BMP", "CUT.BMP", "AGAIN.BMP", "GOOD2.BMP"}},
        {"LZ streams of two tiles that stop early: one warning",
         [] {
             Image i{.width = 4, .height = 4, .pixelFormat = 2, .compression = 2};
             const Bytes cut = lz([](auto& w) { w.literal(1); }, 32);
             i.tiles.push_back(Tile{.width = 4, .height = 4, .data = cut});
             // The same stream, over the right half of tile 0.
             i.tiles.push_back(Tile{.width = 4, .height = 4, .x = 2, .dataOffset = 48});
             return around(i.build());
         },
         RunStatus::Completed, "warning: BAD: tile 0: LZ decoding stopped after 4 of 32 bytes",
         kAll},
        // Nothing of it shows, so it is not decoded.
        {"LZ tile of no pixels with output to write",
         [] {
             return around(withTile(
                 Tile{.width = 0, .height = 0, .data = lz([](auto& w) { w.literal(1); }, 1)}, 1,
                 2));
         },
         RunStatus::Completed, "", kAll},

        // DCT streams.
        {"DCT stream that stops early", [] { return around(dctRecord(32, 32, dctFlat(1))); },
         RunStatus::Completed,
         "warning: BAD: tile 0: the DCT stream runs past the end of the record", kAll},
        {"DCT streams of two tiles that stop early: one warning",
         [] {
             Image i{.width = 32, .height = 32, .compression = 1};
             i.tiles.push_back(Tile{.width = 32, .height = 32, .data = dctFlat(1)});
             // The same stream, over the right half of tile 0.
             i.tiles.push_back(Tile{.width = 32, .height = 32, .x = 16, .dataOffset = 48});
             return around(i.build());
         },
         RunStatus::Completed,
         "warning: BAD: tile 0: the DCT stream runs past the end of the record", kAll},
        // A 48x64 tile over a 24x20 image: the stream codes columns of four
        // macroblocks; only 0, 1 (first column) and 4, 5 (second) can be
        // seen, and nothing after 5 is read.
        {"DCT tile larger than its image, its stream cut after what can be seen",
         [] {
             Image i{.width = 24, .height = 20, .compression = 1};
             i.tiles.push_back(
                 Tile{.width = 48, .height = 64, .data = dctNumbered({0, 1, 2, 3, 4, 5})});
             return around(i.build());
         },
         RunStatus::Completed, "", kAll,
         [] {
             Image i{.width = 24, .height = 20, .compression = 1};
             i.tiles.push_back(Tile{.width = 24, .height = 20, .data = dctNumbered({0, 1, 4, 5})});
             return i.build();
         }},
        {"DCT tile wholly outside its image, with nothing but its header",
         [] {
             Image i{.width = 16, .height = 16, .compression = 1};
             i.tiles.push_back(Tile{.width = 16, .height = 16, .data = dctNumbered({3})});
             i.tiles.push_back(Tile{.width = 256, .height = 256, .x = 16, .data = Bytes(8)});
             return around(i.build());
         },
         RunStatus::Completed, "", kAll, [] { return dctRecord(16, 16, dctNumbered({3})); }},
        {"DCT stream that ends at the record's end",
         [] { return around(dctRecord(32, 32, dctFlat(4))); }, RunStatus::Completed, "", kAll},
        {"DCT tile of no pixels with nothing but its header",
         [] { return around(dctRecord(0, 0, Bytes(8))); }, RunStatus::Completed, "", kAll},
        {"DCT escapes with runs past 63 are dropped",
         [] {
             return around(dctRecord(16, 16, dctBlocks(3, 255, 1, [](DctStreamWriter& w) {
                                         w.escape(63, 511);  // would be coefficient 64
                                     })));
         },
         RunStatus::Completed, "", kAll,
         [] {
             return dctRecord(16, 16,
                              dctBlocks(3, 255, 1, [](DctStreamWriter& w) { w.endOfBlock(); }));
         }},
        {"DCT escape after coefficient 63",
         [] {
             return around(dctRecord(16, 16, dctBlocks(2, 7, 1, [](DctStreamWriter& w) {
                                         w.escape(62, -3);  // coefficient 63
                                         w.escape(0, 100);  // past it: dropped
                                     })));
         },
         RunStatus::Completed, "", kAll,
         [] {
             return dctRecord(16, 16, dctBlocks(2, 7, 1, [](DctStreamWriter& w) {
                                  w.escape(62, -3);
                                  w.endOfBlock();
                              }));
         }},
        {"DCT extreme levels with quantScale 255",
         [] {
             Image i{.width = 32, .height = 16, .compression = 1};
             for (const int version : {2, 3}) {
                 const auto extremes = [](DctStreamWriter& w) {
                     for (int n = 1; n < 64; ++n) w.escape(0, n % 2 == 0 ? -512 : 511);
                     w.endOfBlock();
                 };
                 i.tiles.push_back(Tile{.width = 16,
                                        .height = 16,
                                        .x = static_cast<std::uint16_t>(16 * (version - 2)),
                                        .data = dctBlocks(version, 255, 1, extremes)});
             }
             return around(i.build());
         },
         RunStatus::Completed, "", kAll},
        // 40 tiles of 23 to 37 macroblocks each, on one stream: the first
        // 11 (407) are within twice what the record, under 700 bytes, can
        // need (12 + some 200).
        {"DCT tiles on one stream asking for more work than the record can need",
         [] {
             Image i{.width = 96, .height = 20, .compression = 1};
             for (std::uint16_t t = 0; t < 40; ++t) {
                 i.tiles.push_back(Tile{.width = static_cast<std::uint16_t>(96 - t),
                                        .height = 100,
                                        .dataOffset = 16 + 16 * 40});
             }
             i.tiles.back().data = dctFlat(1);
             i.tiles.back().dataOffset.reset();
             return around(i.build());
         },
         RunStatus::Completed,
         "warning: BAD: tiles 11 to 39 are not decoded: the record asks for more than 2 times "
         "the decoding that its picture and its size need\n",
         kAll},
        {"DCT stream of twelve-zero runs",
         [] {
             return around(dctRecord(
                 16, 16, dctBlocks(3, 255, 1, [](DctStreamWriter& w) { w.bits(0, 12); })));
         },
         RunStatus::Completed, "", kAll},

        // Entry names: nothing leads out of the output folder.
        {"entry name with '/'",
         [] { return around(goodBefore(), "../../x/BAD"); },
         RunStatus::Completed,
         "",
         {"GOOD1.BMP", ".BMP", "GOOD2.BMP"}},
        {"entry name of an absolute path",
         [] { return around(goodBefore(), "/tmp/BAD"); },
         RunStatus::Completed,
         "",
         {"GOOD1.BMP", "_tmp_BAD.BMP", "GOOD2.BMP"}},
        {"entry name '..'",
         [] { return around(goodBefore(), ".."); },
         RunStatus::Completed,
         "",
         {"GOOD1.BMP", ".BMP", "GOOD2.BMP"}},
        {"entry name 'a/..'",
         [] { return around(goodBefore(), "a/../.."); },
         RunStatus::Completed,
         "",
         {"GOOD1.BMP", "a_.BMP", "GOOD2.BMP"}},
        {"entry name with control bytes",
         [] { return around(goodBefore(), "B\tA\rD\x1B"); },
         RunStatus::Completed,
         "",
#ifdef _WIN32
         {"GOOD1.BMP", "B_A_D_.BMP", "GOOD2.BMP"}},  // not allowed in Windows file names
#else
         {"GOOD1.BMP", "B\tA\rD\x1B.BMP", "GOOD2.BMP"}},
#endif
        {"damaged entry named with a line end",
         [] {
             Bytes r = goodBefore();
             r[4] = 255;
             return around(r, "B\nA\x7F");
         },
#ifdef _WIN32
         RunStatus::Completed, "warning: B_A\\x7F: the table of 255 tiles", kGood},
#else
         RunStatus::Completed, "warning: B\\x0AA\\x7F: the table of 255 tiles", kGood},
#endif
        {"entry name too long for a file name",
         [] { return around(goodBefore(), std::string(300, 'N')); },
#ifdef _WIN32
         RunStatus::Failed,
         "file create errror.[",
         {"GOOD1.BMP"}},
#else
         // The file system refuses the name: a damaged entry.
         RunStatus::Completed, ".BMP: cannot create (File name too long)\n", kGood},
#endif
    };
}

// Everything under `root`, as paths relative to it.
std::set<std::string> everythingUnder(const fs::path& root) {
    std::set<std::string> found;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        found.insert(fs::relative(item.path(), root).string());
    }
    return found;
}

TEST(MalformedArchive, EachBoundHoldsAndTheOtherEntriesAreExtracted) {
    TempDir reference;
    ASSERT_EQ(runArchive(around(wholeImage(1, 0, 4, 1).build()), reference).status,
              RunStatus::Completed);
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        // The files go to root/out/; nothing else may appear under root.
        TempDir root;
        const fs::path out = root.path() / "out";
        fs::create_directory(out);
        const auto run = runArchive(damage.archive(), root, (out / "").string());

        EXPECT_EQ(run.status, damage.status);
        if (damage.message.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE((run.err + run.out).find(damage.message), std::string::npos)
                << run.err << run.out;
        }
        std::set<std::string> expected{"out"};
        for (const auto& file : damage.files) expected.insert((fs::path("out") / file).string());
        EXPECT_EQ(everythingUnder(root.path()), expected);

        if (damage.status == RunStatus::Failed) {
            EXPECT_EQ(run.out.find("completed!"), std::string::npos);
            // A damaged directory is one error line; a file that cannot be
            // created is a line on standard output.
            if (damage.message.starts_with("error: ")) {
                EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            }
        } else {
            EXPECT_NE(run.out.find("completed!\n"), std::string::npos);
        }
        for (const std::string good : {"GOOD1.BMP", "GOOD2.BMP"}) {
            if (!damage.files.contains(good)) continue;
            EXPECT_EQ(grptest::readFile(out / good), grptest::readFile(reference.path() / good))
                << good;
        }
        if (damage.sameAs) {
            TempDir twin;
            ASSERT_EQ(runArchive(around(damage.sameAs()), twin).err, "");
            EXPECT_EQ(grptest::readFile(out / "BAD.BMP"),
                      grptest::readFile(twin.path() / "BAD.BMP"));
        }
        // Each problem is one line of its own.
        if (!run.err.empty()) {
            EXPECT_EQ(run.err.back(), '\n');
        }
        EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// Each damaged archive of the table runs alike on every thread count.
TEST(MalformedArchive, EveryThreadCountGivesTheRunOfOneThread) {
    for (const auto& damage : damages()) {
        SCOPED_TRACE(damage.name);
        grptest::expectSameOnEveryThreadCount(damage.archive());
    }
}

// The words of every kind of damage, whole, with the numbers each carries:
// the table above finds several of them only by a part. Directory damage,
// and only that, ends the run.
TEST(Damage, EachKindInItsOwnWords) {
    using grp::DamageKind;
    struct Case {
        grp::Damage damage;
        const char* words;
        bool endsTheRun;
    };
    const Case cases[] = {
        {{.kind = DamageKind::ArchiveShorterThanHeader},
         "the archive is shorter than its 8-byte header",
         true},
        {{.kind = DamageKind::DirectorySizeOutOfRange, .size = 32769},
         "the directory size 32769 is not within 8 to 32768 bytes",
         true},
        {{.kind = DamageKind::DirectoryPastEnd, .size = 256},
         "the directory of 256 bytes reaches past the end of the archive",
         true},
        {{.kind = DamageKind::EntryTableTooLarge, .size = 44, .count = 200},
         "the table of 200 entries does not fit into the 44-byte directory",
         true},
        {{.kind = DamageKind::NameOutsideDirectory, .offset = 32767},
         "the name at offset 32767 does not end inside the directory",
         false},
        {{.kind = DamageKind::RecordTooLarge, .size = 1176321},
         "the record of 1176321 bytes is larger than the 1176320-byte record buffer",
         false},
        {{.kind = DamageKind::RecordPastEnd, .offset = 4294967295, .size = 20},
         "the record at offset 4294967295 (20 bytes) reaches past the end of the archive",
         false},
        {{.kind = DamageKind::RecordShorterThanHeader, .size = 6},
         "the record of 6 bytes is shorter than its 16-byte header",
         false},
        {{.kind = DamageKind::TileTablePastEnd, .size = 36, .count = 255},
         "the table of 255 tiles reaches past the end of the record (36 bytes)",
         false},
        {{.kind = DamageKind::ImageTooLarge, .width = 65535, .height = 3},
         "the image 65535x3 does not fit the 462848-byte canvas",
         false},
        {{.kind = DamageKind::PalettePastEnd, .offset = 100, .size = 68},
         "the palette at offset 100 reaches past the end of the record (68 bytes)",
         false},
        {{.kind = DamageKind::TileTooLarge, .tile = 2, .width = 65535, .height = 65535},
         "tile 2 65535x65535 is larger than any image",
         false},
        {{.kind = DamageKind::TileDataPastEnd, .offset = 16777215, .size = 40, .tile = 0},
         "tile 0 data at offset 16777215 reaches past the end of the record (40 bytes)",
         false},
        {{.kind = DamageKind::LzStreamStopped,
          .size = 16,
          .tile = 1,
          .written = 4,
          .lzStop = grp::LzStop::StreamPastEnd},
         "tile 1: LZ decoding stopped after 4 of 16 bytes: the stream runs past the end of the "
         "record",
         false},
        {{.kind = DamageKind::DctStreamPastEnd, .tile = 3},
         "tile 3: the DCT stream runs past the end of the record",
         false},
        {{.kind = DamageKind::WorkBoundReached, .count = 255, .tile = 3},
         "tiles 3 to 254 are not decoded: the record asks for more than 2 times the decoding "
         "that its picture and its size need",
         false},
        {{.kind = DamageKind::WorkBoundReached, .count = 40, .tile = 39},
         "tile 39 is not decoded: the record asks for more than 2 times the decoding that its "
         "picture and its size need",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grp::describe(c.damage), c.words);
        EXPECT_EQ(grp::endsTheRun(c.damage.kind), c.endsTheRun) << c.words;
    }
}

}  // namespace
