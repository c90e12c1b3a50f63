/*
 * Checks the constant tables behind the variable-length codes, the scan order and the quantiser
 * matrix without running a decoder. Codes are first spelled out as strings of '0' and '1', so that
 * prefix, length and leading-zero questions become plain string operations. Two helpers then work
 * as a pair: one shows that no code begins another, and the other adds up how many bit patterns
 * the codes cover, which together prove a code complete. The remaining checks pin counts, pairs
 * and single entries, because a wrong table can still be a complete prefix code. The tests share
 * no state and can run in any order.
 */
#include "dct/vlc_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dct/idct.h"

namespace {

using grp::AcCode;
using grp::VlcCode;

// Writes exactly `length` digits, highest bit first, so leading zeros survive: bits 1 with length
// 6 gives "000001". Any bits above `length` are ignored.
std::string text(VlcCode code) {
    std::string s;
    for (int i = code.length - 1; i >= 0; --i) s += ((code.bits >> i) & 1u) != 0 ? '1' : '0';
    return s;
}

// Needs a '1' in the string; without one, find returns npos, which is no count. The tests use it
// for the AC codes, end of block and escape, not for the DC size codes, where "00" occurs.
int leadingZeros(const std::string& s) { return static_cast<int>(s.find('1')); }

// No code is a prefix of another.
void expectPrefixFree(const std::vector<std::string>& codes) {
    // Goes through ordered pairs, since "10" may begin "101" but not the reverse. Two equal codes
    // fail as well, because only the index i == j is skipped. compare() clips at the end of
    // codes[j], so a shorter code never equals a longer one.
    for (std::size_t i = 0; i < codes.size(); ++i) {
        for (std::size_t j = 0; j < codes.size(); ++j) {
            if (i == j) continue;
            EXPECT_NE(codes[j].compare(0, codes[i].size(), codes[i]), 0)
                << codes[i] << " is a prefix of " << codes[j];
        }
    }
}

// Sum of 2^(kLongest - length): 2^kLongest when the code leaves no bit
// pattern undecodable.
constexpr int kLongest = 20;
// A code of length L accounts for 2^(20 - L) of the 20-bit patterns: "10" adds 2^18. The sum
// proves completeness only next to expectPrefixFree, as overlapping codes could reach the same
// total. No code may be longer than kLongest, or the unsigned subtraction wraps and the shift is
// undefined.
std::uint64_t kraft(const std::vector<std::string>& codes) {
    std::uint64_t sum = 0;
    for (const auto& code : codes) sum += std::uint64_t{1} << (kLongest - code.size());
    return sum;
}

// The texts leave out the sign bit that follows each run/level code in a stream; a caller that
// needs it appends it.
std::vector<std::string> acCodeTexts() {
    std::vector<std::string> codes;
    for (const AcCode& code : grp::kAcCodes) codes.push_back(text({code.bits, code.length}));
    return codes;
}

TEST(DctCodeTables, RunLevelCodesWithEndOfBlockAndEscapeFormAPrefixCode) {
    std::vector<std::string> codes = acCodeTexts();
    codes.push_back(text(grp::kEndOfBlock));
    codes.push_back(text(grp::kEscape));
    // 111 run/level codes plus end of block and escape.
    ASSERT_EQ(codes.size(), 113u);
    EXPECT_EQ(text(grp::kEndOfBlock), "10");
    EXPECT_EQ(text(grp::kEscape), "000001");
    expectPrefixFree(codes);

    // Each run/level code is followed by its sign bit; with twelve 0 bits
    // (no code) every bit pattern is accounted for.
    std::vector<std::string> complete;
    for (const auto& code : acCodeTexts()) {
        complete.push_back(code + "0");
        complete.push_back(code + "1");
    }
    complete.push_back("10");
    complete.push_back("000001");
    complete.push_back(std::string(grp::kNoCodeZeros, '0'));
    expectPrefixFree(complete);
    // The groups of 0 to 11 leading zeros cover 2^19, 2^18, down to 2^8 patterns, which is 2^20 -
    // 2^8 together. The twelve zeros supply the last 2^8. Splitting a code into its two signed
    // forms leaves its share unchanged, as "11" covers as much as "110" and "111".
    EXPECT_EQ(kraft(complete), std::uint64_t{1} << kLongest);
}

// A multiset keeps repeated lengths, so comparing two of them checks how many codes have each
// length.
std::multiset<int> repeated(int count, int length) {
    std::multiset<int> lengths;
    for (int i = 0; i < count; ++i) lengths.insert(length);
    return lengths;
}

TEST(DctCodeTables, EachGroupOfLeadingZerosHoldsExactlyItsCodes) {
    struct Group {
        int count;                   // end of block and escape included
        std::multiset<int> lengths;  // without the sign bit
    };
    const std::map<int, Group> expected = {
        {0, {2, {2, 2}}},
        {1, {3, {3, 4, 4}}},
        {2, {11, {5, 5, 5, 8, 8, 8, 8, 8, 8, 8, 8}}},
        {3, {4, {6, 6, 6, 6}}},
        {4, {4, {7, 7, 7, 7}}},
        {5, {1, {6}}},
        {6, {8, repeated(8, 10)}},
        {7, {16, repeated(16, 12)}},
        {8, {16, repeated(16, 13)}},
        {9, {16, repeated(16, 14)}},
        {10, {16, repeated(16, 15)}},
        {11, {16, repeated(16, 16)}},
    };
    std::map<int, Group> found;
    auto add = [&](const std::string& code) {
        // operator[] creates a missing group with count 0 and no lengths, so the first code of a
        // group needs no special case.
        Group& group = found[leadingZeros(code)];
        ++group.count;
        group.lengths.insert(static_cast<int>(code.size()));
    };
    for (const auto& code : acCodeTexts()) add(code);
    add(text(grp::kEndOfBlock));
    add(text(grp::kEscape));
    // Must come before the loop, whose found[zeros] would itself insert a group that is absent.
    ASSERT_EQ(found.size(), expected.size());
    for (const auto& [zeros, group] : expected) {
        SCOPED_TRACE("group of " + std::to_string(zeros) + " zeros");
        EXPECT_EQ(found[zeros].count, group.count);
        EXPECT_EQ(found[zeros].lengths, group.lengths);
    }
    // The 8-bit codes of the group of two zeros all begin '00100'.
    for (const auto& code : acCodeTexts()) {
        // The other three prefixes, "00101", "00110" and "00111", are whole 5-bit codes, so only
        // "00100" is left to be extended, by three bits to eight codes.
        if (code.size() == 8) {
            EXPECT_EQ(code.substr(0, 5), "00100") << code;
        }
    }
    // The group of nine zeros: run 0 with levels 16..31.
    std::set<int> levels;
    // The count of 16 checked above and a set of 16 different levels together mean that each level
    // occurs once.
    for (const AcCode& code : grp::kAcCodes) {
        if (leadingZeros(text({code.bits, code.length})) != 9) continue;
        EXPECT_EQ(code.run, 0);
        levels.insert(code.level);
    }
    std::set<int> sixteenToThirtyOne;
    for (int level = 16; level <= 31; ++level) sixteenToThirtyOne.insert(level);
    EXPECT_EQ(levels, sixteenToThirtyOne);
}

TEST(DctCodeTables, RunLevelPairsAreThoseOfTheStandardTable) {
    // For each run, the table codes levels 1 up to this many.
    auto maxLevel = [](int run) {
        // These limits add up to 40 + 18 + 5 + 4 + 3 * 3 + 10 * 2 + 15 = 111 pairs, the number of
        // run/level codes.
        if (run == 0) return 40;
        if (run == 1) return 18;
        if (run == 2) return 5;
        if (run == 3) return 4;
        if (run <= 6) return 3;
        if (run <= 16) return 2;
        return 1;  // runs 17..31
    };
    std::set<std::pair<int, int>> pairs;
    for (const AcCode& code : grp::kAcCodes) {
        // The insertion result is checked because the set comparison below would hide a pair that
        // two codes share.
        EXPECT_TRUE(pairs.emplace(code.run, code.level).second)
            << "run " << int{code.run} << " level " << int{code.level} << " twice";
    }
    std::set<std::pair<int, int>> expected;
    for (int run = 0; run <= 31; ++run) {
        for (int level = 1; level <= maxLevel(run); ++level) expected.emplace(run, level);
    }
    EXPECT_EQ(pairs, expected);

    // Codes that a stream example or the short groups pin down.
    const std::pair<const char*, std::pair<int, int>> known[] = {
        {"11", {0, 1}},
        {"011", {1, 1}},
        {"0100", {0, 2}},
        {"0101", {2, 1}},
        {"00101", {0, 3}},
        {"00110", {4, 1}},
        {"00111", {3, 1}},
        {"00100110", {0, 5}},
        {"0000001010", {0, 7}},
        {"000000011101", {0, 8}},
        {"0000000000011111", {27, 1}},
    };
    for (const auto& [bits, pair] : known) {
        // Without this flag, a listed code that is absent from the table would pass, since the
        // loop would compare nothing.
        bool seen = false;
        for (const AcCode& code : grp::kAcCodes) {
            if (text({code.bits, code.length}) != bits) continue;
            seen = true;
            EXPECT_EQ(std::make_pair(int{code.run}, int{code.level}), pair) << bits;
        }
        EXPECT_TRUE(seen) << bits;
    }
}

TEST(DctCodeTables, DcSizeCodesAreCompletePrefixCodes) {
    struct Table {
        const char* name;
        const std::array<VlcCode, 12>& codes;
        std::size_t longest;
    };
    const Table tables[] = {{"luminance", grp::kDcSizeLuminance, 9},
                            {"chrominance", grp::kDcSizeChrominance, 10}};
    for (const auto& table : tables) {
        SCOPED_TRACE(table.name);
        std::vector<std::string> codes;
        for (const VlcCode& code : table.codes) codes.push_back(text(code));
        expectPrefixFree(codes);
        // Unlike the AC codes, these leave no pattern over, so the sum is full without an extra
        // entry for zeros.
        EXPECT_EQ(kraft(codes), std::uint64_t{1} << kLongest);
        std::size_t longest = 0;
        for (const auto& code : codes) longest = std::max(longest, code.size());
        EXPECT_EQ(longest, table.longest);
    }
    EXPECT_EQ(text(grp::kDcSizeLuminance[0]), "100");
    EXPECT_EQ(text(grp::kDcSizeLuminance[1]), "00");
    EXPECT_EQ(text(grp::kDcSizeChrominance[0]), "00");
    EXPECT_EQ(text(grp::kDcSizeChrominance[11]), "1111111111");
}

TEST(DctCodeTables, ZigzagWalksTheAntidiagonalsAlternately) {
    std::set<int> positions(grp::kZigzag.begin(), grp::kZigzag.end());
    EXPECT_EQ(positions.size(), 64u);
    // With 64 different values and a largest of 63, the table is a permutation of the block's
    // positions, provided none is negative.
    EXPECT_EQ(*positions.rbegin(), 63);
    const int first[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(grp::kZigzag[i], first[i]);
    EXPECT_EQ(grp::kZigzag[60], 47);
    EXPECT_EQ(grp::kZigzag[61], 55);
    EXPECT_EQ(grp::kZigzag[62], 62);
    EXPECT_EQ(grp::kZigzag[63], 63);
    // Diagonal d = row + column grows by at most one; on odd diagonals the
    // scan runs down (row grows), on even ones up.
    for (std::size_t i = 1; i < 64; ++i) {
        const int row = grp::kZigzag[i] / 8, column = grp::kZigzag[i] % 8;
        const int prevRow = grp::kZigzag[i - 1] / 8, prevColumn = grp::kZigzag[i - 1] % 8;
        const int d = row + column, prevD = prevRow + prevColumn;
        if (d == prevD) {
            // From 1 (row 0, column 1) to 8 (row 1, column 0) the diagonal stays 1, which is odd,
            // so the row grows by 1. From 16 to 9 it stays 2, and the row falls from 2 to 1.
            EXPECT_EQ(row - prevRow, d % 2 == 1 ? 1 : -1) << "scan index " << i;
        } else {
            EXPECT_EQ(d, prevD + 1) << "scan index " << i;
        }
    }
}

TEST(DctCodeTables, QuantMatrixGrowsAlongRowsAndColumns) {
    // True of the standard intra matrix; catches a slipped digit.
    EXPECT_EQ(grp::kQuantMatrix[0], 16);
    EXPECT_EQ(grp::kQuantMatrix[63], 83);
    for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 1; c < 8; ++c) {
            EXPECT_LE(grp::kQuantMatrix[8 * r + c - 1], grp::kQuantMatrix[8 * r + c]);
            // Here the two indices swap roles: c steps down the rows of column r, so one pair of
            // loops covers both directions. Equal neighbours are allowed.
            EXPECT_LE(grp::kQuantMatrix[8 * (c - 1) + r], grp::kQuantMatrix[8 * c + r]);
        }
    }
}

}  // namespace
