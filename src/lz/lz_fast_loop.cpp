// The fast token loop of the LZ decoder: while plenty of stream is left it
// loads words without checks, and literal runs and matches in blocks. It
// hands over to the checked loop (lz_checked_loop.cpp) at the bounds written
// down below (kFarFromEnd bytes of stream, kOutputRoom bytes of buffer, 32
// bytes of output), with the reader's state set as the checked loop would
// have left it after the same tokens. Both stop for the same reasons after
// the same bytes: the differential tests and fuzz_lz run them against the
// reference decoder of the tests. It is compiled twice, for any processor
// and for AVX2 with BMI and LZCNT; common/cpu_features.h chooses.
#include <algorithm>
#include <bit>
#include <cstring>

#include "common/cpu_features.h"
#include "lz/decode_lz.h"
#include "lz/match_copy.h"

namespace grp {

using lz::copyMatch;
using lz::copyMatchWide;

namespace {

constexpr std::uint32_t load32le(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The longest stretch of stream that one step of the fast loop reads from
// where it starts: a run of up to 32 literals (32 bytes of byte words, read
// as one 32-byte move), then for the match one byte word or pair word and
// at most five bit words (one for its kind and code bits, three for a
// length extension of up to 31 bits each way, one taken for the next
// token): 56 bytes.
constexpr std::size_t kFarFromEnd = 64;
// decodeFar's moves write up to 36 bytes from the output count on (a run of
// literals), a match of up to 32 bytes 32 bytes from its start and a longer
// one up to 15 bytes past its end: steps start only while this many bytes
// of the buffer are left, and a longer match is copied in blocks only if it
// ends kMatchSlack bytes before the buffer does.
constexpr std::size_t kOutputRoom = 64;
constexpr std::size_t kMatchSlack = 16;

// Copies 32 bytes, all loaded before any is stored, so that the source may
// reach into the destination. With GCC and clang the bytes are held in a
// vector, which each build keeps in registers of its own (one AVX2 register,
// two SSE2 ones); a plain array would go through the stack.
[[gnu::always_inline]] inline void move32(std::uint8_t* dst, const std::uint8_t* src) {
#if defined(__GNUC__)
    using Block [[gnu::vector_size(32)]] = std::uint8_t;
#else
    using Block = std::uint8_t[32];
#endif
    Block block;
    std::memcpy(&block, src, 32);
    std::memcpy(dst, &block, 32);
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
    // byteEnd, and its last bytesLeft (0..3 between tokens) bytes are unused.
    const std::uint8_t* byteEnd;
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
    const std::uint8_t* byteEnd = state.byteEnd;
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
    // The held bits with a bit word after them, and how many bits that is
    // (32 to 64).
    struct TwoWords {
        std::uint32_t word;
        std::uint64_t bits;
        int held;
    };
    const auto twoWords = [&](std::uint32_t word) {
        const int h = held();
        return TwoWords{word, (window & (window - 1)) | std::uint64_t{word} << (32 - h), h + 32};
    };
    // An empty bit reader takes the next word as soon as a token ends: the
    // next token's flag needs it, and no other word is fetched before it.
    // (Between steps the reader holds 1 to 32 bits.)
    const auto refill = [&] { load(fetch(), 0); };
    const auto leave = [&](std::optional<LzStop> why) {
        state = {window, ip, byteEnd, bytesLeft, pairQueue, op};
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
            std::memcpy(op, byteEnd - bytesLeft, 4);
            move32(op + fromWord, ip);
            const std::size_t fetched = 4 * ((rest + 3) / 4);
            bytesLeft = bytesLeft + fetched - n;
            ip += fetched;
            byteEnd = fetched != 0 ? ip : byteEnd;
            op += n;
            window <<= n;
        }

        // A match: its flag (the 1 bit now on top), its kind bit and, for a
        // short match, its 2-bit length code.
        std::uint64_t length;
        std::size_t distance;
        bool extended;
        if ((window << 1) > kEmpty) {
            // A long match whose flag and kind bit are held (the kind bit,
            // now on top, with the sentinel or more bits below it): no bit
            // word is fetched for them, so the word at ip is the one its
            // descriptor needs, if any.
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
        } else if ((window << 4) != 0) {
            // A short match (the sentinel lies below the top four bits: its
            // flag, kind bit and length code are held), the word at ip the
            // one its distance byte needs, if any.
            const auto top = static_cast<std::uint32_t>(window >> 60);
            const bool byteFetch = bytesLeft == 0;
            const std::uint8_t* const shortAt = byteFetch ? ip : byteEnd - bytesLeft;
            const std::uint32_t code = top & 3u;
            distance = 256 - std::size_t{*shortAt};
            length = code + 2u;
            extended = code == 3u;
            byteEnd = byteFetch ? ip + 4 : byteEnd;
            bytesLeft = (byteFetch ? 4 : bytesLeft) - 1;
            ip += byteFetch ? 4 : 0;
            window <<= 4;
        } else if ((window << 1) == 0) {
            // The bit word is used up: the next token's flag is the next
            // word's.
            refill();
            continue;
        } else {
            // The bit word ends within these bits: after the flag, none is
            // held (the next bit word holds the kind bit and, for a short
            // match, the length code), or the kind bit of a short match with
            // none or one of the code's bits. The next bit word is fetched
            // before the match's own word in the first case, after it in
            // the second, as the reads of one field after another would.
            window <<= 1;
            const int h = held();
            const auto shortDistance = [&] {
                const bool byteFetch = bytesLeft == 0;
                const std::uint8_t* const shortAt = byteFetch ? ip : byteEnd - bytesLeft;
                distance = 256 - std::size_t{*shortAt};
                byteEnd = byteFetch ? ip + 4 : byteEnd;
                bytesLeft = (byteFetch ? 4 : bytesLeft) - 1;
                ip += byteFetch ? 4 : 0;
            };
            std::uint32_t code;
            if (h == 0) {
                const std::uint32_t word = fetch();
                if ((word >> 31) != 0) {
                    if (pairQueue < 0x10000) pairQueue = std::uint64_t{1} << 32 | fetch();
                    const auto descriptor = static_cast<std::uint32_t>(pairQueue & 0xFFFFu);
                    pairQueue >>= 16;
                    distance = 8192 - (descriptor & 0x1FFFu);
                    code = descriptor >> 13;
                    length = code + 3;
                    extended = code == 7;
                    load(word, 1);
                } else {
                    shortDistance();
                    code = word >> 29 & 3u;
                    length = code + 2;
                    extended = code == 3;
                    load(word, 3);
                }
            } else {
                shortDistance();
                // The h - 1 code bits held after the kind bit (the sentinel
                // below them cleared), then the next bit word's first 3 - h.
                const std::uint64_t after = window << 1;
                const std::uint32_t word = fetch();
                code = static_cast<std::uint32_t>(
                    ((after & (after - 1)) | std::uint64_t{word} << (33 - h)) >> 62);
                length = code + 2;
                extended = code == 3;
                load(word, 3 - h);
            }
        }
        if (extended) {
            // k 1 bits, a 0, then k bits of value: when all of them are held,
            // at once. (Only when every held bit is 1 does the count run on
            // into the sentinel; the 2k + 1 bits are then more than held.)
            const int ones = std::countl_one(window);
            // 2k + 1 <= held(), with held() = 63 - countr_zero(window).
            if (2 * ones + std::countr_zero(window) <= 62) {
                // value is 0 for k = 0 (the shift leaves none of its bits),
                // which adds nothing.
                const std::uint64_t value = ((window << (ones + 1)) >> 1) >> (63 - ones);
                length += value + std::uint64_t{ones != 0};
                window <<= 2 * ones + 1;
            } else if (const auto both = twoWords(load32le(ip));
                       2 * std::countl_one(both.bits) < both.held) {
                // The extension runs on into the next bit word, which is the
                // word at ip (no other word is fetched within it): the held
                // bits and that word's 32 side by side hold it whole when
                // its 2k + 1 bits are at most both.held (so k is at most 31).
                const int k = std::countl_one(both.bits);
                const std::uint64_t value = ((both.bits << (k + 1)) >> 1) >> (63 - k);
                length += value + std::uint64_t{k != 0};
                // The bits of the next word used: 1 to 32.
                const int used = 2 * k + 1 - (both.held - 32);
                window = (std::uint64_t{both.word} << 32) << used | std::uint64_t{1} << (31 + used);
                ip += 4;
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
        if (length <= 32 && distance >= length) {
            // Most matches: one 32-byte move, all of whose bytes are loaded
            // before any is stored, so that the match's own bytes come from
            // before it; it ends in the buffer as a step starts kOutputRoom
            // bytes before its end and its literals take at most 32 of them.
            move32(op, op - distance);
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
                   .byteEnd = in + 4,
                   .op = out};
    constexpr std::size_t kLongestDistance = 8192;
    std::optional<LzStop> stop =
        farLoop<true>(state, bounds, std::min(bounds.lastOp, out + kLongestDistance));
    if (!stop) stop = farLoop<false>(state, bounds, bounds.lastOp);
    const auto written = static_cast<std::size_t>(state.op - out);
    if (stop) {
        FarEnd end;
        end.stop = stop;
        end.pos = static_cast<std::size_t>(state.ip - in);  // a word taken ahead counted in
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
            static_cast<std::size_t>(state.byteEnd - in),
            state.bytesLeft,
            pairWord,
            halfLeft,
            written};
}

FarEnd farStepsPlain(const std::uint8_t* in, std::size_t size, std::uint8_t* out,
                     std::size_t capacity, std::size_t outputSize) {
    return farSteps(in, size, out, capacity, outputSize);
}

#if GRP_SIMD_AVX2
__attribute__((target("avx2,bmi,bmi2,lzcnt"))) FarEnd farStepsAvx2(const std::uint8_t* in,
                                                                   std::size_t size,
                                                                   std::uint8_t* out,
                                                                   std::size_t capacity,
                                                                   std::size_t outputSize) {
    return farSteps(in, size, out, capacity, outputSize);
}
#endif

}  // namespace

std::optional<LzStop> DecodeLZ::decodeFar(ByteView data, std::span<std::uint8_t> output,
                                          std::size_t outputSize, LzCursor& cursor) {
#if GRP_SIMD_AVX2
    const auto steps = useAvx2Bmi() ? farStepsAvx2 : farStepsPlain;
#else
    const auto steps = farStepsPlain;
#endif
    const FarEnd end = steps(data.data(), data.size(), output.data(), output.size(), outputSize);
    if (end.stop) {
        cursor.written = end.written;
        cursor.readPos = end.pos;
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

}  // namespace grp
