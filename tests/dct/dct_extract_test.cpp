// A run of the extractor over an archive that mixes DCT records with stored
// and LZ records, each image leaving the canvas to the next.
#include <gtest/gtest.h>

#include "common/le_write.h"
#include "dct/dct_stream_writer.h"
#include "support/archive_builder.h"
#include "support/lz_stream_writer.h"
#include "support/run_archive.h"

namespace {

using grp::DctStreamWriter;
using grptest::Bytes;
using grptest::Image;
using grptest::Tile;
using Rgb = std::array<int, 3>;  // bytes 0, 1, 2 of a pixel

constexpr int kWidth = 32;
constexpr int kHeight = 16;

Tile tile(std::uint16_t width, std::uint16_t height, std::uint16_t x, std::uint16_t y, Bytes data) {
    Tile t;
    t.width = width;
    t.height = height;
    t.x = x;
    t.y = y;
    t.data = std::move(data);
    return t;
}

Image image(std::uint8_t compression, std::uint8_t format, std::vector<Tile> tiles) {
    Image i;
    i.width = kWidth;
    i.height = kHeight;
    i.compression = compression;
    i.pixelFormat = format;
    i.tiles = std::move(tiles);
    return i;
}

// A DCT tile of one flat colour (fixed DC): every macroblock alike.
Bytes flatDct(int macroblocks, int chroma0, int chroma1, int luma) {
    DctStreamWriter writer(2);
    for (int n = 0; n < macroblocks; ++n) {
        for (const int dc : {chroma0, chroma1, luma, luma, luma, luma}) {
            writer.fixedDc(dc);
            writer.endOfBlock();
        }
    }
    return writer.tile(1);
}

// Color15 words, low byte first.
Bytes colour15(std::size_t pixels, std::uint16_t word) {
    Bytes bytes;
    for (std::size_t i = 0; i < pixels; ++i) grp::put16le(bytes, word);
    return bytes;
}

Rgb pixelOf(const Bytes& bmp, int column, int row) {
    // 24-bit rows of 3 * 32 bytes, no padding, bottom row first.
    const auto at = static_cast<std::size_t>(54 + (kHeight - 1 - row) * 3 * kWidth + 3 * column);
    return {bmp.at(at), bmp.at(at + 1), bmp.at(at + 2)};
}

TEST(DctExtraction, DctLzAndStoredRecordsShareTheCanvas) {
    const Rgb red = {0x00, 0x00, 0xF8};     // Color15 0x001F
    const Rgb blue = {0xF8, 0x00, 0x00};    // Color15 0x7C00
    const Rgb dctColour = {133, 151, 165};  // chroma DCs 40, -40, luminance DC 80
    const Rgb grey153 = {153, 153, 153};    // luminance DC 100
    const Rgb grey128 = {128, 128, 128};    // a stream of 0 bits

    grptest::LzStreamWriter lz;
    for (const std::uint8_t byte : colour15(kWidth * 8, 0x7C00)) lz.literal(byte);

    const std::vector<grptest::Entry> entries = {
        {"STORED",
         image(0, 2, {tile(kWidth, kHeight, 0, 0, colour15(kWidth * kHeight, 0x001F))}).build(),
         {}},
        // The right half, and an 8 x 8 tile (one partial macroblock) at (4, 4).
        {"DCT",
         image(1, 0,
               {tile(16, 16, 16, 0, flatDct(1, 40, -40, 80)),
                tile(8, 8, 4, 4, flatDct(1, 0, 0, 100))})
             .build(),
         {}},
        {"LZ", image(2, 2, {tile(kWidth, 8, 0, 0, lz.finish(2 * kWidth * 8))}).build(), {}},
        // A tile whose data is its header alone: the stream runs out.
        {"CUT", image(1, 1, {tile(16, 16, 0, 8, Bytes(8, 0))}).build(), {}},
    };
    grptest::TempDir folder;
    const auto run = grptest::runArchive(grptest::buildArchive(entries), folder);
    EXPECT_EQ(run.status, grp::RunStatus::Completed);
    EXPECT_NE(
        run.err.find("warning: CUT: tile 0: the DCT stream runs past the end of the record\n"),
        std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;

    auto expectImage = [&](const char* name, auto colourAt) {
        SCOPED_TRACE(name);
        const Bytes bmp = grptest::readFile(folder.path() / (std::string(name) + ".BMP"));
        ASSERT_EQ(bmp.size(), 54u + 3 * kWidth * kHeight);
        EXPECT_EQ(bmp[28], 24);
        for (int row = 0; row < kHeight; ++row) {
            for (int column = 0; column < kWidth; ++column) {
                ASSERT_EQ(pixelOf(bmp, column, row), colourAt(column, row)) << column << "," << row;
            }
        }
    };
    auto dctImage = [&](int column, int row) {
        if (column >= 4 && column < 12 && row >= 4 && row < 12) return grey153;
        return column >= 16 ? dctColour : red;  // the left half is left over from STORED
    };
    expectImage("STORED", [&](int, int) { return red; });
    expectImage("DCT", dctImage);
    expectImage("LZ", [&](int column, int row) { return row < 8 ? blue : dctImage(column, row); });
    expectImage("CUT", [&](int column, int row) {
        if (column < 16 && row >= 8) return grey128;
        return row < 8 ? blue : dctImage(column, row);
    });
}

}  // namespace
