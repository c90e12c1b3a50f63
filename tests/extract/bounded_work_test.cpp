// The work the extractor saves must never show: covered tiles left
// undecoded, LZ tiles decoded only down to their image's last row, records
// shared by several entries decoded once and replayed. Every run here is made
// twice, with the shortcuts and on the plain path (GraphExtractor::
// useShortcuts(false)), and both must write the same files byte for byte,
// print the same and tell the same outcomes. Below them, the pieces they
// rest on: what a placement writes (placedArea), LZ decoding that ends after
// the bytes wanted, and the pattern copy of overlapping matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/cpu_features.h"
#include "common/globals.h"
#include "common/le_write.h"
#include "dct/dct_encoder.h"
#include "dct/dct_stream_writer.h"
#include "dct/jpeg_load.h"
#include "extract/graph_extractor.h"
#include "extract/record_check.h"
#include "extract/record_decode.h"
#include "lz/decode_lz.h"
#include "lz/lz_encoder.h"
#include "lz/lz_reference_decoder.h"
#include "support/archive_builder.h"
#include "support/costly_archive.h"
#include "support/fresh_folder_run.h"
#include "support/lz_stream_writer.h"

namespace {

using grp::RecordOutcome;
using grp::RunStatus;
using grptest::Bytes;
using grptest::counting;
using grptest::Entry;
using grptest::Image;
using grptest::LzStreamWriter;
using grptest::TempDir;
using grptest::Tile;

namespace fs = std::filesystem;

// --- Runs on both paths -------------------------------------------------------

struct Extraction {
    RunStatus status = RunStatus::Failed;
    std::string out;
    std::string err;
    std::vector<RecordOutcome> outcomes;
    std::map<std::string, Bytes> files;
};

Extraction extract(const Bytes& archive, bool shortcuts) {
    TempDir folder;
    const fs::path path = folder.path() / "GRAPH.GRP";
    grptest::writeFile(path, archive);
    grp::g_outputDir = folder.prefix();
    std::ostringstream out;
    std::ostringstream err;
    grp::Console console{out, err};
    grp::GraphExtractor extractor(console);
    extractor.useShortcuts(shortcuts);
    Extraction run;
    extractor.observeEntries([&](std::uint32_t, std::uint32_t, RecordOutcome outcome) {
        run.outcomes.push_back(outcome);
    });
    {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
            std::fopen(path.string().c_str(), "rb"), std::fclose);
        if (!file) throw std::runtime_error("cannot open " + path.string());
        run.status = extractor.extractArchive(file.get());
    }
    fs::remove(path);
    for (const auto& item : fs::directory_iterator(folder.path())) {
        run.files[item.path().filename().string()] = grptest::readFile(item.path());
    }
    run.out = out.str();
    run.err = err.str();
    return run;
}

// Both paths over `archive`; returns the run with the shortcuts.
Extraction expectBothPathsAlike(const Bytes& archive) {
    const Extraction plain = extract(archive, false);
    Extraction fast = extract(archive, true);
    EXPECT_EQ(fast.status, plain.status);
    EXPECT_EQ(fast.out, plain.out);
    EXPECT_EQ(fast.err, plain.err);
    EXPECT_EQ(fast.outcomes, plain.outcomes);
    std::vector<std::string> differing;
    for (const auto& [name, bytes] : plain.files) {
        const auto other = fast.files.find(name);
        if (other == fast.files.end() || other->second != bytes) differing.push_back(name);
    }
    for (const auto& [name, bytes] : fast.files) {
        if (!plain.files.contains(name)) differing.push_back(name);
    }
    EXPECT_TRUE(differing.empty()) << "files that differ: " << ::testing::PrintToString(differing);
    return fast;
}

// --- Records ------------------------------------------------------------------

// An LZ stream of `literals` counting bytes that promises outputSize: the
// decoder runs out of stream at the next word after them.
Bytes cutLz(std::uint32_t outputSize, std::uint32_t literals, std::uint8_t first = 1) {
    LzStreamWriter writer;
    for (std::uint32_t i = 0; i < literals; ++i) {
        writer.literal(static_cast<std::uint8_t>(first + i));
    }
    return writer.finish(outputSize);
}

// `macroblocks` DCT macroblocks of fixed DCs, each told apart by `seed`.
Bytes dctFlat(int macroblocks, int seed = 0) {
    grp::DctStreamWriter writer(2);
    for (int m = 0; m < macroblocks; ++m) {
        for (int b = 0; b < 6; ++b) {
            writer.fixedDc((37 * (m + seed) + 11 * b) % 900 - 450);
            writer.endOfBlock();
        }
    }
    return writer.tile(4);
}

Image image(std::uint16_t width, std::uint16_t height, std::uint8_t format,
            std::uint8_t compression) {
    return Image{.width = width,
                 .height = height,
                 .pixelFormat = format,
                 .compression = compression,
                 .palette = compression == 1 ? Bytes{} : grptest::paletteFor(format)};
}

// Puts `data` at the very end of the record, carried by a tile outside the
// image, and points tile `index` at it, so that a cut stream is cut by the
// record's end and not continued by the next tile's data. Call it after
// every other tile is in.
void dataAtEnd(Image& record, std::size_t index, Bytes data) {
    record.tiles.push_back(
        Tile{.width = 1, .height = 1, .x = 0xFFFF, .y = 0xFFFF, .data = std::move(data)});
    std::size_t at = 16 + 16 * record.tiles.size() + record.palette.size();
    for (std::size_t j = 0; j + 1 < record.tiles.size(); ++j) at += record.tiles[j].data.size();
    record.tiles[index].dataOffset = static_cast<std::uint32_t>(at);
}

struct Case {
    const char* name;
    std::function<Bytes()> archive;
    // The lines of standard error, each by its beginning; none: it stays empty.
    std::vector<std::string> messages;
    std::function<void(const Extraction&)> also = {};
};

