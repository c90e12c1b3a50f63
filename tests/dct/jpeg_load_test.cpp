/*
 * Tests the path from a tile record to pixels in an image: JpegLoad::decode turns the bit stream
 * into tile pixels, and putTile copies a tile into a canvas. Records are built with
 * DctStreamWriter, one macroblock of six blocks at a time, then decoded and compared with fixed
 * colours or with composed, which rebuilds the picture from inverseDct and convertPixel. Writer
 * and composed must agree on the macroblock order, which runs down each 16-pixel column before
 * moving right. Other tests cover records that end early, empty tiles and clipping at the image
 * edges.
 */
#include "dct/jpeg_load.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/globals.h"
#include "dct/dct_stream_writer.h"
#include "dct/idct.h"
#include "dct/macroblock.h"

namespace {

using grp::ByteView;
using grp::DctBlock;
using grp::DctComponent;
using grp::JpegLoad;
using Bytes = std::vector<std::uint8_t>;
using grp::DctStreamWriter;

using Macroblock = std::array<DctBlock, 6>;  // stream order

// The stream carries both chroma blocks first and then four luminance blocks. MacroblockSamples
// uses another order, with luminance at 0 to 3 and chroma at 4 and 5, so indices must not be
// carried from one to the other.
DctComponent componentOf(std::size_t b) {
    return b == 0   ? DctComponent::Chroma0
           : b == 1 ? DctComponent::Chroma1
                    : DctComponent::Luminance;
}

// A macroblock of one flat colour: luminance DC `luma` in all four blocks.
Macroblock flat(int chroma0, int chroma1, int luma) {
    // The AC coefficients stay 0, so each block transforms to one constant sample and quantScale
    // has no effect. For version 3 the DCs must be multiples of 4, since the stream codes
    // differences in steps of 4.
    Macroblock m{};
    m[0][0] = static_cast<std::int16_t>(chroma0);
    m[1][0] = static_cast<std::int16_t>(chroma1);
    for (std::size_t b = 2; b < 6; ++b) m[b][0] = static_cast<std::int16_t>(luma);
    return m;
}

// The pixels of a tile put together from the separately tested stages: each
// block transformed, each pixel converted from its luminance sample and the
// chroma entry of its 2 x 2 square.
Bytes composed(const std::vector<Macroblock>& macroblocks, int width, int height, int quantScale) {
    Bytes pixels(static_cast<std::size_t>(3 * width * height));
    // Counts macroblocks in stream order; the x loop is the outer one because the stream finishes
    // a column before starting the next. With too few macroblocks at() throws instead of reading
    // past the end.
    std::size_t next = 0;
    for (int x = 0; x < width; x += 16) {
        for (int y = 0; y < height; y += 16) {
            const Macroblock& m = macroblocks.at(next++);
            std::array<DctBlock, 6> s;
            for (std::size_t b = 0; b < 6; ++b) grp::inverseDct(m[b], quantScale, s[b]);
            for (int py = 0; py < 16; ++py) {
                for (int px = 0; px < 16; ++px) {
                    // A macroblock that crosses the right or bottom edge still takes all six
                    // blocks from the stream; only its pixels outside the tile are skipped.
                    if (x + px >= width || y + py >= height) continue;
                    // For px = 9, py = 3 this picks block 2 + 0 + 1 = 3 and its sample 8 * 3 + 1 =
                    // 25, while the chroma entry is 8 * 1 + 4 = 12.
                    const DctBlock& luma = s[static_cast<std::size_t>(2 + 2 * (py / 8) + px / 8)];
                    const auto c = static_cast<std::size_t>(8 * (py / 2) + px / 2);
                    const auto pixel = grp::convertPixel(
                        luma[static_cast<std::size_t>(8 * (py % 8) + px % 8)], s[0][c], s[1][c]);
                    // Three bytes per pixel, with no padding between rows.
                    const auto at = static_cast<std::size_t>(3 * ((y + py) * width + x + px));
                    std::copy(pixel.begin(), pixel.end(),
                              pixels.begin() + static_cast<std::ptrdiff_t>(at));
                }
            }
        }
    }
    return pixels;
}

// Rounds both sides up to whole macroblocks: 40 x 24 needs 3 * 2 = 6, and 17 x 1 needs 2.
int macroblockCount(int width, int height) { return ((width + 15) / 16) * ((height + 15) / 16); }

struct Decoded {
    Bytes pixels;
    grp::DctResult result;
};

Decoded decodeTile(const Bytes& data, int width, int height) {
    JpegLoad tile(width, height);
    const grp::DctResult result = tile.decode(ByteView{data});
    const auto pixels = tile.tilePixels();
    // The pixels are copied into a vector of their own, because the JpegLoad ends with this
    // function.
    return {Bytes(pixels.begin(), pixels.end()), result};
}

Bytes encode(int version, int quantScale, const std::vector<Macroblock>& macroblocks,
             bool wholeUnits = true) {
    // The version goes to the writer at the start because it decides how block DCs are coded;
    // quantScale is needed only when the record is put together and must fit one byte.
    DctStreamWriter writer(version);
    for (const Macroblock& m : macroblocks) writer.macroblock(m);
    return writer.tile(static_cast<std::uint8_t>(quantScale), wholeUnits);
}

TEST(DctTile, MacroblocksRunDownEachColumnFirst) {
    // DC 100, 200, -100, 0 give luminance 25, 50, -25, 0: grey 153, 178, 103, 128.
    const std::vector<Macroblock> stream = {flat(0, 0, 100), flat(0, 0, 200), flat(0, 0, -100),
                                            flat(0, 0, 0)};
    // A decoder going along rows first would swap the 178 and 103 squares. Version 2 stores each
    // DC directly, so the result does not depend on DC prediction.
    const Decoded decoded = decodeTile(encode(2, 1, stream), 32, 32);
    EXPECT_FALSE(decoded.result.streamRanOut);
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            // (0, 0), (0, 16), (16, 0), (16, 16) as (x, y).
            const int want = column < 16 ? (row < 16 ? 153 : 178) : (row < 16 ? 103 : 128);
            // With zero chroma the bytes of a pixel are equal, so the first and the last must both
            // show the grey value.
            const auto at = static_cast<std::size_t>(3 * (row * 32 + column));
            ASSERT_EQ(decoded.pixels[at], want) << column << "," << row;
            ASSERT_EQ(decoded.pixels[at + 2], want) << column << "," << row;
        }
    }
}

