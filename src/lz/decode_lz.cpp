#include "lz/decode_lz.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define GRP_LZ_AVX2 1
#include <cpuid.h>
#endif

namespace grp {

const char* describe(LzStop stop) {
    switch (stop) {
        case LzStop::None: return "decoded in full";
        case LzStop::OutputFull: return "a token would write past the tile's buffer";
        case LzStop::DistanceBeforeStart:
            return "a match would copy from before the tile's first byte";
        case LzStop::StreamPastEnd: return "the stream runs past the end of the record";
        case LzStop::ExtensionTooLong: return "a length extension has 32 or more 1 bits";
    }
    return "unknown";
}

std::size_t DecodeLZ::bufferBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width < 0 ? 0 : width) *
           static_cast<std::size_t>(height < 0 ? 0 : height) * 3;
}

DecodeLZ::DecodeLZ(std::int32_t width, std::int32_t height)
    : width(width), height(height), ownPixels(bufferBytes(width, height)), pixels(ownPixels) {}

DecodeLZ::DecodeLZ(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer)
    : width(width),
      height(height),
      pixels(buffer.first(std::min(buffer.size(), bufferBytes(width, height)))) {}

std::uint64_t DecodeLZ::sourceBytes(std::uint8_t format, std::uint32_t width,
                                    std::uint32_t height) {
    switch (format) {
        case 0: return std::uint64_t{width / 2} * height;
        case 1: return std::uint64_t{width} * height;
        case 2: return 2 * std::uint64_t{width} * height;
        default: return 0;
    }
}

std::uint32_t DecodeLZ::fetchWord(ByteView data, std::size_t& readPos) {
    // Past the data the word reads as 0 and the decode loop stops at the
    // token that asked for it.
    const auto word = data.u32le(readPos);
    readPos += 4;
    if (!word) {
        pastEnd = true;
        return 0;
    }
    return *word;
}

std::uint32_t DecodeLZ::getBits(int n, ByteView data, std::size_t& readPos) {
    if (n <= bitsLeft) {
        const std::uint32_t result = bitBuffer >> (32 - n);
        bitBuffer <<= n;
        bitsLeft -= n;
        return result;
    }
    // The held bits become the high part, the top m bits of the next word the
    // low part; the bits below the held ones are 0, so OR joins them.
    const int m = n - bitsLeft;
    const std::uint32_t word = fetchWord(data, readPos);
    const std::uint32_t result = (bitBuffer >> (32 - n)) | (word >> (32 - m));
    bitBuffer = word << m;
    bitsLeft = 32 - m;
    return result;
}