std::vector<Case> cases() {
    return {
        {"entries that share a record, with another picture between",
         [] {
             Image shared = image(8, 4, 1, 0);  // the top right 4x2 is left over
             shared.tiles.push_back(Tile{.width = 4, .height = 4, .data = counting(16)});
             shared.tiles.push_back(
                 Tile{.width = 4, .height = 2, .x = 4, .y = 2, .data = counting(8, 100)});
             return grptest::buildArchive({{"P1", shared.build()},
                                           {"Q", grptest::wholeImage(1, 0, 8, 4, 200).build()},
                                           {"P2", {}, 0},
                                           {"P3", {}, 0}});
         },
         {},
         [](const Extraction& run) {
             // What the replay leaves alone shows the picture before.
             EXPECT_NE(run.files.at("P1.BMP"), run.files.at("P2.BMP"));
         }},
        {"a shared 16-colour record over the nibble exchange of the last write",
         [] {
             Image shared = image(8, 4, 0, 2);
             shared.tiles.push_back(
                 Tile{.width = 4, .height = 4, .data = grptest::lzLiterals(counting(8, 0x12))});
             return grptest::buildArchive({{"Q", grptest::wholeImage(0, 0, 8, 4, 0x35).build()},
                                           {"R1", shared.build()},
                                           {"R2", {}, 1},
                                           {"R3", {}, 1}});
         },
         {},
         [](const Extraction& run) { EXPECT_NE(run.files.at("R1.BMP"), run.files.at("R2.BMP")); }},
        {"a shared record with a damaged stream warns under each entry's name",
         [] {
             Image shared = image(4, 4, 1, 2);
             shared.tiles.push_back(Tile{.width = 4, .height = 4, .data = cutLz(16, 1)});
             return grptest::buildArchive({{"X", shared.build()}, {"Y", {}, 0}, {"Z", {}, 0}});
         },
         {"warning: X: tile 0: LZ decoding stopped after 4 of 16 bytes",
          "warning: Y: tile 0: LZ decoding stopped after 4 of 16 bytes",
          "warning: Z: tile 0: LZ decoding stopped after 4 of 16 bytes"}},
        {"entries taking turns among more records than are kept",
         [] {
             std::vector<Entry> entries;
             for (std::size_t n = 0; n < 18; ++n) {
                 std::string name = "C";
                 name += std::to_string(n);
                 if (n >= 6) {
                     entries.push_back({name, {}, n % 6});
                     continue;
                 }
                 const auto k = static_cast<std::uint8_t>(n);
                 Image record = image(6, 3, 1, n % 2 == 0 ? 0 : 2);
                 const Bytes pixels = counting(9, static_cast<std::uint8_t>(40 * k));
                 record.tiles.push_back(
                     Tile{.width = 3,
                          .height = 3,
                          .x = static_cast<std::uint16_t>(n % 4),
                          .data = n % 2 == 0 ? pixels : grptest::lzLiterals(pixels)});
                 entries.push_back({name, record.build()});
             }
             return grptest::buildArchive(entries);
         },
         {}},
        {"a record at the offset of another but longer is decoded afresh",
         [] {
             Image cut = image(4, 4, 1, 2);
             cut.tiles.push_back(Tile{.width = 4, .height = 4, .data = cutLz(16, 1)});
             const Bytes first = cut.build();
             const Bytes next = grptest::wholeImage(1, 0, 4, 4, 0x61).build();
             Bytes archive = grptest::buildArchive({{"S", first}, {"T", next}, {"U", {}, 0}});
             // U: S's record and T's after it, where S's stream goes on.
             grp::put24le(archive, grptest::entryOffset(2) + 4,
                          static_cast<std::uint32_t>(first.size() + next.size()));
             return archive;
         },
         {"warning: S: tile 0: LZ decoding stopped after 4 of 16 bytes"},
         [](const Extraction& run) { EXPECT_NE(run.files.at("S.BMP"), run.files.at("U.BMP")); }},
        {"a tile that two later tiles cover together is not decoded",
         [] {
             Image record = image(8, 4, 1, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 4});
             record.tiles.push_back(
                 Tile{.width = 4, .height = 4, .data = grptest::lzLiterals(counting(16, 1))});
             record.tiles.push_back(Tile{
                 .width = 4, .height = 4, .x = 4, .data = grptest::lzLiterals(counting(16, 50))});
             dataAtEnd(record, 0, cutLz(32, 1));
             return grptest::buildArchive({{"COVERED", record.build()}});
         },
         {}},
        {"a 4-bit tile at an odd x covers the byte it lands on",
         [] {
             Image record = image(16, 2, 0, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 2});
             record.tiles.push_back(Tile{
                 .width = 8, .height = 2, .x = 1, .data = grptest::lzLiterals(counting(8, 9))});
             dataAtEnd(record, 0, cutLz(8, 1));
             return grptest::buildArchive({{"ODD", record.build()}});
         },
         {}},
        {"an 8-bit tile one pixel to the right leaves a column of the one below",
         [] {
             Image record = image(16, 2, 1, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 2});
             record.tiles.push_back(Tile{
                 .width = 8, .height = 2, .x = 1, .data = grptest::lzLiterals(counting(16, 9))});
             dataAtEnd(record, 0, cutLz(16, 1));
             return grptest::buildArchive({{"ODD", record.build()}});
         },
         {"warning: ODD: tile 0: LZ decoding stopped after 4 of 16 bytes"}},
        {"overlapping damaged tiles, the first partly covered: one warning, for it",
         [] {
             Image record = image(8, 4, 2, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 4});
             record.tiles.push_back(Tile{.width = 8, .height = 4, .x = 2, .y = 1});
             dataAtEnd(record, 0, cutLz(64, 3));
             record.tiles[1].dataOffset = record.tiles[0].dataOffset;
             return grptest::buildArchive({{"SLICE", record.build()}});
         },
         {"warning: SLICE: tile 0: LZ decoding stopped after 4 of 64 bytes"}},
        {"an LZ tile taller than its image, its stream cut below the last row",
         [] {
             Image record = image(4, 2, 1, 2);
             record.tiles.push_back(Tile{.width = 4, .height = 8, .data = cutLz(32, 8)});
             return grptest::buildArchive({{"TALL", record.build()}});
         },
         {},
         [](const Extraction& run) {
             Image same = image(4, 2, 1, 0);
             same.tiles.push_back(Tile{.width = 4, .height = 2, .data = counting(8)});
             EXPECT_EQ(run.files.at("TALL.BMP"),
                       extract(grptest::buildArchive({{"TALL", same.build()}}), true)
                           .files.at("TALL.BMP"));
         }},
        {"an LZ tile taller than its image, its stream cut inside it",
         [] {
             Image record = image(4, 3, 1, 2);
             record.tiles.push_back(Tile{.width = 4, .height = 8, .data = cutLz(32, 8)});
             return grptest::buildArchive({{"TALL", record.build()}});
         },
         {"warning: TALL: tile 0: LZ decoding stopped after 8 of 32 bytes"}},
        {"an LZ tile wider and taller than its image",
         [] {
             Image record = image(4, 2, 2, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 4, .data = cutLz(64, 32)});
             return grptest::buildArchive({{"WIDE", record.build()}});
         },
         {}},
        {"a damaged DCT tile that later tiles cover",
         [] {
             Image record = image(32, 16, 0, 1);
             record.tiles.push_back(Tile{.width = 32, .height = 16});
             record.tiles.push_back(Tile{.width = 16, .height = 16, .data = dctFlat(1, 1)});
             record.tiles.push_back(
                 Tile{.width = 16, .height = 16, .x = 16, .data = dctFlat(1, 2)});
             dataAtEnd(record, 0, dctFlat(1));
             return grptest::buildArchive({{"DCT", record.build()}});
         },
         {}},
        {"a damaged DCT tile partly covered",
         [] {
             Image record = image(32, 16, 0, 1);
             record.tiles.push_back(Tile{.width = 32, .height = 16});
             record.tiles.push_back(
                 Tile{.width = 16, .height = 16, .x = 16, .data = dctFlat(1, 2)});
             dataAtEnd(record, 0, dctFlat(1));
             return grptest::buildArchive({{"DCT", record.build()}, {"AGAIN", {}, 0}});
         },
         {"warning: DCT: tile 0: the DCT stream runs past the end of the record",
          "warning: AGAIN: tile 0: the DCT stream runs past the end of the record"}},
        // Tiles on one stream are decoded once, as far as the furthest of
        // them shows; each still reports only the damage in its own part.
        {"tiles on one cut DCT stream, each showing a part",
         [] {
             Image record = image(48, 16, 0, 1);
             record.tiles.push_back(Tile{.width = 32, .height = 16, .x = 32});
             record.tiles.push_back(Tile{.width = 32, .height = 16});
             dataAtEnd(record, 0, dctFlat(1));
             record.tiles[1].dataOffset = record.tiles[0].dataOffset;
             return grptest::buildArchive({{"ONE", record.build()}});
         },
         {"warning: ONE: tile 1: the DCT stream runs past the end of the record"}},
        {"tiles on one cut LZ stream, each showing a part",
         [] {
             Image record = image(12, 4, 1, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 4, .x = 4, .y = 2});
             record.tiles.push_back(Tile{.width = 8, .height = 4});
             dataAtEnd(record, 0, cutLz(32, 20));
             record.tiles[1].dataOffset = record.tiles[0].dataOffset;
             return grptest::buildArchive({{"ONE", record.build()}});
         },
         {"warning: ONE: tile 1: LZ decoding stopped after"}},
        // Tile 0 shows 2 rows (16 bytes), tile 1 all 4 (32); the stream
        // holds exactly tile 0's 16 bytes, so only tile 1 is damaged.
        {"tiles on one LZ stream cut exactly where the shorter one's bytes end",
         [] {
             Image record = image(10, 4, 1, 2);
             record.tiles.push_back(Tile{.width = 8, .height = 8, .y = 2});
             record.tiles.push_back(Tile{.width = 8, .height = 8, .x = 2});
             dataAtEnd(record, 0, cutLz(64, 16));
             record.tiles[1].dataOffset = record.tiles[0].dataOffset;
             return grptest::buildArchive({{"EDGE", record.build()}});
         },
         {"warning: EDGE: tile 1: LZ decoding stopped after 16 of 64 bytes"}},
        {"15-bit stored tiles covering one another, shared",
         [] {
             Image record = image(6, 4, 2, 0);
             record.tiles.push_back(Tile{.width = 6, .height = 4, .data = counting(48)});
             record.tiles.push_back(Tile{.width = 3, .height = 4, .data = counting(24, 7)});
             record.tiles.push_back(
                 Tile{.width = 4, .height = 4, .x = 2, .data = counting(32, 99)});
             return grptest::buildArchive({{"A", grptest::wholeImage(2, 2, 7, 5).build()},
                                           {"B", record.build()},
                                           {"C", grptest::wholeImage(2, 0, 6, 4, 0x80).build()},
                                           {"D", {}, 1}});
         },
         {}},
        {"a damaged LZ tile of pixel format 3 places nothing and warns of nothing",
         [] {
             Image record = image(4, 4, 3, 2);
             record.tiles.push_back(Tile{.width = 4, .height = 4, .data = cutLz(16, 1)});
             return grptest::buildArchive({{"F3", record.build()}, {"F3B", {}, 0}});
         },
         {},
         [](const Extraction& run) {
             EXPECT_TRUE(run.files.empty());
             EXPECT_EQ(run.outcomes, std::vector(2, RecordOutcome::NoFile));
         }},
        {"a hundred thin tiles, the grid's bands four words long, shared",
         [] {
             Image record = image(210, 3, 1, 0);
             for (std::uint16_t i = 0; i < 100; ++i) {
                 const auto height = static_cast<std::uint16_t>(1 + i % 3);
                 record.tiles.push_back(
                     Tile{.width = 3,
                          .height = height,
                          .x = static_cast<std::uint16_t>(2 * i),
                          .y = static_cast<std::uint16_t>(i % 2),
                          .data = counting(3u * height, static_cast<std::uint8_t>(i))});
             }
             record.tiles.push_back(
                 Tile{.width = 60, .height = 2, .x = 70, .data = counting(120, 7)});
             return grptest::buildArchive({{"Q", grptest::wholeImage(1, 0, 210, 3, 0x90).build()},
                                           {"R", record.build()},
                                           {"Q2", grptest::wholeImage(1, 2, 210, 3, 0x30).build()},
                                           {"R2", {}, 1}});
         },
         {}},
        {"tiles taking turns between two LZ streams, one cut where only some of them reach",
         [] {
             Image record = image(12, 6, 1, 2);
             // Tiles 0 and 2 share the cut stream: tile 0 shows 2 rows of it
             // (16 bytes, all there), tile 2 shows 3 (24, past the cut).
             record.tiles.push_back(Tile{.width = 8, .height = 8, .y = 4});
             record.tiles.push_back(Tile{
                 .width = 8, .height = 8, .x = 4, .data = grptest::lzLiterals(counting(64, 100))});
             record.tiles.push_back(Tile{.width = 8, .height = 8, .x = 4, .y = 3});
             record.tiles.push_back(Tile{.width = 8, .height = 8, .x = 1, .y = 1});
             dataAtEnd(record, 0, cutLz(64, 20));
             record.tiles[2].dataOffset = record.tiles[0].dataOffset;
             record.tiles[3].dataOffset =
                 static_cast<std::uint32_t>(16 + 16 * record.tiles.size() + record.palette.size());
             return grptest::buildArchive({{"TURNS", record.build()}});
         },
         {"warning: TURNS: tile 2: LZ decoding stopped after 20 of 64 bytes"}},
        {"tiles taking turns between two DCT streams, one running out where only some read",
         [] {
             Image record = image(40, 40, 2, 1);
             // Tiles 0 and 2 share a stream of 2 macroblocks: tile 0 shows
             // one column of the tile (2 macroblocks read), tile 2 both (4).
             record.tiles.push_back(Tile{.width = 32, .height = 32, .x = 24});
             record.tiles.push_back(Tile{.width = 32, .height = 32, .data = dctFlat(4, 9)});
             record.tiles.push_back(Tile{.width = 32, .height = 32, .y = 8});
             record.tiles.push_back(Tile{.width = 32, .height = 32, .x = 8, .y = 9});
             dataAtEnd(record, 0, dctFlat(2, 3));
             record.tiles[2].dataOffset = record.tiles[0].dataOffset;
             record.tiles[3].dataOffset =
                 static_cast<std::uint32_t>(16 + 16 * record.tiles.size() + record.palette.size());
             return grptest::buildArchive({{"DCTTURNS", record.build()}});
         },
         {"warning: DCTTURNS: tile 2: the DCT stream runs past the end of the record"}},
        {"255 tiles taking turns among three LZ streams and three DCT streams",
         [] {
             // Staggered so that each tile keeps some cells; stream 0 of
             // each kind is cut by the record's end.
             const auto turns = [](std::uint8_t format, std::uint8_t compression,
                                   const std::function<Bytes(int)>& stream) {
                 Image record = image(48, 40, format, compression);
                 for (std::uint16_t i = 0; i < 254; ++i) {
                     record.tiles.push_back(Tile{.width = 16,
                                                 .height = 16,
                                                 .x = static_cast<std::uint16_t>(i * 7 % 33),
                                                 .y = static_cast<std::uint16_t>(i * 5 % 25)});
                 }
                 std::uint32_t at =
                     16 + 16 * 255 + static_cast<std::uint32_t>(record.palette.size());
                 for (int s = 1; s < 3; ++s) {
                     record.tiles[static_cast<std::size_t>(s)].data = stream(s);
                     at += static_cast<std::uint32_t>(
                         record.tiles[static_cast<std::size_t>(s)].data.size());
                 }
                 dataAtEnd(record, 0, stream(0));
                 const std::uint32_t streams[] = {
                     *record.tiles[0].dataOffset,
                     16 + 16 * 255 + static_cast<std::uint32_t>(record.palette.size()),
                     at - static_cast<std::uint32_t>(record.tiles[2].data.size())};
                 for (std::size_t i = 3; i < 254; ++i) record.tiles[i].dataOffset = streams[i % 3];
                 return record.build();
             };
             return grptest::buildArchive(
                 {{"LZTURNS", turns(1, 2,
                                    [](int s) {
                                        return s == 0
                                                   ? cutLz(256, 150)
                                                   : grptest::lzLiterals(counting(
                                                         256, static_cast<std::uint8_t>(60 * s)));
                                    })},
                  {"DCTTURNS", turns(2, 1, [](int s) { return dctFlat(s == 0 ? 0 : 1, s); })}});
         },
         {"warning: LZTURNS: tile ", "warning: DCTTURNS: tile "}},
        {"a damaged LZ tile wholly outside the image",
         [] {
             Image record = image(4, 4, 1, 2);
             record.tiles.push_back(
                 Tile{.width = 4, .height = 4, .data = grptest::lzLiterals(counting(16))});
             record.tiles.push_back(Tile{.width = 4, .height = 4, .x = 8, .data = cutLz(16, 1)});
             return grptest::buildArchive({{"OUT", record.build()}});
         },
         {}},
    };
}

