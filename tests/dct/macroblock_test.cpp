/*
 * Tests the last stage of tile decoding: convertPixel turns one luminance and two chroma samples
 * into three bytes, and storeMacroblock does so for 16 x 16 pixels and places them in a tile
 * buffer. The conversion is checked first, with fixed values and against a 64-bit reference that
 * wraps to 32 bits. The storing tests then use samples whose colours are known, to show where each
 * one lands and that pixels outside the tile or the buffer are left alone.
 */
#include "dct/macroblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using grp::MacroblockSamples;
using grp::Pixel24;

TEST(DctColour, WorkedExamples) {
    struct Case {
        int y, c0, c1;
        Pixel24 bytes;
    };
    // For C1 = 100 the terms are 9188100 >> 16 = 140, -4678600 >> 16 = -72 and -7900 >> 16 = -1.
    // Adding 128 gives 268, 56 and 127, and the first is clamped to 255.
    const Case cases[] = {
        {0, 0, 0, {128, 128, 128}},
        {127, 0, 0, {255, 255, 255}},
        {128, 0, 0, {255, 255, 255}},
        {-128, 0, 0, {0, 0, 0}},
        {-129, 0, 0, {0, 0, 0}},
        // Negative products round toward minus infinity.
        {0, 0, 1, {129, 127, 127}},
        {0, 1, 0, {128, 127, 129}},
        {20, 10, -10, {133, 151, 165}},
        {0, 0, 100, {255, 56, 127}},
        {0, -50, 0, {128, 145, 39}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(grp::convertPixel(c.y, c.c0, c.c1), c.bytes)
            << "Y " << c.y << ", C0 " << c.c0 << ", C1 " << c.c1;
    }
}

// The conversion in 64-bit arithmetic, the sums cut to 32 bits before the shift.
Pixel24 referencePixel(int y, int c0, int c1) {
    // Going through uint32_t keeps the sum modulo 2^32, and the signed shift then rounds down.
    auto term = [](std::int64_t sum) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(sum)) >> 16;
    };
    auto clamp = [](std::int64_t v) {
        return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    };
    // Byte 0 depends on chroma 1 alone, the other two on both chroma samples. Each sum is wrapped
    // as a whole, and only the final value is clamped.
    return {clamp(y + term(91881 * std::int64_t{c1}) + 128),
            clamp(y + term(-23393 * std::int64_t{c0} - 46786 * std::int64_t{c1}) + 128),
            clamp(y + term(116117 * std::int64_t{c0} - 79 * std::int64_t{c1}) + 128)};
}

TEST(DctColour, ProductsLeavingThirtyTwoBitsWrap) {
    // The values sit on both sides of the overflow points: 116117 * 18494 still fits a signed
    // 32-bit integer and 116117 * 18495 does not; for 91881 the change comes between 23372 and
    // 23373.
    const int values[] = {-32768, -32767, -23373, -18495, -18494, -100, 0,
                          100,    18494,  18495,  23372,  23373,  32767};
    for (const int y : {-32768, -128, 0, 127, 32767}) {
        for (const int c0 : values) {
            for (const int c1 : values) {
                ASSERT_EQ(grp::convertPixel(y, c0, c1), referencePixel(y, c0, c1))
                    << "Y " << y << ", C0 " << c0 << ", C1 " << c1;
            }
        }
    }
    // 116117 * 32767 wraps to a negative product: red drops to 0.
    EXPECT_EQ(grp::convertPixel(0, 32767, 0)[2], 0);
}

// Byte 0 of pixel (column, row) of a 16-wide tile buffer.
int byte0(const std::vector<std::uint8_t>& pixels, int width, int column, int row) {
    return pixels[static_cast<std::size_t>(3 * (row * width + column))];
}