namespace {

constexpr std::uint32_t load32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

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

// output[i] = output[i - distance] for `count` bytes, in increasing order.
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

// The longest stretch of stream that one step of the fast loop reads from
// where it starts: a run of up to 32 literals (32 bytes of byte words, read
// as one 32-byte move), then for the match one byte word or pair word and
// at most five bit words (one for its kind and code bits, three for a
// length extension of up to 31 bits each way, one taken for the next
// token): 56 bytes.
constexpr std::size_t kFarFromEnd = 64;
// decodeFar's moves write up to 36 bytes from the output count on (a run of
// literals) and matches up to 15 bytes past their end: steps start only
// while this many bytes of the buffer are left, and a match is copied in
// blocks only if it ends kMatchSlack bytes before the buffer does.
constexpr std::size_t kOutputRoom = 64;
constexpr std::size_t kMatchSlack = 16;

// c ? a : b, worked out without a branch: for choices that follow the
// stream's data, which a branch would often guess wrong.
template <class T>
[[gnu::always_inline]] inline T pick(bool c, T a, T b) {
    const T mask = T{0} - static_cast<T>(c);
    return b ^ ((a ^ b) & mask);
}

// Where the fast steps left off: the stop reason, or the state of the
// reader for the checked loop to go on from.
struct FarEnd {
    std::optional<LzStop> stop;
    std::uint32_t bits = 0;
    int held = 0;
    std::size_t pos = 4, byteEnd = 4, bytesLeft = 0;
    std::uint32_t pairWord = 0;
    bool pairToggle = false;
    std::size_t written = 0;
};

// The unread bits of the current bit word, left-aligned, with a 1 bit (the
// sentinel) just below them and 0 bits below that: the bits held are the
// 63 - countr_zero(window) at the top. A leading-zero count then stops at
// the sentinel, and using bits is a shift.
constexpr std::uint64_t kEmpty = std::uint64_t{1} << 63;

// What the fast steps carry from one to the next.
struct FarState {
    std::uint64_t window = kEmpty;
    const std::uint8_t* ip;  // the next word of the stream
    // The byte words are read where they stand: the current one ends at
    // bytePtr + bytesLeft, and its last bytesLeft (0..3 between tokens)
    // bytes, from bytePtr on, are unused.
    const std::uint8_t* bytePtr;
    std::size_t bytesLeft = 0;
    // The descriptors of the current pair word not used yet, above a marker
    // bit: (1 << 32) | word after a fetch, (1 << 16) | high half after the
    // low half is used, 1 (or 0 at the start) when a long match must fetch.
    std::uint64_t pairQueue = 0;
    std::uint8_t* op;  // the next byte of output
};

// Where the fast steps may go: a step starts only at op <= lastOp and
// ip <= lastIp; a match is moved in blocks only if it ends by wideEnd.
struct FarBounds {
    std::uint8_t* out;
    std::uint8_t* lastOp;
    std::uint8_t* wideEnd;
    const std::uint8_t* lastIp;
};

// The fast steps up to `lastOp` (at most bounds.lastOp). NearStart: the
// output may still be shorter than a match's distance, which is checked;
// further on (beyond 8192 bytes, the longest distance) it cannot be.
template <bool NearStart>
[[gnu::always_inline]] inline std::optional<LzStop> farLoop(FarState& state,
                                                            const FarBounds& bounds,
                                                            std::uint8_t* const lastOp) {
    std::uint64_t window = state.window;
    const std::uint8_t* ip = state.ip;
    const std::uint8_t* bytePtr = state.bytePtr;
    std::size_t bytesLeft = state.bytesLeft;
    std::uint64_t pairQueue = state.pairQueue;
    std::uint8_t* op = state.op;
    const std::uint8_t* const lastIp = bounds.lastIp;
    std::uint8_t* const wideEnd = bounds.wideEnd;

    const auto fetch = [&] {
        const std::uint32_t word = load32le(ip);
        ip += 4;
        return word;
    };
    const auto held = [&] { return 63 - std::countr_zero(window); };
    // A fresh bit word of which the first `used` bits (0..31) are used.
    const auto load = [&](std::uint32_t word, int used) {
        window = std::uint64_t{word} << (32 + used) | std::uint64_t{1} << (31 + used);
    };
    // getBits: n from 1 to 31, the next bit word fetched only when n > held.
    const auto take = [&](int n) -> std::uint32_t {
        const int h = held();
        if (n <= h) {
            const auto result = static_cast<std::uint32_t>(window >> (64 - n));
            window <<= n;
            return result;
        }
        // The h held bits (none when h is 0) as the high part, the top m
        // bits of the next word as the low part.
        const int m = n - h;
        const std::uint32_t word = fetch();
        const auto high = static_cast<std::uint32_t>((window >> 1) >> (63 - h));
        load(word, m);
        return high << m | word >> (32 - m);
    };
    // An empty bit reader takes the next word as soon as a token ends: the
    // next token's flag needs it, and no other word is fetched before it.
    // (Between steps the reader holds 1 to 32 bits.)
    const auto refill = [&] { load(fetch(), 0); };
    const auto leave = [&](std::optional<LzStop> why) {
        state = {window, ip, bytePtr, bytesLeft, pairQueue, op};
        return why;
    };

    // One step: the literals up to the next 1 bit of the current bit word,
    // then the match that this bit begins. The moves write past the bytes
    // they are meant for; those bytes are written again by the tokens that
    // follow, or are beyond what the stream writes.
    while (op <= lastOp && ip <= lastIp) {
        {
            // The 0 flags up to the next 1 bit of this word (the sentinel
            // caps the count at the bits held). The run's bytes follow one
            // another in the byte words, and as no other word is fetched
            // among them, those after the current byte word are the stream's
            // next bytes as they stand: the rest of the current byte word,
            // then one move from ip on.
            const auto n = static_cast<std::size_t>(std::countl_zero(window));
            const std::size_t fromWord = std::min(n, bytesLeft);
            const std::size_t rest = n - fromWord;
            std::memcpy(op, bytePtr, 4);
            std::memcpy(op + fromWord, ip, 32);
            const std::size_t fetched = 4 * ((rest + 3) / 4);
            bytesLeft = bytesLeft + fetched - n;
            bytePtr += pick<std::ptrdiff_t>(fetched != 0, ip + rest - bytePtr, n);
            ip += fetched;
            op += n;
            window <<= n;
        }

        // A match: its flag (the 1 bit now on top), its kind bit and, for a
        // short match, its 2-bit length code.
        std::uint64_t length;
        std::size_t distance;
        bool extended;
        if ((window << 4) != 0) {  // the sentinel lies below the top four bits
            // At least four bits are held (the sentinel lies below the top
            // four), so no bit word is fetched for them and the word at ip
            // is the one a descriptor or distance byte needs, if any.
            const auto top = static_cast<std::uint32_t>(window >> 60);
            if ((top & 4u) != 0) {
                const bool pairFetch = pairQueue < 0x10000;
                const std::uint64_t pair =
                    pairFetch ? std::uint64_t{1} << 32 | load32le(ip) : pairQueue;
                const auto descriptor = static_cast<std::uint32_t>(pair & 0xFFFFu);
                const std::uint32_t code = descriptor >> 13;
                distance = 8192 - std::size_t{descriptor & 0x1FFFu};
                length = code + 3u;
                extended = code == 7u;
                ip += pairFetch ? 4 : 0;
                pairQueue = pair >> 16;
                window <<= 2;
            } else {
                const bool byteFetch = bytesLeft == 0;
                const std::uint8_t* const shortAt = byteFetch ? ip : bytePtr;
                const std::uint32_t code = top & 3u;
                distance = 256 - std::size_t{*shortAt};
                length = code + 2u;
                extended = code == 3u;
                bytePtr = shortAt + 1;
                bytesLeft = (byteFetch ? 4 : bytesLeft) - 1;
                ip += byteFetch ? 4 : 0;
                window <<= 4;
            }
        } else if ((window << 1) == 0) {
            // The bit word is used up: the next token's flag is the next
            // word's.
            refill();
            continue;
        } else {
            // The bit word ends within these bits: one field after another,
            // so that the next bit word is fetched where the reads need it.
            window <<= 1;
            if (take(1) != 0) {
                if (pairQueue < 0x10000) pairQueue = std::uint64_t{1} << 32 | fetch();
                const auto descriptor = static_cast<std::uint32_t>(pairQueue & 0xFFFFu);
                pairQueue >>= 16;
                distance = 8192 - (descriptor & 0x1FFFu);
                length = (descriptor >> 13) + 3;
                extended = (descriptor >> 13) == 7;
            } else {
                if (bytesLeft == 0) {
                    bytePtr = ip;
                    bytesLeft = 4;
                    ip += 4;
                }
                distance = 256 - std::size_t{*bytePtr};
                ++bytePtr;
                --bytesLeft;
                const std::uint32_t code = take(2);
                length = code + 2;
                extended = code == 3;
            }
        }
        if (extended) {
            // k 1 bits, a 0, then k bits of value: when all of them are held,
            // at once. (Only when every held bit is 1 does the count run on
            // into the sentinel; the 2k + 1 bits are then more than held.)
            const int ones = std::countl_one(window);
            if (2 * ones + 1 <= held()) {
                const std::uint64_t after = window << (ones + 1);
                const auto value = static_cast<std::uint32_t>((after >> 1) >> (63 - ones));
                length += ones != 0 ? std::uint64_t{value} + 1 : 0;
                window = after << ones;
            } else {
                // Counted a bit word at a time.
                int k = 0;
                for (;;) {
                    if (window == kEmpty) refill();
                    const int h = held();
                    const int run = std::min(std::countl_one(window), h);
                    if (k + run >= 32) return leave(LzStop::ExtensionTooLong);
                    k += run;
                    if (run < h) {
                        window <<= run + 1;
                        break;
                    }
                    window = kEmpty;
                }
                if (k > 0) length += std::uint64_t{take(k)} + 1;
            }
        }

        if constexpr (NearStart) {
            if (distance > static_cast<std::size_t>(op - bounds.out)) {
                return leave(LzStop::DistanceBeforeStart);
            }
        }
        if (length <= 16 && distance >= 16) {
            // Most matches: one 16-byte move, which ends in the buffer as
            // a step starts kOutputRoom bytes before its end and its
            // literals take at most 32 of them.
            std::memcpy(op, op - distance, 16);
        } else if (length <= static_cast<std::size_t>(wideEnd - op)) {
            copyMatchWide(op, distance, static_cast<std::size_t>(length));
        } else {
            if (length > static_cast<std::size_t>(wideEnd + kMatchSlack - op)) {
                return leave(LzStop::OutputFull);
            }
            copyMatch(op, distance, static_cast<std::size_t>(length));
        }
        op += length;
        if ((window << 1) == 0) refill();
    }
    return leave(std::nullopt);
}

// Decodes tokens from the start of the stream while it has plenty of words
// left, loading them without checks, and literal runs and matches in
// blocks. Inlined into one version for any x86-64 (or other) processor and
// one compiled for AVX2 with BMI and LZCNT, chosen at run time.
[[gnu::always_inline]] inline FarEnd farSteps(const std::uint8_t* const in, const std::size_t size,
                                              std::uint8_t* const out, const std::size_t capacity,
                                              const std::size_t outputSize) {
    // Words are loaded unchecked while kFarFromEnd bytes of stream are left
    // at the start of a step; the checked loop of decode() takes the rest.
    // Starts at the beginning of the stream: nothing fetched yet.
    // Steps start only while more than 32 bytes are left to decode, so that
    // a run of literals (at most 32, the bits of one bit word) never passes
    // outputSize: the run's length then depends on the bits alone.
    if (size < kFarFromEnd + 4 || capacity < kOutputRoom || outputSize <= 32) return {};
    const FarBounds bounds{out, out + std::min(capacity - kOutputRoom, outputSize - 33),
                           out + (capacity - kMatchSlack), in + (size - kFarFromEnd)};

    // The first bit word is taken at once (the first token's flag needs it).
    FarState state{.window = std::uint64_t{load32le(in + 4)} << 32 | std::uint64_t{1} << 31,
                   .ip = in + 8,
                   .bytePtr = in + 4,
                   .op = out};
    constexpr std::size_t kLongestDistance = 8192;
    std::optional<LzStop> stop =
        farLoop<true>(state, bounds, std::min(bounds.lastOp, out + kLongestDistance));
    if (!stop) stop = farLoop<false>(state, bounds, bounds.lastOp);
    const auto written = static_cast<std::size_t>(state.op - out);
    if (stop) {
        FarEnd end;
        end.stop = stop;
        end.written = written;
        return end;
    }

    // A word taken ahead for a token that the loop left to the checked one
    // goes back, so that the checked loop fetches it where its reads do.
    const std::uint64_t window = state.window;
    int bitsHeld = 63 - std::countr_zero(window);
    auto pos = static_cast<std::size_t>(state.ip - in);
    if (bitsHeld == 32) {
        pos -= 4;
        bitsHeld = 0;
    }
    // The held bits without the sentinel, in the top of 32.
    const auto bits = static_cast<std::uint32_t>((window & (window - 1)) >> 32);
    // A pair word with its high half unused has the marker at bit 16.
    const bool halfLeft = state.pairQueue >= 0x10000;
    const auto pairWord = static_cast<std::uint32_t>(state.pairQueue & 0xFFFFu);
    return {std::nullopt,
            bitsHeld == 0 ? 0 : bits,
            bitsHeld,
            pos,
            static_cast<std::size_t>(state.bytePtr + state.bytesLeft - in),
            state.bytesLeft,
            pairWord,
            halfLeft,
            written};
}

FarEnd farStepsPlain(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                     std::size_t capacity, std::size_t outputSize) {
    return farSteps(in, size, out, capacity, outputSize);
}

#if GRP_LZ_AVX2
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) FarEnd farStepsAvx2(const std::uint8_t* in,
                                                                   std::size_t size,
                                                                   std::uint8_t* out,
                                                                   std::size_t capacity,
                                                                   std::size_t outputSize) {
    return farSteps(in, size, out, capacity, outputSize);
}