// --- Records that ask for more work than they can need -----------------------

// Entries at one offset whose records differ by a byte each, each record 40
// tiles 100 high over a 96 x 20 picture on one stream (see costly_archive.h):
// a DCT tile reads 23 to 37 macroblocks, an LZ tile writes up to 3,840
// bytes. A DCT record of 800 bytes may do 480 macroblocks' work, 12 tiles'
// (444); from 802 bytes on 482, 13 tiles' (481).
grptest::CostlyArchive costly(grptest::CostlyKind kind, std::uint32_t firstSize,
                              std::int32_t sizeStep = 1) {
    return {.kind = kind,
            .entries = 8,
            .width = 96,
            .height = 20,
            .tiles = 40,
            .tileHeight = 100,
            .firstSize = firstSize,
            .sizeStep = sizeStep};
}

// The messages of entries C0, C1, ...: for each run of them, [first, end),
// "warning: Cn: " and what is said of each.
struct Said {
    std::uint32_t first, end;
    std::string what;
};
std::vector<std::string> warnings(const std::vector<Said>& runs) {
    std::vector<std::string> lines;
    for (const Said& run : runs) {
        for (std::uint32_t i = run.first; i < run.end; ++i) {
            std::string line = "warning: C";
            line += std::to_string(i);
            line += ": ";
            line += run.what;
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::vector<Case> costlyCases() {
    using grptest::CostlyKind;
    const std::string bound12 = "tiles 12 to 39 are not decoded";
    const std::string bound13 = "tiles 13 to 39 are not decoded";
    return {
        {"DCT records at one offset, each a byte longer: the bound lets a tile more in from 802 "
         "bytes on",
         [] { return costly(CostlyKind::Dct, 800).build(); },
         warnings({{0, 2, bound12}, {2, 8, bound13}})},
        {"the same, each a byte shorter", [] { return costly(CostlyKind::Dct, 807, -1).build(); },
         warnings({{0, 6, bound13}, {6, 8, bound12}})},
        // Each decode reads zeros past its record's end, where the next
        // record has its stream's bytes.
        {"DCT records at one offset whose stream runs past their ends",
         [] { return costly(CostlyKind::Dct, 700).build(); },
         warnings({{0, 8, "tiles 11 to 39 are not decoded"}})},
        {"LZ records at one offset, each a byte longer",
         [] { return costly(CostlyKind::Lz, 800).build(); },
         {}},
        {"LZ records at one offset whose stream is cut by their ends",
         [] { return costly(CostlyKind::Lz, 680).build(); },
         warnings({{0, 8, "tile 0: LZ decoding stopped after"}})},
        {"stored records at one offset, each a byte shorter",
         [] { return costly(CostlyKind::Stored, 1464, -1).build(); },
         {}},
        {"the longest records at one offset reach past the archive's end",
         [] {
             Bytes archive = costly(CostlyKind::Dct, 800).build();
             archive.resize(archive.size() - 3);
             return archive;
         },
         warnings({{0, 2, bound12}, {2, 5, bound13}, {5, 8, "the record at offset"}})},
        // C1 ends inside the DCT tile header of the stream at 656.
        {"a record at the offset of a longer one that ends inside its tiles' data",
         [] {
             Bytes archive = costly(CostlyKind::Dct, 800).build();
             grp::put24le(archive, grptest::entryOffset(1) + 4, 660);
             return archive;
         },
         warnings({{0, 1, bound12}, {1, 2, "tile 0 data at offset 656"}, {2, 8, bound13}})},
    };
}

TEST(BoundedWork, ShortcutsWriteAndPrintWhatThePlainPathDoes) {
    std::vector<Case> all = cases();
    for (Case& c : costlyCases()) all.push_back(std::move(c));
    for (const Case& c : all) {
        SCOPED_TRACE(c.name);
        const Extraction run = expectBothPathsAlike(c.archive());
        EXPECT_EQ(run.status, RunStatus::Completed);
        std::vector<std::string> lines;
        std::istringstream err(run.err);
        for (std::string line; std::getline(err, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), c.messages.size()) << run.err;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(c.messages[i])) << lines[i];
        }
        if (c.also) c.also(run);
    }
}

// Records at one offset are shared by the walk on several threads only once
// decoded, or not at all: every thread count gives the files and messages
// of one.
TEST(BoundedWork, RecordsAtOneOffsetRunAlikeOnEveryThreadCount) {
    for (const Case& c : costlyCases()) {
        SCOPED_TRACE(c.name);
        grptest::expectSameOnEveryThreadCount(c.archive());
    }
}

// --- Random archives ----------------------------------------------------------

Bytes randomLz(std::mt19937& random, std::uint32_t outputSize) {
    LzStreamWriter writer;
    std::uint32_t written = 0;
    while (written < outputSize) {
        const std::uint32_t kind = random() % 4;
        if (kind == 0 || written == 0) {
            writer.literal(static_cast<std::uint8_t>(random()));
            ++written;
        } else if (kind == 1) {
            const std::uint32_t length = 2 + random() % 20;
            writer.shortMatch(1 + random() % std::min<std::uint32_t>(written, 256), length);
            written += length;
        } else {
            const std::uint32_t length = 3 + random() % 40;
            writer.longMatch(1 + random() % std::min<std::uint32_t>(written, 8192), length);
            written += length;
        }
    }
    const auto promised =
        static_cast<std::uint32_t>(outputSize + (random() % 4 == 0 ? random() % 64 : 0));
    Bytes stream = writer.finish(promised);
    if (random() % 4 == 0) stream.resize(4 + random() % (stream.size() - 3));  // cut
    return stream;
}

Bytes randomRecord(std::mt19937& random) {
    const std::uint32_t compressions[] = {0, 1, 2, 2};
    const auto compression = static_cast<std::uint8_t>(compressions[random() % 4]);
    const auto format = static_cast<std::uint8_t>(random() % 7 == 0 ? 3 : random() % 3);
    // Now and then a wide image of many thin tiles, whose grid takes
    // several words a band.
    const bool many = random() % 8 == 0;
    Image record = image(static_cast<std::uint16_t>(1 + random() % (many ? 200 : 24)),
                         static_cast<std::uint16_t>(1 + random() % 24), format, compression);
    const std::size_t tiles = many ? 30 + random() % 90 : 1 + random() % 8;
    for (std::size_t i = 0; i < tiles; ++i) {
        const auto side = [&](std::uint16_t full) {
            return static_cast<std::uint16_t>(random() % 3 == 0 ? full
                                              : many            ? 1 + random() % 12
                                                                : 1 + random() % 28);
        };
        const auto at = [&](std::uint16_t full) {
            return static_cast<std::uint16_t>(random() % 3 == 0 ? 0 : random() % (full + 3));
        };
        Tile tile{.width = side(record.width), .height = side(record.height)};
        tile.x = at(record.width);
        tile.y = at(record.height);
        const auto bytes = static_cast<std::uint32_t>(
            grp::DecodeLZ::sourceBytes(format == 3 ? 1 : format, tile.width, tile.height));
        if (compression == 0) {
            tile.data = counting(bytes, static_cast<std::uint8_t>(random()));
        } else if (compression == 2) {
            tile.data = randomLz(random, bytes);
        } else {
            const int macroblocks = ((tile.width + 15) / 16) * ((tile.height + 15) / 16);
            tile.data = dctFlat(static_cast<int>(random() % (macroblocks + 2)),
                                static_cast<int>(random() % 50));
        }
        // Now and then a tile that takes the stream of the one before, or
        // of an earlier one, so that tiles on two streams take turns.
        if (i > 0 && random() % 5 == 0) {
            const std::size_t from = random() % 2 == 0 ? i - 1 : random() % i;
            const Tile& earlier = record.tiles[from];
            tile.data.clear();
            tile.dataOffset = earlier.dataOffset;
            if (!tile.dataOffset) {
                std::size_t offset = 16 + 16 * tiles + record.palette.size();
                for (std::size_t j = 0; j < from; ++j) offset += record.tiles[j].data.size();
                tile.dataOffset = static_cast<std::uint32_t>(offset);
            }
            tile.width = earlier.width;
            tile.height = earlier.height;
        }
        record.tiles.push_back(std::move(tile));
    }
    return record.build();
}

TEST(BoundedWork, RandomArchivesGiveTheSameOnBothPaths) {
    std::mt19937 random(20240611);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        std::vector<Entry> entries;
        const std::size_t count = 1 + random() % 9;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = "E";
            name += std::to_string(random() % 6);
            if (i > 0 && random() % 5 < 2) {
                entries.push_back({name, {}, random() % i});
            } else {
                entries.push_back({name, randomRecord(random)});
            }
        }
        (void)expectBothPathsAlike(grptest::buildArchive(entries));
        if (HasFailure()) break;
    }
}

