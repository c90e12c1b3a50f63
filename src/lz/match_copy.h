// The copies of the LZ decoder: matches (output[i] = output[i - distance]
// for `count` bytes, in increasing order) by block moves, and by pattern
// replication where the source overlaps the match. Both token loops use
// them: copyMatch (match_copy.cpp) writes exactly the match, copyMatchWide
// (the fast loop's, with room after the match) up to 15 bytes past its end
// as well.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace grp::lz {

// A match whose source overlaps it (count > distance) repeats the last
// `distance` bytes before it. Copying it from the output just written would
// load bytes that the stores just before have not yet made final in the cache
// (a load that straddles stores in flight waits for them), which at
// distances below a few hundred bytes costs several times what a plain block
// copy does. Such matches are copied from a pattern instead: the repeating
// bytes laid out once and stored from there, so that no load waits for a
// store of the same match.

// Little-endian 64-bit moves, so that the byte shifts below mean the same
// on any processor: single moves where the processor is little-endian.
inline std::uint64_t load64le(const std::uint8_t* p) {
    std::uint64_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, p, 8);
    } else {
        for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
    }
    return value;
}

inline void store64le(std::uint8_t* p, std::uint64_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &value, 8);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Distances 2 to 15: the first 16 bytes of the repetition (byte k is
// src[k % distance]), put together in two 64-bit halves from the first
// distance bytes at src, and the step: the largest multiple of the distance
// up to 16, at which the same 16 bytes come again. Loads 16 bytes from src
// (8 for distances up to 8), of which only the first `distance` count.
struct ShortPattern {
    std::uint64_t low, high;
    std::size_t step;

    ShortPattern(const std::uint8_t* src, std::size_t distance) : step(distance * (16 / distance)) {
        const auto bits = static_cast<unsigned>(8 * distance);
        if (distance <= 8) {
            std::uint64_t x = load64le(src);
            if (distance < 8) x &= (std::uint64_t{1} << bits) - 1;
            // Doubles the bytes that hold the repetition until all 8 do.
            for (std::size_t held = distance; held < 8; held *= 2) x |= x << (8 * held);
            low = x;
            // Bytes 8 to 15 are bytes r to r + 7 (r = 8 % distance): those
            // of low from r on, then again those from r (r < distance, and
            // 2r <= 8).
            const auto r = static_cast<unsigned>(8 % distance);
            const std::uint64_t tail = low >> (8 * r);
            high = r == 0 ? low : tail | tail << (64 - 8 * r);
        } else {
            low = load64le(src);
            const unsigned more = bits - 64;  // 8 to 56: bytes 8 .. distance - 1
            high = (load64le(src + 8) & ((std::uint64_t{1} << more) - 1)) | low << more;
        }
    }

    void store(std::uint8_t* at) const {
        store64le(at, low);
        store64le(at + 8, high);
    }
};

// A block move whose source lies at least this far back reads bytes whose
// stores have settled: from this distance on, and past the first multiple of
// the distance that reaches it, a match is copied by plain block moves.
constexpr std::size_t kSettled = 256;

// The first multiple of `distance` that is at least kSettled.
constexpr std::size_t settledPeriod(std::size_t distance) {
    return distance * ((kSettled + distance - 1) / distance);
}

// Distances 16 to kSettled - 1: the distance bytes before the match,
// followed by their first 16 again, so that 16 bytes from any phase of the
// repetition are one move.
struct LongPattern {
    std::size_t period;
    alignas(16) std::uint8_t bytes[kSettled + 16];

    // Reads exactly the distance bytes at src.
    LongPattern(const std::uint8_t* src, std::size_t distance) : period(distance) {
        for (std::size_t k = 0; k + 16 <= distance; k += 16) std::memcpy(bytes + k, src + k, 16);
        std::memcpy(bytes + distance - 16, src + distance - 16, 16);
        std::memcpy(bytes + distance, src, 16);
    }

    // Moves of 16 bytes over dst[0, count) (count >= 16). Exact: the last
    // move is drawn back to end at count; else up to 15 bytes past count
    // are written as well.
    template <bool Exact>
    void store(std::uint8_t* dst, std::size_t count) const {
        std::size_t phase = 0;
        std::size_t j = 0;
        for (; Exact ? j + 16 <= count : j < count; j += 16) {
            std::memcpy(dst + j, bytes + phase, 16);
            phase += 16;
            phase -= phase >= period ? period : 0;
        }
        if (Exact && j < count) {
            const std::size_t last = count - 16;
            std::memcpy(dst + last, bytes + last % period, 16);
        }
    }
};

// output[i] = output[i - distance] for `count` bytes, in increasing order;
// nothing past the match is written. Out of line (match_copy.cpp): both
// loops call it only for the matches that the fast loop's block moves do
// not take, and the fast loop runs best without its body.
void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t count);

// Copies a match of `count` bytes from `distance` bytes back in moves of
// whole blocks, so that up to 15 bytes past its end are written as well
// (bytes that a later token or the caller overwrites). A block is copied
// only once all of its source bytes hold their final values.
inline void copyMatchWide(std::uint8_t* dst, std::size_t distance, std::size_t count) {
    const std::uint8_t* src = dst - distance;
    if (distance >= 16 && (distance >= count || distance >= kSettled)) {
        std::memcpy(dst, src, 16);
        for (std::size_t j = 16; j < count; j += 16) std::memcpy(dst + j, src + j, 16);
        return;
    }
    if (distance == 1) {
        std::uint8_t fill[16];
        std::memset(fill, dst[-1], sizeof fill);
        for (std::size_t j = 0; j < count; j += 16) std::memcpy(dst + j, fill, 16);
        return;
    }
    if (distance < 16 && count <= distance) {
        // One move, all of whose bytes are loaded before any is stored.
        std::uint8_t block[16];
        std::memcpy(block, src, 16);
        std::memcpy(dst, block, 16);
        return;
    }
    // The pattern up to the settled period (what it writes past that holds
    // the repetition too), then block moves from that far back.
    const std::size_t settled = settledPeriod(distance);
    const std::size_t head = std::min(count, settled);
    if (distance >= 16) {
        LongPattern(src, distance).store<false>(dst, head);
    } else {
        const ShortPattern pattern(src, distance);
        for (std::size_t j = 0; j < head; j += pattern.step) pattern.store(dst + j);
    }
    for (std::size_t j = head; j < count; j += 16) std::memcpy(dst + j, dst + j - settled, 16);
}

}  // namespace grp::lz
