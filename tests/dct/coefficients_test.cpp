/*
 * Checks how the reference stages decode a block's coefficients: the DC, coded in one of two ways
 * depending on the version, and the AC run and level codes. DctStreamWriter builds the stream,
 * either from raw bits or from whole blocks, and tile() turns it into bytes. The blocks are then
 * decoded one after another from the same reader, so a block that ends on the wrong bit also
 * spoils those after it. Components must be given in the order in which they were written, since
 * each selects its own DC codes and predictor.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "dct/dct_stream_writer.h"
#include "dct/reference_stages.h"

namespace {

using grp::ByteView;
using grp::DctBlock;
using grp::DctComponent;
using grptest::AcStatus;
using Bytes = std::vector<std::uint8_t>;
using grp::DctStreamWriter;

constexpr DctComponent kChroma0 = DctComponent::Chroma0;
constexpr DctComponent kChroma1 = DctComponent::Chroma1;
constexpr DctComponent kLuma = DctComponent::Luminance;

// Decodes one block per component from the writer's tile.
struct Decoded {
    std::vector<DctBlock> blocks;
    // In the order chroma 0, chroma 1, luminance, as they stand after the last block.
    std::array<std::int32_t, 3> predictors;
    bool ranPastEnd;
};

// Starts the tile once and decodes all blocks with the same stages object, so the read position
// and the predictors carry over from block to block.
Decoded decodeBlocks(const DctStreamWriter& writer, const std::vector<DctComponent>& components) {
    const Bytes data = writer.tile(1);
    grptest::DctReferenceStages tile;
    std::size_t readPos = tile.startTile(ByteView{data});
    Decoded out;
    for (const DctComponent component : components) {
        DctBlock block;
        block.fill(0x7777);  // every entry must be written
        tile.decodeBlock(ByteView{data}, readPos, block, component);
        out.blocks.push_back(block);
    }
    out.predictors = tile.predictors();
    out.ranPastEnd = tile.ranPastEnd(ByteView{data}, readPos);
    return out;
}

// Builds a block from pairs of index and value; entries not named are 0. Index 0 is the DC.
DctBlock sparse(std::initializer_list<std::pair<int, int>> entries) {
    DctBlock block{};
    for (const auto& [index, value] : entries)
        block[static_cast<std::size_t>(index)] = static_cast<std::int16_t>(value);
    return block;
}

TEST(DctDc, FixedTenBitsBelowVersion3LeaveThePredictors) {
    struct Case {
        std::uint32_t bits;
        int dc;
    };
    // The ten bits are a two's complement number: 1000000000 is 512 - 1024 = -512.
    const Case cases[] = {{0b1000000000, -512},
                          {0b0111111111, 511},
                          {0b1111111111, -1},
                          {0b0000000001, 1},
                          {0b0000000000, 0}};
    for (const int version : {0, 2}) {
        DctStreamWriter writer(version);
        std::vector<DctComponent> components;
        for (const auto& c : cases) {
            writer.bits(c.bits, 10);
            writer.endOfBlock();
            // Alternating components shows that the fixed form reads the same for luminance and
            // chroma.
            components.push_back(components.size() % 2 == 0 ? kLuma : kChroma1);
        }
        const Decoded decoded = decodeBlocks(writer, components);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            EXPECT_EQ(decoded.blocks[i], sparse({{0, cases[i].dc}}))
                << "version " << version << " case " << i;
        }
        EXPECT_EQ(decoded.predictors, (std::array<std::int32_t, 3>{0, 0, 0}));
    }
}

TEST(DctDc, SizeCodedDifferencesFromVersion3) {
    // A prefix code gives a size s, then s bits give the difference. With a leading 1 they are the
    // value itself, with a leading 0 the value minus (2^s - 1). The difference times 4 is added to
    // the component's predictor. Luminance 101 011 has size 3 and value 3 - 7 = -4, which takes
    // the predictor from -4 to -20.
    struct Step {
        const char* what;
        DctComponent component;
        std::uint32_t bits;
        int length;
        int dc;  // the block's DC, the component's predictor after it
    };
    const Step steps[] = {
        {"luminance '00' '1': +1 raises the predictor by 4", kLuma, 0b001, 3, 4},
        {"luminance '100': size 0 gives the predictor unchanged", kLuma, 0b100, 3, 4},
        {"luminance '00' '0': -1 lowers it by 4", kLuma, 0b000, 3, 0},
        {"luminance '00' '0' again", kLuma, 0b000, 3, -4},
        {"chroma 0 '1111111111' is size 11: 10000000000 = +1024", kChroma0,
         0b1111111111'10000000000, 21, 4096},
        {"chroma 1 size 11: 00000000000 = -2047", kChroma1, 0b1111111111'00000000000, 21, -8188},
        {"chroma 1 '00': size 0", kChroma1, 0b00, 2, -8188},
        {"luminance '101' size 3: 011 = -4", kLuma, 0b101'011, 6, -20},
        {"luminance '111111111' size 11: 11111111111 = +2047", kLuma, 0b111111111'11111111111, 20,
         8168},
        {"chroma 0 '01' size 1: 1 = +1", kChroma0, 0b01'1, 3, 4100},
    };
    for (const int version : {3, 255}) {
        DctStreamWriter writer(version);
        std::vector<DctComponent> components;
        for (const auto& step : steps) {
            writer.bits(step.bits, step.length);
            writer.endOfBlock();
            components.push_back(step.component);
        }
        const Decoded decoded = decodeBlocks(writer, components);
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            EXPECT_EQ(decoded.blocks[i], sparse({{0, steps[i].dc}}))
                << steps[i].what << ", version " << version;
        }
        // Each component keeps its own sum although the steps are interleaved: luminance ends at
        // -20 + 4 * 2047 = 8168.
        EXPECT_EQ(decoded.predictors, (std::array<std::int32_t, 3>{4100, -8188, 8168}));
        EXPECT_FALSE(decoded.ranPastEnd);
    }
}

TEST(DctDc, ThreePredictorsCarryAcrossMacroblocks) {
    // Two macroblocks' DCs in stream order: chroma 0, chroma 1, four luminance.
    const int dcs[2][6] = {{40, -40, 100, 104, 96, 96}, {80, -40, 200, -200, 0, 4}};
    DctStreamWriter writer(3);
    std::vector<DctComponent> components;
    for (const auto& macroblock : dcs) {
        for (std::size_t b = 0; b < 6; ++b) {
            const DctComponent component = b == 0 ? kChroma0 : b == 1 ? kChroma1 : kLuma;
            // A coded difference counts in steps of 4, so each DC must lie a multiple of 4 from
            // its component's predictor. Luminance goes from 96 at the end of the first macroblock
            // to 200 in the second: 104, coded as 26.
            writer.block(sparse({{0, macroblock[b]}}), component);
            components.push_back(component);
        }
    }
    // The writer codes differences: luminance continues across both macroblocks.
    EXPECT_EQ(writer.predictor(kLuma), 4);
    const Decoded decoded = decodeBlocks(writer, components);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(decoded.blocks[i][0], dcs[i / 6][i % 6]) << "block " << i;
    }
    EXPECT_EQ(decoded.predictors, (std::array<std::int32_t, 3>{80, -40, 4}));
}

TEST(DctDc, PredictorKeepsOnlyItsLow16BitsInTheBlock) {
    DctStreamWriter writer(3);
    for (int i = 0; i < 5; ++i) {
        writer.dcDifference(kLuma, 2047);
        writer.endOfBlock();
    }
    const Decoded decoded = decodeBlocks(writer, {kLuma, kLuma, kLuma, kLuma, kLuma});
    EXPECT_EQ(decoded.predictors[2], 5 * 8188);
    // Each difference adds 4 * 2047 = 8188. The fifth sum, 40940, no longer fits a signed 16-bit
    // entry and shows as -24596 in the block, while the predictor keeps the full value.
    EXPECT_EQ(decoded.blocks[4][0], 5 * 8188 - 65536);
}

// codes writes just the AC part and must itself bring the block to an end, because the test writes
// the next block straight after it.
struct AcCase {
    const char* name;
    std::function<void(DctStreamWriter&)> codes;  // after a fixed DC of 0
    DctBlock expected;
};

TEST(DctAc, CodesFillTheBlockAndEndIt) {
    const AcCase cases[] = {
        {"end of block first: all AC 0", [](DctStreamWriter& w) { w.endOfBlock(); }, sparse({})},
        {"'11' with sign 1 is run 0, level -1",
         [](DctStreamWriter& w) {
             w.bits(0b111, 3);
             w.endOfBlock();
         },
         sparse({{1, -1}})},
        {"escape '000001' '000011' '1111111110': three zeros, then -2",
         [](DctStreamWriter& w) {
             // The escape prefix is followed by a 6-bit run and a 10-bit two's complement level.
             // Run 3 skips indices 1 to 3, so the level -2 lands at index 4.
             w.bits(0b000001, 6);
             w.bits(0b000011, 6);
             w.bits(0b1111111110, 10);
             w.endOfBlock();
         },
         sparse({{4, -2}})},
        {"escape with level 0 writes a 0 and the block goes on",
         [](DctStreamWriter& w) {
             // Run 1 skips index 1 and the level 0 takes up index 2, so the next pair lands at 3.
             w.escape(1, 0);
             w.runLevel(0, 3);
             w.endOfBlock();
         },
         sparse({{3, 3}})},
        {"escape extremes",
         [](DctStreamWriter& w) {
             w.escape(0, -512);
             w.escape(0, 511);
             // Indices 1 and 2 are taken, so a run of 60 from index 3 reaches 63, the last
             // coefficient.
             w.escape(60, 1);
             w.endOfBlock();
         },
         sparse({{1, -512}, {2, 511}, {63, 1}})},
        {"coefficient 63 is still followed by an end of block",
         [](DctStreamWriter& w) {
             w.runLevel(0, 40);
             w.escape(61, -7);
             w.endOfBlock();
         },
         sparse({{1, 40}, {63, -7}})},
        {"twelve 0 bits end the block",
         [](DctStreamWriter& w) {
             w.runLevel(2, 5);
             // No end of block code follows: the zeros alone end the block, and all twelve are
             // consumed.
             w.bits(0, 12);
         },
         sparse({{3, 5}})},
        {"a run past index 63 is dropped and ends the block",
         [](DctStreamWriter& w) {
             w.runLevel(1, 1);
             // The next free index is 3, and 3 + 62 = 65 lies outside the block. The pair itself
             // ends the block, so no end code is written.
             w.escape(62, 9);
         },
         sparse({{2, 1}})},
        {"a pair after coefficient 63 is dropped and ends the block",
         [](DctStreamWriter& w) {
             // Run 62 from index 1 fills index 63 without ending the block. The pair after it is
             // still read in full, then dropped.
             w.escape(62, 9);
             w.runLevel(0, 1);
         },
         sparse({{63, 9}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A version below 3 gives the fixed ten-bit DC, which keeps the DC's length independent of
        // the predictors.
        DctStreamWriter writer(2);
        writer.fixedDc(0);
        c.codes(writer);
        // The next block must begin at exactly the following bit.
        writer.fixedDc(-300);
        writer.runLevel(1, 1);
        writer.endOfBlock();
        const Decoded decoded = decodeBlocks(writer, {kLuma, kLuma});
        EXPECT_EQ(decoded.blocks[0], c.expected);
        EXPECT_EQ(decoded.blocks[1], sparse({{0, -300}, {2, 1}}));
        EXPECT_FALSE(decoded.ranPastEnd);
    }
}

TEST(DctAc, EveryTableCodeAndSignDecodes) {
    for (const grp::AcCode& code : grp::kAcCodes) {
        for (const int sign : {1, -1}) {
            const int level = sign * code.level;
            DctStreamWriter writer(2);
            writer.runLevel(code.run, level);
            writer.endOfBlock();
            const Bytes data = writer.tile(1);
            grptest::DctReferenceStages tile;
            std::size_t readPos = tile.startTile(ByteView{data});
            std::int32_t gotLevel = 0;
            std::int32_t gotRun = 0;
            // The reader returns level before run, the reverse of the order the writer's
            // runLevel() takes.
            ASSERT_EQ(tile.readRunLevel(ByteView{data}, readPos, gotLevel, gotRun), AcStatus::Pair);
            EXPECT_EQ(gotRun, code.run);
            EXPECT_EQ(gotLevel, level);
            // The extra bit is the sign, which follows the table code.
            EXPECT_EQ(tile.bitsConsumed(), code.length + 1)
                << "run " << int{code.run} << " level " << level;
            ASSERT_EQ(tile.readRunLevel(ByteView{data}, readPos, gotLevel, gotRun),
                      AcStatus::EndOfBlock);
        }
    }
}

// The two ways to end a block have separate statuses. The bit counts add up as 2 for the end code,
// 12 for the zeros, and 3 for the pair of run 0 and level 1 with its sign.
TEST(DctAc, StatusOfEndOfBlockAndTwelveZeros) {
    DctStreamWriter writer(2);
    writer.endOfBlock();
    writer.bits(0, 12);
    writer.runLevel(0, 1);  // begins at the bit after the twelve zeros
    const Bytes data = writer.tile(1);
    grptest::DctReferenceStages tile;
    std::size_t readPos = tile.startTile(ByteView{data});
    std::int32_t level = 0;
    std::int32_t run = 0;
    EXPECT_EQ(tile.readRunLevel(ByteView{data}, readPos, level, run), AcStatus::EndOfBlock);
    EXPECT_EQ(tile.bitsConsumed(), 2);
    EXPECT_EQ(tile.readRunLevel(ByteView{data}, readPos, level, run), AcStatus::TwelveZeros);
    EXPECT_EQ(tile.bitsConsumed(), 14);
    EXPECT_EQ(tile.readRunLevel(ByteView{data}, readPos, level, run), AcStatus::Pair);
    EXPECT_EQ(run, 0);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(tile.bitsConsumed(), 17);
}

TEST(DctAc, RandomBlocksRoundTripThroughTheWriter) {
    // A fixed seed gives the same sequence of numbers on each run, so a failing block can be
    // reproduced.
    std::mt19937 random(20240611);
    for (const int version : {2, 3}) {
        DctStreamWriter writer(version);
        std::vector<DctBlock> blocks;
        std::vector<DctComponent> components;
        for (int n = 0; n < 300; ++n) {
            const DctComponent component = static_cast<DctComponent>(n % 3);
            DctBlock block{};
            if (version < 3) {
                block[0] =
                    static_cast<std::int16_t>(std::uniform_int_distribution(-512, 511)(random));
            } else {
                // Must be read before block() is called, which moves the predictor on. The new DC
                // is built as a multiple of 4 away from it, because other differences cannot be
                // coded.
                const int predictor = writer.predictor(component);
                block[0] = static_cast<std::int16_t>(
                    predictor + 4 * std::uniform_int_distribution(-300, 300)(random));
            }
            const int density = std::uniform_int_distribution(0, 4)(random);
            for (std::size_t i = 1; i < 64; ++i) {
                // Density 0 leaves all AC entries at 0, so the block is just a DC and an end code;
                // density 4 fills about half of them.
                if (std::uniform_int_distribution(0, 7)(random) >= density) continue;
                // About three in four levels are small; the others are drawn from the whole
                // ten-bit range an escape can hold.
                const bool small = std::uniform_int_distribution(0, 3)(random) != 0;
                int level = small ? std::uniform_int_distribution(-6, 6)(random)
                                  : std::uniform_int_distribution(-512, 511)(random);
                block[i] = static_cast<std::int16_t>(level);
            }
            writer.block(block, component);
            blocks.push_back(block);
            components.push_back(component);
        }
        const Decoded decoded = decodeBlocks(writer, components);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            // Stops at the first mismatch, since the blocks share one stream and later ones would
            // likely fail only as a consequence.
            ASSERT_EQ(decoded.blocks[i], blocks[i]) << "version " << version << " block " << i;
        }
        EXPECT_FALSE(decoded.ranPastEnd);
    }
}

}  // namespace