// Entries at the offset of an earlier entry's record with sizes of their
// own, shorter or reaching into the records after it.
TEST(BoundedWork, RandomArchivesWithEntriesAtOneOffsetGiveTheSameOnBothPaths) {
    std::mt19937 random(20250102);
    for (int n = 0; n < 150; ++n) {
        SCOPED_TRACE(n);
        std::vector<Entry> entries;
        const std::size_t count = 2 + random() % 8;
        for (std::size_t i = 0; i < count; ++i) {
            std::string name = "E";
            name += std::to_string(i);
            if (i > 0 && random() % 2 == 0) {
                entries.push_back({name, {}, random() % i});
            } else {
                entries.push_back({name, randomRecord(random)});
            }
        }
        Bytes archive = grptest::buildArchive(entries);
        for (std::size_t i = 0; i < count; ++i) {
            if (!entries[i].sameRecordAs) continue;
            const std::size_t at = grptest::entryOffset(i) + 4;
            const std::uint32_t size = archive[at] | archive[at + 1] << 8 | archive[at + 2] << 16;
            const auto delta = static_cast<std::int64_t>(random() % 48) - 16;
            grp::put24le(archive, at,
                         static_cast<std::uint32_t>(std::max<std::int64_t>(0, size + delta)));
        }
        (void)expectBothPathsAlike(archive);
        if (HasFailure()) break;
    }
}

