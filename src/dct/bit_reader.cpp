// The bit reader of DCT tiles; the reading order is described in bit_reader.h.
#include <cassert>

#include "dct/bit_reader.h"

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

std::size_t DctUnitReader::start(ByteView data) {
    bitBuffer = 0;
    bitCount = 0;
    std::size_t readPos = 8;
    // Only loads the unit at bytes 8..11: the 32 bits returned are those of
    // the empty buffer.
    (void)getBits(32, data, readPos);
    return readPos;
}

std::uint32_t DctUnitReader::getBits(int n, ByteView data, std::size_t& readPos) {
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

void DctUnitReader::resume(ByteView data, std::uint64_t bitsUsed, std::size_t& readPos) {
    // The unit reader loads the next unit as soon as one is used up: after
    // n bits it holds unit n / 32 (from byte 8 on) with n % 32 of it used.
    readPos = static_cast<std::size_t>(12 + 4 * (bitsUsed / 32));
    bitCount = static_cast<std::int32_t>(bitsUsed % 32);
    bitBuffer = loadUnit(data, readPos - 4) << bitCount;
}

bool DctUnitReader::ranPastEnd(ByteView data, std::size_t readPos) const {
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

bool dctStreamRanOut(ByteView data, std::uint64_t bitsUsed) {
    DctUnitReader reader;
    std::size_t readPos = 0;
    reader.resume(data, bitsUsed, readPos);
    return reader.ranPastEnd(data, readPos);
}

}  // namespace grp
