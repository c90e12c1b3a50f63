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
// data pay nothing for the check. The decode loop reads through the 64-bit
// window of bit_window.h, which uses the same bits; this reader defines
// where a stream runs out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/byte_view.h"

namespace grp {

class DctUnitReader {
  public:
    // Primes the reader on the tile data (header byte 0 on): loads the unit
    // at bytes 8..11 and returns the first readPos (12).
    std::size_t start(ByteView data);

    // The next n bits (1 <= n <= 32), the first read as the most significant.
    // A read that ends exactly at the end of a unit loads the next one.
    std::uint32_t getBits(int n, ByteView data, std::size_t& readPos);

    // Sets the reader to where it would stand after `bitsUsed` bits of the
    // stream; readPos is set too.
    void resume(ByteView data, std::uint64_t bitsUsed, std::size_t& readPos);

    // Whether the bits consumed so far reach past the end of `data`.
    [[nodiscard]] bool ranPastEnd(ByteView data, std::size_t readPos) const;

    [[nodiscard]] std::int32_t bitsConsumed() const { return bitCount; }

  private:
    std::uint32_t bitBuffer = 0;  // unread bits of the current unit, left-aligned
    std::int32_t bitCount = 0;    // bits of the current unit consumed, 0..31
};

// Whether a stream of which `bitsUsed` bits were used ran past the end of
// `data` (the tile data from header byte 0 on).
[[nodiscard]] bool dctStreamRanOut(ByteView data, std::uint64_t bitsUsed);

}  // namespace grp