// Records laid out as grptool pack writes them with an overlap that reaches
// to the picture's end (the most work an encoder's tiles take: each tile
// from its corner on, 4-bit ones a pixel wider when odd), of one flat
// colour, so that their streams are the shortest: every tile within the
// bound.
TEST(WorkBound, RecordsAsAnEncoderWritesThemStayWithin) {
    struct Case {
        std::uint8_t format;  // 0, 1, 2 LZ; 3 for DCT
        std::uint16_t width, height, tile;
    };
    const Case cases[] = {{0, 61, 5, 2},  {0, 509, 2, 2},   {1, 40, 30, 4},
                          {2, 33, 17, 2}, {3, 100, 40, 16}, {3, 250, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "format " << int{c.format} << ", " << c.width << "x"
                                          << c.height << ", tiles of " << c.tile);
        const bool dct = c.format == 3;
        Image record = image(c.width, c.height, dct ? 0 : c.format, dct ? 1 : 2);
        for (std::uint16_t y = 0; y < c.height; y += c.tile) {
            for (std::uint16_t x = 0; x < c.width; x += c.tile) {
                auto width = static_cast<std::uint16_t>(c.width - x);
                const auto height = static_cast<std::uint16_t>(c.height - y);
                if (c.format == 0 && width % 2 != 0) ++width;
                const auto bytes = static_cast<std::size_t>(
                    dct ? 3 * std::size_t{width} * height
                        : grp::DecodeLZ::sourceBytes(c.format, width, height));
                const Bytes pixels(bytes, 0x42);
                record.tiles.push_back(
                    Tile{.width = width,
                         .height = height,
                         .x = x,
                         .y = y,
                         .data = dct ? grp::encodeDctTile(pixels, width, height, 2)
                                     : grp::encodeLz(pixels)});
            }
        }
        ASSERT_LE(record.tiles.size(), 255U);
        const Bytes bytes = record.build();
        const auto checked = grp::checkRecord(grp::ByteView(bytes));
        ASSERT_NE(checked.value(), nullptr);
        EXPECT_EQ(grp::tilesInBound(*checked.value()).tiles, record.tiles.size());
    }
}

