#include "dct/idct.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "dct/coefficients.h"

namespace {

using grp::DctBlock;

DctBlock transformed(const DctBlock& block, std::int32_t quantScale) {
    DctBlock out;
    out.fill(0x5555);
    grp::inverseDct(block, quantScale, out);
    return out;
}

DctBlock sparse(std::initializer_list<std::pair<int, int>> entries) {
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
    std::vector<std::uint8_t> data = {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    const grp::DctTileState tile = grp::startDctTile(grp::ByteView{data});
    EXPECT_EQ(tile.quantScale, 2);
    EXPECT_EQ(tile.scaledMatrix, grp::scaleMatrix(2));
    DctBlock out;
    grp::inverseDct(sparse({{1, 1}}), tile.quantScale, out);
    EXPECT_EQ(out, rowsOf({0, 0, 0, 0, -1, -1, -1, -1}));
}

// The transform written out in 64-bit arithmetic, cut to 32 bits wherever a
// 32-bit machine keeps a value: the slow path that the wrap-around of the
// real one is checked against.
std::int32_t cut(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

void reference8(const std::int32_t* x, std::int32_t* y, int step, int shift) {
    auto at = [&](int k) { return std::int64_t{x[k * step]}; };
    const std::int64_t p = (at(0) + at(4)) * 4096, q = (at(0) - at(4)) * 4096;
    const std::int64_t r = 5352 * at(2) + 2217 * at(6), s = 2217 * at(2) - 5352 * at(6);
    const std::int64_t a[4] = {p + r, q + s, q - s, p - r};
    const std::int64_t b[4] = {5681 * at(1) + 4816 * at(3) + 3218 * at(5) + 1130 * at(7),
                               4816 * at(1) - 1130 * at(3) - 5681 * at(5) - 3218 * at(7),
                               3218 * at(1) - 5681 * at(3) + 1130 * at(5) + 4816 * at(7),
                               1130 * at(1) - 3218 * at(3) + 4816 * at(5) - 5681 * at(7)};
    for (int k = 0; k < 4; ++k) {
        y[k * step] = cut(a[k] + b[k]) >> shift;
        y[(7 - k) * step] = cut(a[k] - b[k]) >> shift;
    }
}

DctBlock reference(const DctBlock& block, std::int32_t quantScale) {
    std::int32_t f[64];
    f[0] = cut(std::int64_t{block[0]} * grp::kQuantMatrix[0]) >> 5;
    for (std::size_t i = 1; i < 64; ++i) {
        const std::size_t p = grp::kZigzag[i];
        f[p] = cut(std::int64_t{block[i]} * grp::kQuantMatrix[p] * quantScale) >> 5;
    }
    std::int32_t t[64];
    std::int32_t rows[64];
    for (int c = 0; c < 8; ++c) reference8(f + c, t + c, 8, 9);
    for (int r = 0; r < 8; ++r) reference8(t + 8 * r, rows + 8 * r, 1, 16);
    DctBlock out;
    for (std::size_t n = 0; n < 64; ++n) out[n] = static_cast<std::int16_t>(rows[n]);
    return out;
}

TEST(DctInverseTransform, LeavingThirtyTwoBitsWrapsAsOnA32BitMachine) {
    std::mt19937 random(7);
    std::vector<std::pair<DctBlock, std::int32_t>> blocks;
    // Extreme escapes: every coefficient at the ends of the escape range and
    // of the 16-bit range, quantScale 255.
    for (const int level : {511, -512, 32767, -32768}) {
        blocks.emplace_back(everywhere(level), 255);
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
        ASSERT_EQ(transformed(block, quantScale), reference(block, quantScale))
            << "quantScale " << quantScale << ", coefficient 1 = " << block[1];
    }
}

}  // namespace
