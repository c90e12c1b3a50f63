/*
 * Checks how DctUnitReader hands out the bits of a tile's stream, which begins after 8 header
 * bytes. start() loads the first 32-bit unit and returns the position of the next; the caller
 * keeps that position and passes it to getBits(), which moves it on as units are used up.
 * ranPastEnd() then tells from the reader and the position whether bits beyond the data were used.
 * Expected values come from streamBit, which finds each bit directly in the bytes without the
 * reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dct/bit_reader.h"
#include "dct/dct_stream_writer.h"

namespace {

using grp::ByteView;
using Bytes = std::vector<std::uint8_t>;

Bytes tileData(const Bytes& stream) {
    Bytes data(8 + stream.size(), 0);
    std::copy(stream.begin(), stream.end(), data.begin() + 8);
    return data;
}

// Bit p of the stream in reading order: the stream is a run of 16-bit
// little-endian words from tile byte 8 on, each read from bit 15 down.
std::uint32_t streamBit(const Bytes& data, std::size_t p) {
    // With bytes 34 12 at the start of the stream the word is 0x1234, so bit 3 is its bit 12,
    // which is 1. Bit 16 begins the next word, at byte 10.
    const std::size_t at = 8 + 2 * (p / 16);
    const std::uint32_t word = data[at] | data[at + 1] << 8;
    return (word >> (15 - p % 16)) & 1u;
}

TEST(DctBitReader, ReaderStartAndWordOrder) {
    const Bytes data = tileData({0x34, 0x12, 0x78, 0x56});
    grp::DctUnitReader reader;
    std::size_t readPos = reader.start(ByteView{data});
    // The unit in bytes 8 to 11 is already loaded, although no bit has been used.
    EXPECT_EQ(readPos, 12u);
    EXPECT_EQ(reader.bitsConsumed(), 0);
    // Each word is stored low byte first but read from its top bit, so the bytes come out swapped
    // in pairs.
    const std::uint32_t expected[] = {0x12, 0x34, 0x56, 0x78};
    for (const std::uint32_t want : expected) {
        EXPECT_EQ(reader.getBits(8, ByteView{data}, readPos), want);
    }
}

struct ReadCase {
    const char* name;
    std::vector<int> reads;
};

TEST(DctBitReader, ReadsAcrossUnitsTakeTheBitsInStreamOrder) {
    Bytes stream;
    for (int i = 0; i < 24; ++i) stream.push_back(static_cast<std::uint8_t>(i * 37 + 11));
    const Bytes data = tileData(stream);
    const ReadCase cases[] = {
        // bitCount 29, then 3 bits of this unit and 7 of the next.
        {"straddling read from bitCount 29", {29, 10, 5}},
        {"read ending exactly at a unit's end loads the next unit", {16, 16, 1}},
        {"32-bit reads from bitCount 0", {32, 32, 32}},
        {"32-bit read straddling", {5, 32, 27, 3}},
        {"31 then single bits over the unit boundary", {31, 1, 1, 1}},
        {"short reads", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        grp::DctUnitReader reader;
        std::size_t readPos = reader.start(ByteView{data});
        std::size_t p = 0;
        for (const int n : c.reads) {
            std::uint32_t want = 0;
            for (int i = 0; i < n; ++i) want = want << 1 | streamBit(data, p + i);
            EXPECT_EQ(reader.getBits(n, ByteView{data}, readPos), want)
                << "read of " << n << " at " << p;
            p += static_cast<std::size_t>(n);
            // The unit holding bit p is loaded as soon as bit p - 1 is used.
            EXPECT_EQ(readPos, 12 + 4 * (p / 32)) << "after bit " << p;
            // After reads of 29 and 10 bits p is 39: the second unit is current, 7 of its bits are
            // used and the position is 16.
            EXPECT_EQ(reader.bitsConsumed(), static_cast<std::int32_t>(p % 32))
                << "after bit " << p;
        }
    }
}

// Separates loading from using: a unit beyond the data may be loaded ahead, and only taking a bit
// from it counts as running past the end.
struct PastEndCase {
    const char* name;
    std::size_t dataSize;  // tile bytes, header included
    std::vector<int> reads;
    bool ranPastEnd;
};

TEST(DctBitReader, BitsPastTheDataReadAsZeroAndAreNoticedOnlyWhenUsed) {
    const PastEndCase cases[] = {
        {"reader start on a bare header", 8, {}, false},
        {"reader start on a header cut short of its stream", 11, {}, false},
        {"one unit used up exactly: the next is loaded but not used", 12, {32}, false},
        {"first bit past one unit", 12, {32, 1}, true},
        {"a read straddling the end", 12, {20, 16}, true},
        {"a last lone word is used", 14, {32, 16}, false},
        {"one bit past a last lone word", 14, {32, 16, 1}, true},
        {"an odd last byte is the low half of a word whose high half is missing", 13, {32}, false},
        {"using the odd byte's word runs out", 13, {32, 1}, true},
        {"a bare header, one bit", 8, {1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The header is filled with ones as well, so a 0 can only come from a missing bit.
        Bytes data(c.dataSize, 0xFF);
        grp::DctUnitReader reader;
        std::size_t readPos = reader.start(ByteView{data});
        int used = 0;
        for (const int n : c.reads) {
            const std::uint32_t value = reader.getBits(n, ByteView{data}, readPos);
            // All data bits are 1; a bit past the end is 0.
            for (int i = 0; i < n; ++i) {
                const std::size_t p = static_cast<std::size_t>(used + i);
                // A word counts as present only if its second, high byte is. In the 13-byte case
                // the single bit read from the cut word is its top bit, which lies in the missing
                // half.
                const bool inside = 8 + 2 * (p / 16) + 1 < c.dataSize;
                EXPECT_EQ((value >> (n - 1 - i)) & 1u, inside ? 1u : 0u) << "bit " << p;
            }
            used += n;
        }
        EXPECT_EQ(reader.ranPastEnd(ByteView{data}, readPos), c.ranPastEnd);
    }
}

TEST(DctBitReader, ByteOfAHalfPresentWordStillReadsAfterItsMissingHalf) {
    // Word at 8 present, then only byte 10 of the word at 10.
    const Bytes data = {0, 0, 0, 0, 0, 0, 0, 0, 0xCD, 0xAB, 0x5A};
    grp::DctUnitReader reader;
    std::size_t readPos = reader.start(ByteView{data});
    EXPECT_EQ(reader.getBits(16, ByteView{data}, readPos), 0xABCDu);
    // The missing high half reads as 0 while the byte that exists keeps its place in the low half.
    EXPECT_EQ(reader.getBits(16, ByteView{data}, readPos), 0x005Au);
    EXPECT_TRUE(reader.ranPastEnd(ByteView{data}, readPos));
}

}  // namespace