TEST(DctTile, FlatColourThroughTheWholeChain) {
    // Chroma DCs 40 and -40 are samples 10 and -10, luminance DC 80 is 20.
    for (const int version : {2, 3}) {
        // Version 2 codes the DC itself, version 3 its difference from the previous block of the
        // same component; both must give the same colour. In version 3 the first luminance block
        // carries 80 / 4 = 20 and the other three carry 0.
        const Decoded decoded = decodeTile(encode(version, 9, {flat(40, -40, 80)}), 16, 16);
        for (std::size_t at = 0; at < decoded.pixels.size(); at += 3) {
            ASSERT_EQ(
                (grp::Pixel24{decoded.pixels[at], decoded.pixels[at + 1], decoded.pixels[at + 2]}),
                (grp::Pixel24{133, 151, 165}))
                << "version " << version << ", byte " << at;
        }
    }
}

TEST(DctTile, HeaderGivesQuantScaleAndVersionAndNothingElse) {
    Macroblock m = flat(0, 0, 64);
    // This AC coefficient makes quantScale visible: it dequantises to 6 at scale 4 and to 7 at
    // scale 5. With the DC alone both scales would give the same picture.
    m[2][2] = 3;  // scan index 2 of luminance block 0
    DctStreamWriter writer(3);
    writer.macroblock(m);
    // One writer produces several records from the same macroblock. The first two differ only in
    // the last argument, which must not affect the pixels.
    const Decoded plain = decodeTile(writer.tile(4, true, 0x00), 16, 16);
    const Decoded filled = decodeTile(writer.tile(4, true, 0xFF), 16, 16);
    const Decoded otherScale = decodeTile(writer.tile(5, true, 0x00), 16, 16);
    EXPECT_EQ(plain.pixels, filled.pixels);
    EXPECT_EQ(plain.pixels, composed({m}, 16, 16, 4));
    EXPECT_NE(plain.pixels, otherScale.pixels);
    // Every tile starts afresh: header, predictors and reader.
    JpegLoad reused(16, 16);
    (void)reused.decode(ByteView{writer.tile(5)});
    (void)reused.decode(ByteView{writer.tile(4)});
    // The decode at scale 5 ends with a luminance predictor of 64; if it were kept, the next tile
    // would start at DC 128 and not match. The range is valid only if both tilePixels calls refer
    // to the same buffer.
    EXPECT_EQ(Bytes(reused.tilePixels().begin(), reused.tilePixels().end()), plain.pixels);
    // The same bits read with version 2 are not the same picture.
    Bytes asVersion2 = writer.tile(4);
    // Byte 6 of the header holds the version, so the size-coded DC is now read as a fixed-width
    // value and the bits after it fall out of step.
    asVersion2[6] = 2;
    EXPECT_NE(decodeTile(asVersion2, 16, 16).pixels, plain.pixels);
}

struct TileCase {
    const char* name;
    int width;
    int height;
    int version;
    int quantScale;
    bool extreme;  // every coefficient at the ends of the escape range
};