// --- What a placement writes --------------------------------------------------

TEST(PlacedArea, IsExactlyTheBytesThePlacementWrites) {
    struct Case {
        int format;  // 0, 1, 2 (stored and LZ tiles), 3 (no layout), -1 for a DCT tile
        std::int32_t imageWidth, imageHeight, width, height, x, y;
    };
    const Case cases[] = {
        {1, 8, 4, 4, 4, 0, 0},       {1, 8, 4, 4, 4, 6, 3},      {1, 8, 4, 20, 20, 1, 1},
        {1, 8, 4, 4, 4, 8, 0},       {1, 8, 4, 4, 4, 0, 4},      {0, 7, 3, 4, 2, 1, 0},
        {0, 7, 3, 5, 3, 5, 1},       {0, 7, 3, 1, 3, 0, 0},      {0, 8, 2, 8, 2, 7, 0},
        {0, 8, 2, 8, 2, 9, 0},       {2, 5, 3, 4, 4, 2, 1},      {2, 5, 3, 9, 1, 0, 2},
        {2, 5, 3, 3, 3, 5, 0},       {3, 5, 3, 3, 3, 0, 0},      {-1, 24, 20, 16, 16, 0, 0},
        {-1, 24, 20, 16, 16, 16, 8}, {-1, 24, 20, 48, 64, 3, 1}, {-1, 24, 20, 16, 16, 24, 0},
        {1, 0, 4, 4, 4, 0, 0},       {1, 4, 4, 0, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "format " << c.format << ", " << c.width << "x" << c.height << " at " << c.x
                     << "," << c.y << " over " << c.imageWidth << "x" << c.imageHeight);
        grp::g_imageWidth = c.imageWidth;
        grp::g_imageHeight = c.imageHeight;
        const Bytes source = counting(grp::DecodeLZ::bufferBytes(c.width, c.height), 3);
        constexpr std::size_t kCanvas = 8192;
        const grp::CanvasArea area =
            c.format < 0
                ? grp::JpegLoad::placedArea(c.width, c.height, c.x, c.y, kCanvas, source.size())
                : grp::DecodeLZ::placedArea(c.width, c.height, c.x, c.y,
                                            static_cast<std::uint8_t>(c.format), kCanvas,
                                            source.size());
        // A byte is written if it changes on a canvas of 0x00 or on one of
        // 0xFF (no value equals both).
        std::vector<bool> written(kCanvas, false);
        for (const std::uint8_t fill : {0x00, 0xFF}) {
            Bytes canvas(kCanvas, fill);
            if (c.format < 0) {
                grp::JpegLoad(c.width, c.height).putTile(source, canvas, c.x, c.y);
            } else {
                grp::DecodeLZ(c.width, c.height, {})
                    .putTile(source, canvas, c.x, c.y, static_cast<std::uint8_t>(c.format));
            }
            for (std::size_t i = 0; i < kCanvas; ++i) {
                if (canvas[i] != fill) written[i] = true;
            }
        }
        const grp::CanvasLayout layout = c.format == 0   ? grp::CanvasLayout::Nibbles4
                                         : c.format == 1 ? grp::CanvasLayout::Bytes8
                                                         : grp::CanvasLayout::Rgb24;
        const std::uint64_t stride =
            grp::canvasRowBytes(layout, static_cast<std::uint32_t>(c.imageWidth));
        std::vector<bool> inArea(kCanvas, false);
        for (std::uint64_t row = area.top; row < area.top + area.rows; ++row) {
            for (std::uint64_t b = area.left; b < area.left + area.bytes; ++b) {
                inArea[row * stride + b] = true;
            }
        }
        EXPECT_EQ(written, inArea);
        EXPECT_EQ(area.empty(), std::count(written.begin(), written.end(), true) == 0);
    }
}