bool detectAvx2() {
    __builtin_cpu_init();
    // LZCNT is told by extended leaf 0x80000001, ECX bit 5 (not every
    // compiler's __builtin_cpu_supports knows it).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001, &eax, &ebx, &ecx, &edx) != 0 && (ecx >> 5 & 1u) != 0;
    return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2");
}

bool& avx2Setting() {
    static bool on = detectAvx2();
    return on;
}
#endif

}  // namespace

bool lzAvx2InUse() {
#if GRP_LZ_AVX2
    return avx2Setting();
#else
    return false;
#endif
}

void useLzAvx2(bool on) {
#if GRP_LZ_AVX2
    avx2Setting() = on && detectAvx2();
#else
    static_cast<void>(on);
#endif
}

std::optional<LzStop> DecodeLZ::decodeFar(ByteView data, std::span<std::uint8_t> output,
                                          std::size_t outputSize, LzCursor& cursor) {
#if GRP_LZ_AVX2
    const auto steps = avx2Setting() ? farStepsAvx2 : farStepsPlain;
#else
    const auto steps = farStepsPlain;
#endif
    const FarEnd end = steps(data.data(), data.size(), output.data(), output.size(), outputSize);
    if (end.stop) {
        cursor.written = end.written;
        return end.stop;
    }
    bitBuffer = end.bits;
    bitsLeft = end.held;
    const std::uint32_t byteWord =
        end.bytesLeft == 0 ? 0
                           : load32le(data.data() + end.byteEnd - 4) >> (8 * (4 - end.bytesLeft));
    cursor = {end.pos,      byteWord,       static_cast<int>(end.bytesLeft),
              end.pairWord, end.pairToggle, end.written};
    return std::nullopt;
}