TEST(DctTile, RandomTilesEqualTheStagesComposed) {
    // The sizes cover whole macroblocks, partial ones on either side, and tiles smaller than one
    // macroblock. Versions below 3 use fixed DCs, version 3 differential ones.
    const TileCase cases[] = {
        {"one macroblock", 16, 16, 3, 8, false},
        {"3 x 2 macroblocks", 48, 32, 3, 3, false},
        {"40 x 24: partial macroblocks at the right and bottom", 40, 24, 3, 12, false},
        {"17 x 1", 17, 1, 3, 1, false},
        {"1 x 17", 1, 17, 2, 20, false},
        {"5 x 5", 5, 5, 2, 255, false},
        {"fixed DC, quantScale 0", 32, 16, 0, 0, false},
        {"extreme escapes with quantScale 255", 32, 32, 2, 255, true},
        {"extreme escapes, differential DC", 24, 20, 3, 255, true},
    };
    std::mt19937 random(99);
    auto pick = [&](int low, int high) { return std::uniform_int_distribution(low, high)(random); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DctStreamWriter writer(c.version);
        std::vector<Macroblock> macroblocks;
        for (int n = 0; n < macroblockCount(c.width, c.height); ++n) {
            Macroblock m{};
            for (std::size_t b = 0; b < 6; ++b) {
                DctBlock& block = m[b];
                if (c.extreme) {
                    // Starts at 1 because index 0 is the DC, which is chosen separately below.
                    for (std::size_t i = 1; i < 64; ++i)
                        block[i] = static_cast<std::int16_t>(pick(0, 1) ? 511 : -512);
                } else {
                    // Up to ten draws; an index drawn twice keeps the later value, and a drawn 0
                    // leaves no coefficient, so a block may end up with fewer.
                    for (int k = pick(0, 10); k > 0; --k) {
                        block[static_cast<std::size_t>(pick(1, 63))] =
                            static_cast<std::int16_t>(pick(-12, 12));
                    }
                }
                // Asked again for each block, before that block is written, since a version 3 DC
                // can differ from its predictor only by a multiple of 4. With predictor 40 and a
                // draw of -3 the DC is 28. The largest tile here has 24 luminance blocks, so the
                // DC stays within 24 * 160 = 3840 and fits 16 bits.
                const int predictor = writer.predictor(componentOf(b));
                block[0] = static_cast<std::int16_t>(c.version < 3 ? pick(-512, 511)
                                                                   : predictor + 4 * pick(-40, 40));
                writer.block(block, componentOf(b));
            }
            macroblocks.push_back(m);
        }
        const Decoded decoded =
            decodeTile(writer.tile(static_cast<std::uint8_t>(c.quantScale)), c.width, c.height);
        EXPECT_FALSE(decoded.result.streamRanOut);
        EXPECT_EQ(decoded.pixels, composed(macroblocks, c.width, c.height, c.quantScale));
    }
}

TEST(DctTile, AStreamThatRunsOutStillDecodesTheWholeTile) {
    const std::vector<Macroblock> stream = {flat(40, -40, 80)};
    // Only the first macroblock is in the record, its last word padded with 0 bits.
    DctStreamWriter first(2);
    first.macroblock(stream[0]);
    const Bytes data = first.tile(1, false);
    JpegLoad tile(32, 32);
    // Decodes into a buffer given by the caller. The fill makes a macroblock that was skipped
    // after the data ran out differ from the grey 128 expected there.
    Bytes target(32 * 32 * 3, 0xEE);
    const grp::DctResult result = tile.decode(ByteView{data}, target);
    EXPECT_TRUE(result.streamRanOut);
    // The first macroblock (top left) is intact; the other three decode from
    // zero bits: DC 0 and twelve 0 bits, grey 128.
    for (int row = 0; row < 32; ++row) {
        for (int column = 0; column < 32; ++column) {
            const auto at = static_cast<std::size_t>(3 * (row * 32 + column));
            const grp::Pixel24 want =
                row < 16 && column < 16 ? grp::Pixel24{133, 151, 165} : grp::Pixel24{128, 128, 128};
            ASSERT_EQ((grp::Pixel24{target[at], target[at + 1], target[at + 2]}), want)
                << column << "," << row;
        }
    }
}

TEST(DctTile, AWellFormedTileEndingAtTheRecordEndIsNoWarning) {
    for (const bool wholeUnits : {true, false}) {
        SCOPED_TRACE(wholeUnits ? "padded to a 32-bit unit" : "padded to a 16-bit word");
        const std::vector<Macroblock> stream = {flat(40, -40, 80)};
        Bytes data = encode(3, 1, stream, wholeUnits);
        // Reaching the end of the record is no shortage; streamRanOut is for codes that need bits
        // beyond it.
        EXPECT_FALSE(decodeTile(data, 16, 16).result.streamRanOut);
        // Without its last word the last code is cut short.
        data.resize(data.size() - (wholeUnits ? 4 : 2));
        EXPECT_TRUE(decodeTile(data, 16, 16).result.streamRanOut);
    }
}

