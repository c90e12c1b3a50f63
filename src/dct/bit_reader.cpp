// The bit reader of DCT tiles.
//
// The stream is taken in 32-bit units of four bytes. In the unit at offset p,
// bits 31-24 are byte p + 1, bits 23-16 byte p, bits 15-8 byte p + 3 and bits
// 7-0 byte p + 2: the 16-bit little-endian word at p, then the word at p + 2.
// `bitBuffer` holds the unread bits of the current unit left-aligned (zeros
// fill from the right), `bitCount` how many of its bits are used up, and
// `readPos` is the offset of the next unit. The next unit is loaded as soon
// as the current one is used up, so a stream that ends at the end of the
// record loads four bytes past it without using them.
//
// Bytes past the end of the data read as 0. Whether any of them was used is
// worked out from the read position alone (ranPastEnd), so reads inside the
// data pay nothing for the check.
#include <cassert>

#include "dct/jpeg_load.h"

namespace grp {
namespace {

std::uint32_t loadUnit(ByteView data, std::size_t offset) {
    if (data.contains(offset, 4)) {
        const std::uint8_t* b = data.data() + offset;
        return std::uint32_t{b[1]} << 24 | std::uint32_t{b[0]} << 16 | std::uint32_t{b[3]} << 8 |
               std::uint32_t{b[2]};
    }
    const auto byte = [&](std::uint64_t i) -> std::uint32_t {
        return data.u8(std::uint64_t{offset} + i).value_or(0);
    };
    return byte(1) << 24 | byte(0) << 16 | byte(3) << 8 | byte(2);
}

}  // namespace

std::uint32_t JpegLoad::getBits(int n, ByteView data, std::size_t& readPos) {
    assert(n >= 1 && n <= 32);
    const int c = bitCount + n;
    // The unread bits are left-aligned with zeros below them, so the top n
    // bits of bitBuffer are the result, or its high part when the read
    // reaches into the next unit.
    const std::uint32_t high = bitBuffer >> (32 - n);
    if (c < 32) {
        bitBuffer <<= n;
        bitCount = c;
        return high;
    }
    const std::uint32_t unit = loadUnit(data, readPos);
    readPos += 4;
    if (c == 32) {
        bitBuffer = unit;
        bitCount = 0;
        return high;
    }
    bitCount = c - 32;
    bitBuffer = unit << bitCount;
    return high | unit >> (64 - c);
}

void JpegLoad::resumeUnitReader(ByteView data, std::uint64_t bitsUsed, std::size_t& readPos) {
    // The unit reader loads the next unit as soon as one is used up: after
    // n bits it holds unit n / 32 (from byte 8 on) with n % 32 of it used.
    readPos = static_cast<std::size_t>(12 + 4 * (bitsUsed / 32));
    bitCount = static_cast<std::int32_t>(bitsUsed % 32);
    bitBuffer = loadUnit(data, readPos - 4) << bitCount;
}

bool JpegLoad::ranPastEnd(ByteView data, std::size_t readPos) const {
    // The next bit to use is bit bitCount of the unit at readPos - 4, which
    // is bit 8 * (readPos - 4) + bitCount of the stream in reading order.
    // Only whole words hold usable bits: a last byte on its own is the low
    // half of a word whose high half, read first, is missing.
    if (readPos < 4) return false;  // the reader has not been started
    const std::uint64_t used =
        8 * (std::uint64_t{readPos} - 4) + static_cast<std::uint32_t>(bitCount);
    const std::uint64_t available = 8 * (std::uint64_t{data.size()} & ~std::uint64_t{1});
    return used > available;
}

}  // namespace grp
