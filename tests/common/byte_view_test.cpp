/*
 * Checks ByteView's reads together with the writers that produce the same little-endian fields.
 * The writers come in two forms: one appends to a vector, the other places a field at an offset in
 * a span of fixed size. Both forms write the same nine bytes, which are compared with each other
 * and then read back through a view.
 */
#include "common/byte_view.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <stdexcept>
#include <vector>

#include "common/le_write.h"

namespace {

using grp::ByteView;

TEST(ByteView, ReadsLittleEndianFieldsInsideTheView) {
    const std::array<std::uint8_t, 5> bytes{0x01, 0x02, 0x03, 0x04, 0x05};
    const ByteView view{bytes};
    EXPECT_EQ(view.u8(4), 0x05);
    EXPECT_EQ(view.u16le(0), 0x0201);
    EXPECT_EQ(view.u24le(2), 0x050403u);
    EXPECT_EQ(view.u32le(1), 0x05040302u);
}

TEST(ByteView, RefusesReadsThatRunPastTheEnd) {
    const std::array<std::uint8_t, 4> bytes{};
    const ByteView view{bytes};
    EXPECT_FALSE(view.u8(4));
    EXPECT_FALSE(view.u16le(3));
    EXPECT_FALSE(view.u24le(2));
    EXPECT_FALSE(view.u32le(1));
    EXPECT_FALSE(view.u32le(0xFFFFFFFFFFFFFFFFull));  // no wrap-around of offset + size
    EXPECT_FALSE(view.subview(2, 3));
    EXPECT_FALSE(view.subview(1, 0xFFFFFFFFFFFFFFFFull));
    EXPECT_EQ(view.subview(4, 0)->size(), 0u);
    EXPECT_FALSE(view.from(5));
    EXPECT_EQ(view.from(1)->size(), 3u);
}

// What the writers put, ByteView reads back; a field past the end of its
// span is refused whole.
TEST(LeWrite, WritesFieldsThatByteViewReadsBack) {
    std::vector<std::uint8_t> appended;
    // Bits above the field's width are dropped, so only 34 12 is appended.
    grp::put16le(appended, 0xABCD1234u);  // the low 16 bits
    grp::put24le(appended, 0x00563412u);
    grp::put32le(appended, 0x89ABCDEFu);
    EXPECT_EQ(appended,
              (std::vector<std::uint8_t>{0x34, 0x12, 0x12, 0x34, 0x56, 0xEF, 0xCD, 0xAB, 0x89}));

    std::array<std::uint8_t, 9> placed{};
    grp::put16le(placed, 0, 0x1234);
    grp::put24le(placed, 2, 0x563412);
    grp::put32le(placed, 5, 0x89ABCDEF);
    EXPECT_TRUE(std::equal(placed.begin(), placed.end(), appended.begin(), appended.end()));
    const ByteView view{placed};
    EXPECT_EQ(view.u16le(0), 0x1234);
    EXPECT_EQ(view.u24le(2), 0x563412u);
    EXPECT_EQ(view.u32le(5), 0x89ABCDEFu);

    // Kept to show that a refused write changes nothing, even where part of the field would fit:
    // two bytes at offset 8 of 9 have room for the first only.
    const std::array<std::uint8_t, 9> before = placed;
    EXPECT_THROW(grp::put16le(placed, 8, 0xFFFF), std::out_of_range);
    EXPECT_THROW(grp::put24le(placed, 7, 0xFFFFFF), std::out_of_range);
    EXPECT_THROW(grp::put32le(placed, 6, 0xFFFFFFFF), std::out_of_range);
    // Adding 4 to the largest offset would wrap round to 3, which a plain comparison of the sum
    // with the size would accept.
    EXPECT_THROW(grp::put32le(placed, std::numeric_limits<std::size_t>::max(), 0),
                 std::out_of_range);
    EXPECT_EQ(placed, before);
}

}  // namespace