LzResult DecodeLZ::decode(ByteView data, std::span<std::uint8_t> output, std::size_t wanted) {
    LzResult result;
    const auto outputSize = data.u24le(0);
    if (!outputSize) {
        result.stop = LzStop::StreamPastEnd;
        return result;
    }
    result.outputSize = *outputSize;
    // Tokens are decoded while fewer than `end` bytes are written.
    const std::size_t end = std::min(result.outputSize, wanted);

    bitsLeft = 0;
    bitBuffer = 0;
    pastEnd = false;
    LzCursor cursor;
    if (const auto stopped = decodeFar(data, output, end, cursor)) {
        result.written = cursor.written;
        result.stop = *stopped;
        return result;
    }

    // The last tokens, near the end of the stream (or past it in a damaged
    // one): every word fetch is checked.
    std::size_t readPos = cursor.readPos;
    std::uint32_t byteWord = cursor.byteWord;
    int bytesLeft = cursor.bytesLeft;
    std::uint32_t pairWord = cursor.pairWord;
    bool pairToggle = cursor.pairToggle;
    std::size_t i = cursor.written;
    const std::size_t capacity = output.size();

    auto nextByte = [&]() -> std::uint8_t {
        if (bytesLeft == 0) {
            byteWord = fetchWord(data, readPos);
            bytesLeft = 4;
        }
        const auto byte = static_cast<std::uint8_t>(byteWord);
        byteWord >>= 8;
        --bytesLeft;
        return byte;
    };
    auto stop = [&](LzStop why) {
        result.written = i;
        result.stop = why;
        return result;
    };

    while (i < end) {
        if (getBits(1, data, readPos) == 0) {
            const std::uint8_t literal = nextByte();
            if (pastEnd) return stop(LzStop::StreamPastEnd);
            if (i >= capacity) return stop(LzStop::OutputFull);
            output[i++] = literal;
            continue;
        }

        std::uint64_t length;
        std::size_t distance;
        std::uint32_t code;
        std::uint32_t largestCode;
        if (getBits(1, data, readPos) != 0) {
            if (!pairToggle) pairWord = fetchWord(data, readPos);
            pairToggle = !pairToggle;
            const std::uint32_t descriptor = pairWord & 0xFFFFu;
            pairWord >>= 16;
            code = descriptor >> 13;
            distance = 8192 - (descriptor & 0x1FFFu);
            length = code + 3;
            largestCode = 7;
        } else {
            distance = 256 - std::size_t{nextByte()};
            code = getBits(2, data, readPos);
            length = code + 2;
            largestCode = 3;
        }
        if (code == largestCode) {
            int k = 0;
            while (getBits(1, data, readPos) != 0) {
                if (++k == 32) return stop(LzStop::ExtensionTooLong);
            }
            if (k > 0) length += std::uint64_t{getBits(k, data, readPos)} + 1;
        }

        if (pastEnd) return stop(LzStop::StreamPastEnd);
        if (distance > i) return stop(LzStop::DistanceBeforeStart);
        if (length > capacity - i) return stop(LzStop::OutputFull);
        copyMatch(output.data() + i, distance, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
    result.written = i;
    return result;
}

}  // namespace grp
