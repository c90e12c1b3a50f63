/*
 * Checks that ByteView puts little-endian fields together from the bytes it is given, and that a
 * field or range that does not fit gives an empty result instead of a partial value.
 */
#include "common/byte_view.h"

#include <gtest/gtest.h>

#include <array>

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
    // An offset equal to the size is still a valid start for a range of no bytes.
    EXPECT_EQ(view.subview(4, 0)->size(), 0u);
    EXPECT_FALSE(view.from(5));
    EXPECT_EQ(view.from(1)->size(), 3u);
}

}  // namespace
