/*
 * Checks grp::inverseDct against fixed expected samples and against grptest::referenceInverseDct,
 * which works in 64 bits and cuts to 32. Small helpers build the coefficient blocks and the
 * expected sample blocks, and transformed runs the transform into a prefilled output. Coefficients
 * are indexed in scan order but samples row by row, so the same index means different things on
 * the two sides. One test takes quantScale from a tile header through startDctTile.
 */
#include "dct/idct.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dct/coefficients.h"
#include "dct/reference_stages.h"

namespace {

using grp::DctBlock;

DctBlock transformed(const DctBlock& block, std::int32_t quantScale) {
    DctBlock out;
    // A sample that inverseDct left unwritten would keep this value and fail the worked examples,
    // where a leftover 0 could pass.
    out.fill(0x5555);
    grp::inverseDct(block, quantScale, out);
    return out;
}

DctBlock sparse(std::initializer_list<std::pair<int, int>> entries) {
    // Starts from zeros, so unlisted coefficients are 0; for a repeated index the last entry wins.
    DctBlock block{};
    for (const auto& [index, value] : entries) {
        block[static_cast<std::size_t>(index)] = static_cast<std::int16_t>(value);
    }
    return block;
}

DctBlock everywhere(int value) {
    DctBlock block;
    block.fill(static_cast<std::int16_t>(value));
    return block;
}

// Every row reads `columns` from left to right.
DctBlock rowsOf(std::array<int, 8> columns) {
    DctBlock block;
    for (std::size_t n = 0; n < 64; ++n) block[n] = static_cast<std::int16_t>(columns[n % 8]);
    return block;
}

// Every row is constant, the rows reading `rows` from top to bottom.
DctBlock columnsOf(std::array<int, 8> rows) {
    DctBlock block;
    for (std::size_t n = 0; n < 64; ++n) block[n] = static_cast<std::int16_t>(rows[n / 8]);
    return block;
}

struct TransformCase {
    const char* name;
    DctBlock coefficients;  // scan order
    std::int32_t quantScale;
    DctBlock samples;
};

TEST(DctInverseTransform, WorkedExamples) {
    // DC 100 becomes 100 * 16 >> 5 = 50, the column pass makes it 400, and the row pass gives 400
    // * 4096 >> 16 = 25. DC -1 goes to -1, -8 and again -1, because right shifts round down. An AC
    // coefficient is multiplied by quantScale before the shift by 5, so scan 1 = 1 vanishes at
    // scale 1 and survives at 2.
    const TransformCase cases[] = {
        {"zeros", sparse({}), 16, everywhere(0)},
        {"DC 100", sparse({{0, 100}}), 1, everywhere(25)},
        {"DC 1 rounds down to 0", sparse({{0, 1}}), 1, everywhere(0)},
        {"DC -1 rounds down to -1", sparse({{0, -1}}), 1, everywhere(-1)},
        {"scan 1 = 1, quantScale 1", sparse({{1, 1}}), 1, everywhere(0)},
        {"scan 1 = 1, quantScale 2", sparse({{1, 1}}), 2, rowsOf({0, 0, 0, 0, -1, -1, -1, -1})},
        {"DC 64 and scan 2 = 3, quantScale 4: the first pass runs down the columns",
         sparse({{0, 64}, {2, 3}}), 4, columnsOf({20, 19, 18, 16, 15, 13, 12, 11})},
        {"quantScale 0 removes the AC, not the DC", sparse({{0, 100}, {1, 50}, {9, -7}, {63, 300}}),
         0, everywhere(25)},
        {"quantScale does not scale the DC", sparse({{0, 100}}), 255, everywhere(25)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transformed(c.coefficients, c.quantScale), c.samples);
    }
}

TEST(DctInverseTransform, TheTileHeaderGivesTheQuantScale) {
    // Byte 4 of the header holds the quantScale, here 2.
    std::vector<std::uint8_t> data = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    const grp::DctTileState tile = grp::startDctTile(grp::ByteView{data});
    EXPECT_EQ(tile.quantScale, 2);
    EXPECT_EQ(tile.scaledMatrix, grp::scaleMatrix(2));
    DctBlock out;
    grp::inverseDct(sparse({{1, 1}}), tile.quantScale, out);
    EXPECT_EQ(out, rowsOf({0, 0, 0, 0, -1, -1, -1, -1}));
}

// The transform against the reference of reference_stages.h (64-bit
// arithmetic cut to 32 bits wherever a 32-bit machine keeps a value), on
// blocks whose sums leave 32 bits and on random ones.
TEST(DctInverseTransform, LeavingThirtyTwoBitsWrapsAsOnA32BitMachine) {
    std::mt19937 random(7);
    std::vector<std::pair<DctBlock, std::int32_t>> blocks;
    // Extreme escapes: every coefficient at the ends of the escape range and
    // of the 16-bit range, quantScale 255.
    for (const int level : {511, -512, 32767, -32768}) {
        blocks.emplace_back(everywhere(level), 255);
        // Swaps between level and -level - 1, the opposite end of the same range: 511 pairs with
        // -512, and both fit 16 bits.
        DctBlock alternating;
        for (std::size_t i = 0; i < 64; ++i)
            alternating[i] = static_cast<std::int16_t>(i % 2 ? level : -level - 1);
        blocks.emplace_back(alternating, 255);
    }
    for (int n = 0; n < 2000; ++n) {
        DctBlock block;
        const int range = n % 3 == 0 ? 32767 : n % 3 == 1 ? 512 : 30;
        for (auto& v : block)
            v = static_cast<std::int16_t>(std::uniform_int_distribution(-range, range)(random));
        blocks.emplace_back(block, std::uniform_int_distribution(0, 255)(random));
    }
    for (const auto& [block, quantScale] : blocks) {
        DctBlock want;
        grptest::referenceInverseDct(block, quantScale, want);
        ASSERT_EQ(transformed(block, quantScale), want)
            << "quantScale " << quantScale << ", coefficient 1 = " << block[1];
    }
}

}  // namespace