// --- LZ decoding --------------------------------------------------------------

// Decodes with the decoder (both builds of its fast loop) and with the
// reference into buffers of `capacity` bytes; the decoder with `wanted`.
// Bytes up to where the decoder stopped must agree, and a decoder that ended
// early for `wanted` must have stopped where the reference ran on.
void expectAgreement(const Bytes& stream, std::size_t capacity, std::size_t wanted) {
    constexpr std::size_t kGuard = 32;
    Bytes want(capacity);
    const grp::LzResult reference = grptest::referenceDecodeLz(grp::ByteView(stream), want);
    const std::size_t end = std::min(wanted, reference.outputSize);
    for (const bool avx2 : {false, true}) {
        grp::allowSimd(avx2);
        Bytes got(capacity + kGuard, 0x5A);
        grp::DecodeLZ tile(1, 1);
        const grp::LzResult result =
            tile.decode(grp::ByteView(stream), std::span(got).first(capacity), wanted);
        grp::allowSimd(true);
        ASSERT_EQ(result.outputSize, reference.outputSize);
        if (reference.stop != grp::LzStop::None && reference.written < end) {
            ASSERT_EQ(result.stop, reference.stop);
            ASSERT_EQ(result.written, reference.written);
        } else {
            ASSERT_EQ(result.stop, grp::LzStop::None);
            ASSERT_GE(result.written, end);
            ASSERT_LE(result.written, reference.written);
        }
        ASSERT_TRUE(std::equal(
            want.begin(), want.begin() + static_cast<std::ptrdiff_t>(result.written), got.begin()));
        ASSERT_TRUE(std::all_of(got.begin() + static_cast<std::ptrdiff_t>(capacity), got.end(),
                                [](std::uint8_t b) { return b == 0x5A; }));
    }
}

TEST(LzWanted, DecodingEndsAfterTheBytesWantedAndAgreesUpToThere) {
    std::mt19937 random(77);
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const auto outputSize = static_cast<std::uint32_t>(1 + random() % 3000);
        const Bytes stream = randomLz(random, outputSize);
        const std::size_t capacity = random() % 4 == 0 ? outputSize / 2 : outputSize + 64;
        for (const std::size_t wanted :
             {std::size_t{0}, std::size_t{1}, std::size_t{33},
              std::size_t{random() % (outputSize + 1)}, std::size_t{outputSize}, SIZE_MAX}) {
            SCOPED_TRACE(wanted);
            expectAgreement(stream, capacity, wanted);
            if (HasFatalFailure()) return;
        }
    }
}