TEST(DctMacroblock, LuminanceBlocksAndSamplesLandInPlace) {
    // Luminance sample n of block b is b * 64 + n - 128; with chroma 0 every
    // byte of its pixel is b * 64 + n.
    MacroblockSamples samples{};
    // The 256 samples take each value from -128 to 127 once, so any swapped block or sample
    // changes a pixel. The unsigned subtraction wraps for small n, and the cast to 16 bits brings
    // the negative value back.
    for (std::size_t b = 0; b < 4; ++b) {
        for (std::size_t n = 0; n < 64; ++n)
            samples[b][n] = static_cast<std::int16_t>(b * 64 + n - 128);
    }
    std::vector<std::uint8_t> pixels(16 * 16 * 3);
    grp::storeMacroblock(samples, pixels, 16, 16, 0, 0);
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            const int block = 2 * (row / 8) + column / 8;  // 1 top-right, 2 bottom-left
            // Pixel (9, 3) lies in block 1 and expects 64 + 24 + 1 = 89.
            const int want = block * 64 + 8 * (row % 8) + column % 8;
            const auto at = static_cast<std::size_t>(3 * (row * 16 + column));
            EXPECT_EQ(pixels[at], want) << column << "," << row;
            EXPECT_EQ(pixels[at + 1], want) << column << "," << row;
            EXPECT_EQ(pixels[at + 2], want) << column << "," << row;
        }
    }
}

TEST(DctMacroblock, EachChromaEntryColoursTwoByTwoPixels) {
    MacroblockSamples samples{};
    samples[4][0] = 50;          // chroma 0, row 0, column 0
    // Entry 29 covers columns 10 and 11 of rows 6 and 7.
    samples[5][8 * 3 + 5] = 50;  // chroma 1, row 3, column 5
    std::vector<std::uint8_t> pixels(16 * 16 * 3);
    grp::storeMacroblock(samples, pixels, 16, 16, 0, 0);
    const Pixel24 grey = {128, 128, 128};
    const Pixel24 fromC0 = grp::convertPixel(0, 50, 0);
    const Pixel24 fromC1 = grp::convertPixel(0, 0, 50);
    // If a colour equalled the grey, the loop below could pass without that chroma entry being
    // used.
    ASSERT_NE(fromC0, grey);
    ASSERT_NE(fromC1, grey);
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < 16; ++column) {
            const Pixel24 want = row < 2 && column < 2             ? fromC0
                                 : row / 2 == 3 && column / 2 == 5 ? fromC1
                                                                   : grey;
            const auto at = static_cast<std::size_t>(3 * (row * 16 + column));
            EXPECT_EQ((Pixel24{pixels[at], pixels[at + 1], pixels[at + 2]}), want)
                << column << "," << row;
        }
    }
}

TEST(DctMacroblock, PartsOutsideTheTileAreDropped) {
    // A 20 x 18 tile: the macroblock at (16, 16) has 4 x 2 pixels inside.
    struct Case {
        int width, height, x, y;
    };
    // From the corner macroblock to a tile smaller than one macroblock; the last case fits exactly
    // and drops nothing.
    const Case cases[] = {
        {20, 18, 16, 16}, {20, 18, 0, 16}, {20, 18, 16, 0}, {5, 3, 0, 0}, {16, 16, 0, 0}};
    MacroblockSamples samples{};  // grey everywhere
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.x) + "," + std::to_string(c.y));
        // Exactly the tile's bytes: the sanitizers see any write past them.
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(3 * c.width * c.height), 0xEE);
        grp::storeMacroblock(samples, pixels, c.width, c.height, c.x, c.y);
        for (int row = 0; row < c.height; ++row) {
            for (int column = 0; column < c.width; ++column) {
                // Pixels of the tile that belong to other macroblocks must keep the fill value.
                const bool inside =
                    column >= c.x && column < c.x + 16 && row >= c.y && row < c.y + 16;
                EXPECT_EQ(byte0(pixels, c.width, column, row), inside ? 128 : 0xEE)
                    << column << "," << row;
            }
        }
    }
}

TEST(DctMacroblock, OnlyWholeRowsInsideTheTargetAreWritten) {
    MacroblockSamples samples{};
    std::vector<std::uint8_t> pixels(3 * 16 * 5 + 7, 0xEE);  // five rows and a bit
    grp::storeMacroblock(samples, pixels, 16, 16, 0, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The seven spare bytes would hold two whole pixels of the sixth row, yet bytes 240 to 246
        // must stay as they were, because a row is written in full or not at all.
        EXPECT_EQ(pixels[i], i < 3 * 16 * 5 ? 128 : 0xEE) << i;
    }
}

}  // namespace
