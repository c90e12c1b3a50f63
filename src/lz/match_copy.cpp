#include "lz/match_copy.h"

namespace grp::lz {
namespace {

// Copies `count` bytes from `distance` (>= Block) bytes back in blocks of
// Block bytes. A block's source ends at least Block bytes before its
// destination ends, so it holds only bytes already in their final state; the
// last block is moved back to end exactly at `count` and rewrites a few bytes
// with the values they already hold. Nothing past `count` is written.
template <std::size_t Block>
void copyBlocks(std::uint8_t* dst, std::size_t distance, std::size_t count) {
    const std::uint8_t* src = dst - distance;
    std::size_t j = 0;
    for (; j + Block <= count; j += Block) std::memcpy(dst + j, src + j, Block);
    if (j < count) std::memcpy(dst + count - Block, src + count - Block, Block);
}

// Copies n bytes, 1 to 32, as two moves of a power of two that overlap in
// the middle; every byte is loaded before the first is stored, so the source
// must not reach into the destination.
inline void copyShort(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    const auto twoMoves = [&](auto block) {
        constexpr std::size_t size = sizeof block;
        decltype(block) head, tail;
        std::memcpy(&head, src, size);
        std::memcpy(&tail, src + n - size, size);
        std::memcpy(dst, &head, size);
        std::memcpy(dst + n - size, &tail, size);
    };
    struct Bytes16 {
        std::uint64_t low, high;
    };
    if (n >= 16) {
        twoMoves(Bytes16{});
    } else if (n >= 8) {
        twoMoves(std::uint64_t{});
    } else if (n >= 4) {
        twoMoves(std::uint32_t{});
    } else {
        const std::uint8_t first = src[0], middle = src[n / 2], last = src[n - 1];
        dst[0] = first;
        dst[n / 2] = middle;
        dst[n - 1] = last;
    }
}

}  // namespace

void copyMatch(std::uint8_t* dst, std::size_t distance, std::size_t count) {
    if (distance >= count && count <= 32) {
        copyShort(dst, dst - distance, count);  // no overlap
        return;
    }
    if (distance == 1) {
        std::memset(dst, dst[-1], count);
        return;
    }
    const std::uint8_t* src = dst - distance;
    if (count < 16) {
        for (std::size_t j = 0; j < count; ++j) dst[j] = src[j];
        return;
    }
    if (distance >= 16 && (distance >= count || distance >= kSettled)) {
        copyBlocks<16>(dst, distance, count);
        return;
    }
    // The pattern up to the settled period, then block moves from that far
    // back (only when at least one whole block is left: the last block is
    // drawn back to end at count, and its source must still lie in the
    // match).
    const std::size_t settled = settledPeriod(distance);
    const std::size_t head = count >= settled + 16 ? settled : count;
    if (distance >= 16) {
        LongPattern(src, distance).store<true>(dst, head);
    } else {
        // The 16-byte pattern while it fits, then the last bytes one by
        // one from the bytes just written.
        const ShortPattern pattern(src, distance);
        std::size_t j = 0;
        for (; j + 16 <= head; j += pattern.step) pattern.store(dst + j);
        for (; j < head; ++j) dst[j] = dst[j - distance];
    }
    if (head < count) copyBlocks<16>(dst + head, head, count - head);
}

}  // namespace grp::lz
