/*
 * Checks where tile pixels land in the canvas and how 15-bit colours widen to three bytes. The
 * placement reads the image size from two globals that constructing a Canvas sets, so each Canvas
 * must be placed into before the next one is constructed. The canvas starts full of a marker byte;
 * after place() the tests look at the list of changed offsets or at a slice of the bytes. The last
 * test holds the row-wise colour expansion to the single-pixel one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/color15.h"
#include "common/globals.h"
#include "common/le_write.h"
#include "common/limits.h"
#include "lz/decode_lz.h"
#include "support/archive_builder.h"

namespace {

using grptest::Bytes;

// Red sits in bits 0 to 4 of the little-endian word, green in 5 to 9, blue in 10 to 14. Each is
// shifted up by 3, so a full component is 0xF8, and bit 15 has no effect. In the last case 0x1234
// gives red 0x14, widened to 0xA0, green 0x11 to 0x88 and blue 0x04 to 0x20.
TEST(Color15, WidensEachComponentToItsTopFiveBits) {
    struct Case {
        std::uint8_t low, high;
        std::uint8_t blue, green, red;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x7F, 0xF8, 0xF8, 0xF8},
        {0xFF, 0xFF, 0xF8, 0xF8, 0xF8}, {0x00, 0x80, 0x00, 0x00, 0x00},
        {0x1F, 0x00, 0x00, 0x00, 0xF8}, {0xE0, 0x03, 0x00, 0xF8, 0x00},
        {0x00, 0x7C, 0xF8, 0x00, 0x00}, {0x10, 0x42, 0x80, 0x80, 0x80},
        {0x34, 0x12, 0x20, 0x88, 0xA0},
    };
    for (const auto& c : cases) {
        const grp::Bgr pixel = grp::expandColor15(c.low, c.high);
        EXPECT_EQ(pixel.blue, c.blue) << std::hex << int(c.low) << " " << int(c.high);
        EXPECT_EQ(pixel.green, c.green);
        EXPECT_EQ(pixel.red, c.red);
    }
}

// A canvas filled with a marker, and the image size the placement reads.
struct Canvas {
    Canvas(int width, int height) : bytes(grp::kCanvasSize, 0xEE) {
        grp::g_imageWidth = width;
        grp::g_imageHeight = height;
    }
    // Offsets of the bytes that no longer hold the marker.
    std::vector<std::size_t> changed() const {
        // A byte overwritten with 0xEE itself would go unseen, so a source must not put that value
        // in the canvas.
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != 0xEE) offsets.push_back(i);
        }
        return offsets;
    }
    Bytes bytes;
};

Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

void place(Canvas& canvas, const Bytes& source, int width, int height, int x, int y, int format) {
    const grp::DecodeLZ tile(width, height);
    tile.putTile(source, canvas.bytes, x, y, static_cast<std::uint8_t>(format));
}

TEST(PutTile, PlacesEachFormatAtItsCanvasOffsets) {
    struct Case {
        const char* name;
        int imageWidth, imageHeight, format, tileWidth, tileHeight, x, y;
        std::vector<std::size_t> changed;  // canvas bytes written, in order
    };
    // An offset is y rows plus x in bytes. In the first case 8 pixels of half a byte make rows of
    // 4, so (2, 1) starts at 4 + 1 = 5 and the tile's next row at 9. A 15-bit pixel takes 3 canvas
    // bytes: (1 * 4 + 1) * 3 = 15. An odd width of 5 rounds up to rows of 3 bytes.
    const Case cases[] = {
        {"4-bit, image width 8, 4x2 tile at (2, 1)", 8, 4, 0, 4, 2, 2, 1, {5, 6, 9, 10}},
        {"4-bit at an odd x lands as at x - 1", 8, 4, 0, 4, 2, 3, 1, {5, 6, 9, 10}},
        {"4-bit odd tile width places width - 1 pixels", 8, 4, 0, 5, 1, 0, 0, {0, 1}},
        {"4-bit tile width 1 changes nothing", 8, 4, 0, 1, 3, 0, 0, {}},
        {"8-bit, image width 10, 4-wide tile at (2, 3)", 10, 5, 1, 4, 1, 2, 3, {32, 33, 34, 35}},
        {"15-bit, image width 4, 2x1 tile at (1, 1)",
         4,
         2,
         2,
         2,
         1,
         1,
         1,
         {15, 16, 17, 18, 19, 20}},
        {"height 0", 8, 4, 1, 4, 0, 0, 0, {}},
        {"width 0", 8, 4, 1, 0, 4, 0, 0, {}},
        {"format 3 places nothing", 8, 4, 3, 4, 4, 0, 0, {}},
        {"clipped at the right edge", 4, 2, 1, 3, 1, 2, 1, {6, 7}},
        {"clipped at the bottom edge", 4, 2, 1, 1, 3, 0, 1, {4}},
        {"wholly outside the image", 4, 2, 1, 2, 2, 4, 0, {}},
        {"15-bit clipped at both edges", 2, 2, 2, 2, 2, 1, 1, {9, 10, 11}},
        {"4-bit odd image width keeps whole-byte rows", 5, 2, 0, 4, 2, 0, 0, {0, 1, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(c.imageWidth, c.imageHeight);
        // Three bytes a pixel and one over is more than formats 0 to 2 need, so a case that
        // changes nothing owes it to its geometry or format, not to a short source. The largest
        // tile gets the values 1 to 49, clear of the marker.
        place(canvas, counting(c.tileWidth * c.tileHeight * 3 + 1, 1), c.tileWidth, c.tileHeight,
              c.x, c.y, c.format);
        EXPECT_EQ(canvas.changed(), c.changed);
    }
}

TEST(PutTile, CopiesRowsInOrderAndWidensColour) {
    Canvas indexed(8, 4);
    place(indexed, {0xA1, 0xA2, 0xB1, 0xB2}, 4, 2, 2, 1, 0);
    EXPECT_EQ((Bytes(indexed.bytes.begin() + 5, indexed.bytes.begin() + 11)),
              (Bytes{0xA1, 0xA2, 0xEE, 0xEE, 0xB1, 0xB2}));

    Canvas rgb(4, 2);
    place(rgb, {0x34, 0x12, 0xFF, 0x7F}, 2, 1, 1, 1, 2);
    EXPECT_EQ((Bytes(rgb.bytes.begin() + 15, rgb.bytes.begin() + 21)),
              (Bytes{0x20, 0x88, 0xA0, 0xF8, 0xF8, 0xF8}));
}

TEST(PutTile, LaterTileWinsWhereTilesOverlap) {
    Canvas canvas(4, 1);
    place(canvas, {1, 1, 1}, 3, 1, 0, 0, 1);
    place(canvas, {2, 2}, 2, 1, 2, 0, 1);
    EXPECT_EQ((Bytes(canvas.bytes.begin(), canvas.bytes.begin() + 5)), (Bytes{1, 1, 2, 2, 0xEE}));
}

TEST(PutTile, ShortSourceOrOversizedImagePlacesNothing) {
    Canvas canvas(8, 8);
    place(canvas, {1, 2, 3}, 4, 1, 0, 0, 1);  // 4 bytes needed
    EXPECT_TRUE(canvas.changed().empty());
    // 65535 x 65535 pixels exceed the canvas, while 16 bytes are enough for the 4x4 tile, so the
    // image size is what must stop this one.
    Canvas huge(65535, 65535);
    place(huge, counting(16), 4, 4, 0, 0, 1);
    EXPECT_TRUE(huge.changed().empty());
}

}  // namespace

namespace {

TEST(PutTile, WholeRowsOfColour15MatchThePixelRule) {
    // Every Color15 word in one row, and rows of every length up to 40 at
    // many offsets, against the rule applied one pixel at a time.
    Bytes words;
    for (std::uint32_t w = 0; w < 0x10000; ++w) grp::put16le(words, w);
    std::vector<std::pair<std::size_t, std::size_t>> rows = {{0, 0x10000}};  // (start, count)
    for (std::size_t count = 0; count <= 40; ++count) {
        for (std::size_t start = 0; start + count <= 0x10000; start += 1 + count * 37) {
            rows.emplace_back(start, count);
        }
    }
    for (const auto& [start, count] : rows) {
        // The three bytes past the row stay 0xAA unless the expansion overruns it. A widened
        // component has its low three bits clear and can never be 0xAA, so a byte left unwritten
        // inside the row shows up too.
        Bytes got(3 * count + 3, 0xAA);
        grp::expandColor15Row(words.data() + 2 * start, got.data(), count);
        Bytes want(3 * count + 3, 0xAA);
        for (std::size_t j = 0; j < count; ++j) {
            const grp::Bgr pixel =
                grp::expandColor15(words[2 * (start + j)], words[2 * (start + j) + 1]);
            want[3 * j] = pixel.blue;
            want[3 * j + 1] = pixel.green;
            want[3 * j + 2] = pixel.red;
        }
        ASSERT_EQ(got, want) << "count " << count << " start " << start;
    }
}

}  // namespace