// What records at one offset share rests on: a decode that did not run past
// its data's end depends on the bytes it reports read alone, so that data
// cut there, or going on with other bytes, decodes alike (both builds of
// the fast loop, and its hand-over to the checked one).
TEST(LzRead, ADecodeDependsOnTheBytesItReportsReadAlone) {
    std::mt19937 random(91);
    // Now and then a stream that stops, far from its end, at a match from
    // before the first byte.
    const auto stopping = [&](std::uint32_t outputSize) {
        LzStreamWriter writer;
        const std::uint32_t before = 100 + random() % 300;
        for (std::uint32_t i = 0; i < before; ++i) {
            writer.literal(static_cast<std::uint8_t>(random()));
        }
        writer.longMatch(before + 1 + random() % 100, 10);
        for (int i = 0; i < 200; ++i) writer.literal(static_cast<std::uint8_t>(random()));
        return writer.finish(outputSize);
    };
    for (int n = 0; n < 300; ++n) {
        SCOPED_TRACE(n);
        const auto outputSize = static_cast<std::uint32_t>(1 + random() % 3000);
        const Bytes stream =
            n % 3 == 0 ? stopping(outputSize + 1000) : randomLz(random, outputSize);
        const std::size_t capacity = random() % 4 == 0 ? outputSize / 2 : outputSize + 64;
        const std::size_t wanted = random() % 2 == 0 ? SIZE_MAX : random() % (outputSize + 1);
        for (const bool avx2 : {false, true}) {
            grp::allowSimd(avx2);
            Bytes want(capacity);
            const grp::LzResult whole =
                grp::DecodeLZ(1, 1).decode(grp::ByteView(stream), want, wanted);
            if (whole.stop == grp::LzStop::StreamPastEnd) continue;
            ASSERT_LE(whole.read, stream.size());
            Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(whole.read));
            Bytes longer = stream;
            for (int i = 0; i < 100; ++i) longer.push_back(static_cast<std::uint8_t>(random()));
            for (const Bytes* data : {&cut, &longer}) {
                Bytes got(capacity);
                const grp::LzResult again =
                    grp::DecodeLZ(1, 1).decode(grp::ByteView(*data), got, wanted);
                EXPECT_EQ(again.stop, whole.stop);
                EXPECT_EQ(again.written, whole.written);
                EXPECT_EQ(again.read, whole.read);
                const auto end = static_cast<std::ptrdiff_t>(std::min(whole.written, capacity));
                EXPECT_TRUE(std::equal(want.begin(), want.begin() + end, got.begin()));
            }
        }
        grp::allowSimd(true);
        if (HasFailure()) return;
    }
}

// The same for DCT tiles: the 8-byte header and the 16-bit words that hold
// the bits a decode used, whatever follows them.
TEST(DctRead, ADecodeDependsOnTheWordsOfTheBitsItUsedAlone) {
    std::mt19937 random(17);
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        const auto width = static_cast<std::int32_t>(1 + random() % 48);
        const auto height = static_cast<std::int32_t>(1 + random() % 48);
        const int macroblocks = ((width + 15) / 16) * ((height + 15) / 16);
        Bytes data = dctFlat(static_cast<int>(random() % (macroblocks + 2)),
                             static_cast<int>(random() % 50));
        data.resize(data.size() - random() % 3);  // cut inside a word now and then
        const auto visibleWidth = static_cast<std::int32_t>(1 + random() % width);
        const auto visibleHeight = static_cast<std::int32_t>(1 + random() % height);
        const auto decode = [&](const Bytes& bytes, Bytes& pixels) {
            return grp::JpegLoad(width, height, pixels)
                .decodeVisible(grp::ByteView(bytes), visibleWidth, visibleHeight);
        };
        Bytes want(grp::DecodeLZ::bufferBytes(width, height), 0);
        const grp::DctResult whole = decode(data, want);
        if (whole.streamRanOut) continue;
        const auto used = static_cast<std::size_t>(8 + 2 * ((whole.bitsUsed + 15) / 16));
        ASSERT_LE(used, data.size());
        Bytes cut(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(used));
        Bytes longer = data;
        for (int i = 0; i < 40; ++i) longer.push_back(static_cast<std::uint8_t>(random()));
        for (const Bytes* bytes : {&cut, &longer}) {
            Bytes got(want.size(), 0);
            const grp::DctResult again = decode(*bytes, got);
            EXPECT_FALSE(again.streamRanOut);
            EXPECT_EQ(again.bitsUsed, whole.bitsUsed);
            EXPECT_EQ(got, want);
        }
        if (HasFailure()) return;
    }
}

TEST(LzPattern, OverlappingMatchesAtEveryDistanceCopyLikeThePlainDecoder) {
    const std::uint32_t distances[] = {1,  2,  3,   4,   5,   6,   7,   8,   9,   10,  11,  12,
                                       13, 14, 15,  16,  17,  20,  24,  31,  32,  33,  48,  63,
                                       64, 65, 100, 127, 128, 200, 255, 256, 257, 300, 1000};
    const std::uint32_t lengths[] = {3,   4,   7,   8,   9,   15,  16,  17,  18,  20,  31,   32,
                                     33,  47,  48,  49,  100, 255, 256, 257, 271, 272, 273,  287,
                                     259, 262, 264, 266, 268, 300, 511, 512, 513, 600, 1000, 1290};
    std::mt19937 random(5);
    for (const std::uint32_t distance : distances) {
        for (const std::uint32_t length : lengths) {
            // Tail: literals after the match, so that the fast loop copies
            // it; without, the match ends the stream and the buffer.
            for (const bool tail : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "distance " << distance << ", length "
                                                  << length << (tail ? ", then literals" : ""));
                LzStreamWriter writer;
                for (std::uint32_t i = 0; i < distance + 5; ++i) {
                    writer.literal(static_cast<std::uint8_t>(random()));
                }
                writer.longMatch(distance, length);
                const std::uint32_t after = tail ? 120 : 0;
                for (std::uint32_t i = 0; i < after; ++i) {
                    writer.literal(static_cast<std::uint8_t>(random()));
                }
                const std::uint32_t size = distance + 5 + length + after;
                expectAgreement(writer.finish(size), size, SIZE_MAX);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