TEST(DctTile, EmptyTilesDecodeNothing) {
    // A zero or negative side leaves no macroblock to decode, so no bits are needed and even a
    // short record must not report that the stream ran out.
    const struct {
        int width, height;
        std::size_t dataSize;
    } cases[] = {{0, 16, 8}, {16, 0, 8}, {0, 0, 11}, {0, 5, 12}, {-1, 16, 8}};
    for (const auto& c : cases) {
        const Bytes data(c.dataSize, 0);
        JpegLoad tile(c.width, c.height);
        EXPECT_FALSE(tile.decode(ByteView{data}).streamRanOut) << c.width << "x" << c.height;
        EXPECT_TRUE(tile.tilePixels().empty());
    }
}

struct PlaceCase {
    const char* name;
    int imageWidth, imageHeight;
    int tileWidth, tileHeight;
    // Position of the tile's top left pixel in the image.
    int x, y;
    std::size_t canvasBytes;  // 0: exactly the image
    std::size_t sourceBytes;  // 0: exactly the tile
};

TEST(DctPutTile, CopiesRowsClippedToTheImage) {
    const PlaceCase cases[] = {
        {"inside", 10, 8, 4, 3, 2, 1, 0, 0},
        {"whole image", 6, 4, 6, 4, 0, 0, 0, 0},
        {"touching the right and bottom edges", 10, 8, 4, 3, 6, 5, 0, 0},
        {"past the right edge", 10, 8, 4, 3, 8, 1, 0, 0},
        {"past the bottom edge", 10, 8, 4, 3, 2, 6, 0, 0},
        {"past both", 10, 8, 16, 16, 3, 3, 0, 0},
        {"starting right of the image", 10, 8, 4, 3, 10, 0, 0, 0},
        {"starting below the image", 10, 8, 4, 3, 0, 8, 0, 0},
        {"an image that does not fit the canvas places nothing", 10, 8, 4, 3, 0, 0, 3 * 10 * 8 - 1,
         0},
        {"a source smaller than the tile places nothing", 10, 8, 4, 3, 0, 0, 0, 3 * 4 * 3 - 1},
        {"empty tile", 10, 8, 0, 3, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // putTile is not given the image size, so these globals must be set before the call. They
        // keep their values afterwards, which is why each case sets both.
        grp::g_imageWidth = c.imageWidth;
        grp::g_imageHeight = c.imageHeight;
        const std::size_t imageBytes = static_cast<std::size_t>(3 * c.imageWidth * c.imageHeight);
        const std::size_t tileBytes = static_cast<std::size_t>(3 * c.tileWidth * c.tileHeight);
        Bytes canvas(c.canvasBytes != 0 ? c.canvasBytes : imageBytes, 0xEE);
        Bytes source(c.sourceBytes != 0 ? c.sourceBytes : tileBytes);
        // The period of 251 is no multiple of a tile's row length, so a copy that starts at the
        // wrong row or column shows up as wrong values.
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<std::uint8_t>(i % 251);
        // Both size overrides are one byte short, 239 for the canvas and 35 for the source, and
        // putTile must then leave the canvas untouched rather than copy a part.
        const bool placesNothing = c.canvasBytes != 0 || c.sourceBytes != 0;

        JpegLoad tile(c.tileWidth, c.tileHeight);
        // No decode comes first, as the pixels are taken from source; the object supplies only the
        // tile size.
        tile.putTile(source, canvas, c.x, c.y);
        for (int row = 0; row < c.imageHeight; ++row) {
            for (int column = 0; column < c.imageWidth; ++column) {
                // Image position turned into tile position. For the tile at (8, 1), image pixel
                // (9, 2) is tile pixel (1, 1), whose first byte is 3 * (1 * 4 + 1) = 15; tile
                // columns 2 and 3 fall outside the image.
                const int tx = column - c.x, ty = row - c.y;
                const bool covered =
                    !placesNothing && tx >= 0 && tx < c.tileWidth && ty >= 0 && ty < c.tileHeight;
                for (int k = 0; k < 3; ++k) {
                    const auto at = static_cast<std::size_t>(3 * (row * c.imageWidth + column) + k);
                    // The canvas that is one byte short has no last byte to check.
                    if (at >= canvas.size()) continue;
                    const int want = covered ? (3 * (ty * c.tileWidth + tx) + k) % 251 : 0xEE;
                    ASSERT_EQ(canvas[at], want) << column << "," << row << " byte " << k;
                }
            }
        }
    }
}

}  // namespace
