#include "dct/dct_stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "dct/vlc_tables.h"

namespace {

using grp::DctBitWriter;
using grp::VlcCode;

// Bit p of a stream of 16-bit little-endian words, each read from bit 15
// down, as the tile reader takes them.
std::uint32_t streamBit(const std::vector<std::uint8_t>& stream, std::size_t p) {
    const std::uint32_t word = stream[2 * (p / 16)] | stream[2 * (p / 16) + 1] << 8;
    return (word >> (15 - p % 16)) & 1u;
}

TEST(DctBitWriter, PutsFieldsOfEveryWidthInReadingOrderAcrossWords) {
    std::mt19937 random(5);
    DctBitWriter writer;
    std::vector<std::uint32_t> bits;  // what was put, one bit at a time
    for (int i = 0; i < 400; ++i) {
        const int n = static_cast<int>(random() % 33);
        const std::uint32_t value = random();  // bits above n are not written
        writer.put(value, n);
        for (int b = n - 1; b >= 0; --b) bits.push_back((value >> b) & 1u);
    }
    ASSERT_EQ(writer.bitCount(), bits.size());
    const std::vector<std::uint8_t> words = writer.bytes(false);
    ASSERT_EQ(words.size(), (bits.size() + 15) / 16 * 2);
    for (std::size_t p = 0; p < bits.size(); ++p) ASSERT_EQ(streamBit(words, p), bits[p]) << p;
    for (std::size_t p = bits.size(); p < 8 * words.size(); ++p) EXPECT_EQ(streamBit(words, p), 0u);
    // Whole 32-bit units: one more zero word when the count of words is odd.
    const std::vector<std::uint8_t> units = writer.bytes();
    EXPECT_EQ(units.size(), (words.size() + 3) / 4 * 4);
    EXPECT_TRUE(std::equal(words.begin(), words.end(), units.begin()));

    EXPECT_THROW(writer.put(0, 33), std::invalid_argument);
    EXPECT_THROW(writer.put(0, -1), std::invalid_argument);
}

TEST(DctStreamWriter, FindsTheCodeOfEveryPairOfTheTableAndOfNoOther) {
    for (int run = -1; run <= 64; ++run) {
        for (int level = -1; level <= 64; ++level) {
            std::optional<VlcCode> want;
            for (const grp::AcCode& code : grp::kAcCodes) {
                if (code.run == run && code.level == level) want = VlcCode{code.bits, code.length};
            }
            const std::optional<VlcCode> got = grp::findAcCode(run, level);
            ASSERT_EQ(got.has_value(), want.has_value()) << "run " << run << " level " << level;
            if (want) {
                EXPECT_EQ(got->bits, want->bits);
                EXPECT_EQ(got->length, want->length);
            }
        }
    }
}

}  // namespace
