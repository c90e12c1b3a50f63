// A 64-bit window over the bit stream of a DCT tile, for the decode loop.
//
// It consumes exactly the bits that the tile's 32-bit-unit reader
// (DctUnitReader::getBits, bit_reader.h) consumes, in the same order: the stream from tile byte
// 8 on is a run of 16-bit little-endian words, each read from bit 15 down.
// The window holds the next 49 to 64 of those bits left-aligned after a
// refill, so that one look at its top bits decodes any code of the stream
// (the longest, an escape, takes 22 bits). Bytes past the end of the data
// read as 0, as they do for the unit reader. After n bits have been used the
// unit reader would stand at readPos 12 + 4 * (n / 32) with bitCount n % 32.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/byte_view.h"

namespace grp {

class DctBitWindow {
  public:
    // The stream starts at tile byte 8.
    explicit DctBitWindow(ByteView data) : data(data) {}

    // Tops the window up to at least 49 bits, a whole word at a time.
    void refill() {
        const std::uint64_t offset = kStreamStart + 2 * std::uint64_t{nextWord};
        // Four words, the first in the top 16 bits. Bits of a word that does
        // not fit stand below `count` and are ORed in again, unchanged, by the
        // next refill.
        const std::uint64_t words =
            data.contains(offset, 8) ? load4(data.data() + offset) : load4Checked(offset);
        window |= words >> count;
        const int added = (64 - count) / 16;  // count <= 48 after any use of 16 bits
        nextWord += static_cast<std::uint32_t>(added);
        count += 16 * added;
    }

    // refill() when fewer than n bits (at most 49) are left: the next n bits
    // are then in the window.
    void ensure(int n) {
        if (count < n) refill();
    }

    // The next n bits (1..32) without using them; refill() first.
    [[nodiscard]] std::uint32_t peek(int n) const {
        return static_cast<std::uint32_t>(window >> (64 - n));
    }
    void skip(int n) {
        window <<= n;
        count -= n;
    }
    // peek(n) and skip(n); n from 1 to 32.
    std::uint32_t get(int n) {
        const std::uint32_t bits = peek(n);
        skip(n);
        return bits;
    }

    // Takes over where `other`, a copy of this window, stands: the fields one
    // by one, so that a copy kept in registers is stored back as it is (a
    // whole-object assignment is put together on the stack first and read
    // back as one wide load, which waits for those stores).
    void continueFrom(const DctBitWindow& other) {
        window = other.window;
        count = other.count;
        nextWord = other.nextWord;
    }

    // Bits used since the start of the stream.
    [[nodiscard]] std::uint64_t consumed() const {
        return 16 * std::uint64_t{nextWord} - static_cast<std::uint32_t>(count);
    }

  private:
    static constexpr std::uint64_t kStreamStart = 8;

    // Four little-endian 16-bit words, the first the most significant.
    static std::uint64_t load4(const std::uint8_t* p) {
        if constexpr (std::endian::native == std::endian::little) {
            // One load; then the order of the four 16-bit lanes is reversed.
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            v = v >> 32 | v << 32;
            return (v >> 16 & 0x0000FFFF0000FFFFu) | (v & 0x0000FFFF0000FFFFu) << 16;
        } else {
            std::uint64_t v = 0;
            for (int i = 0; i < 4; ++i) {
                v = v << 16 | (std::uint64_t{p[2 * i + 1]} << 8 | p[2 * i]);
            }
            return v;
        }
    }
    std::uint64_t load4Checked(std::uint64_t offset) const {
        std::uint64_t v = 0;
        for (std::uint64_t i = 0; i < 4; ++i) {
            const std::uint64_t low = data.u8(offset + 2 * i).value_or(0);
            const std::uint64_t high = data.u8(offset + 2 * i + 1).value_or(0);
            v = v << 16 | (high << 8 | low);
        }
        return v;
    }

    ByteView data;
    std::uint64_t window = 0;  // unread bits, left-aligned
    int count = 0;             // valid bits at the top of `window`
    std::uint32_t nextWord = 0;
};

}  // namespace grp
