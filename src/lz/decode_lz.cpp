#include "lz/decode_lz.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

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

// Copies n bytes, 0 to 32, from src to dst and stores the rest of the 32
// bytes from dst on with the values they hold: a fixed-size move whatever n
// is. Both sides must have 32 bytes in bounds, and all of src is loaded
// before anything is stored, so src may reach into dst only beyond n.
inline void copyMasked(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    // 32 bytes of 0xFF, then 32 of 0: the mask of n bytes starts at 32 - n.
    static constexpr auto kMask = [] {
        std::array<std::uint8_t, 64> mask{};
        for (std::size_t k = 0; k < 32; ++k) mask[k] = 0xFF;
        return mask;
    }();
    std::uint64_t from[4], to[4], mask[4];
    std::memcpy(from, src, 32);
    std::memcpy(to, dst, 32);
    std::memcpy(mask, kMask.data() + 32 - n, 32);
    for (std::size_t k = 0; k < 4; ++k) to[k] = (from[k] & mask[k]) | (to[k] & ~mask[k]);
    std::memcpy(dst, to, 32);
}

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
    if (count < 8) {
        const std::uint8_t* src = dst - distance;
        for (std::size_t j = 0; j < count; ++j) dst[j] = src[j];
        return;
    }
    if (distance >= 16 && count >= 16) {
        copyBlocks<16>(dst, distance, count);
        return;
    }
    if (distance >= 8) {
        copyBlocks<8>(dst, distance, count);
        return;
    }
    // Distances 2 to 7 repeat a pattern of `distance` bytes, which repeats
    // as well at any multiple of it: written byte by byte up to the first
    // multiple that is at least 8, the rest is copied from that far back.
    const std::size_t period = distance * ((8 + distance - 1) / distance);
    const std::uint8_t* src = dst - distance;
    const std::size_t head = std::min(count, period);
    for (std::size_t j = 0; j < head; ++j) dst[j] = src[j];
    if (count - head >= 8) {
        copyBlocks<8>(dst + period, period, count - period);
    } else {
        for (std::size_t j = head; j < count; ++j) dst[j] = dst[j - period];
    }
}

// The longest stretch of stream that one token of decodeFar reads: a run of
// up to 32 literals takes a bit word and 32 bytes of byte words; a match at
// most 67 bits (three bit words) and one byte word or pair word.
constexpr std::size_t kFarFromEnd = 64;

}  // namespace

std::optional<LzStop> DecodeLZ::decodeFar(ByteView data, std::span<std::uint8_t> output,
                                          std::size_t outputSize, LzCursor& cursor) {
    // Words are loaded unchecked while kFarFromEnd bytes of stream are left
    // at the start of a token; the checked loop of decode() takes the rest.
    // Starts at the beginning of the stream: nothing fetched yet.
    const std::uint8_t* const in = data.data();
    const std::size_t size = data.size();
    std::uint8_t* const out = output.data();
    const std::size_t capacity = output.size();

    std::uint32_t bits = 0;
    int held = 0;  // 0..32 inside a token, 0..31 between tokens
    std::size_t pos = 4;
    // The byte words are read where they stand: the next unused byte of the
    // current one is in[bytePos], and bytesLeft of its bytes are unused.
    std::size_t bytePos = 0;
    int bytesLeft = 0;
    std::uint32_t pairWord = 0;
    bool pairToggle = false;
    std::size_t i = 0;

    const auto fetch = [&] {
        const std::uint32_t word = load32le(in + pos);
        pos += 4;
        return word;
    };
    // Shifts by up to 32 (a whole bit word used up) through 64 bits.
    const auto drop = [&](int n) {
        bits = static_cast<std::uint32_t>(std::uint64_t{bits} << n);
        held -= n;
    };
    // getBits: n from 1 to 31, the next bit word fetched only when n > held.
    const auto take = [&](int n) -> std::uint32_t {
        if (n <= held) {
            const std::uint32_t result = bits >> (32 - n);
            drop(n);
            return result;
        }
        const int m = n - held;
        const std::uint32_t word = fetch();
        const std::uint32_t result = (bits >> (32 - n)) | (word >> (32 - m));
        bits = word << m;
        held = 32 - m;
        return result;
    };
    const auto stop = [&](LzStop why) {
        cursor.written = i;
        return why;
    };

    // The loop's bounds worked out once: a token starts only at pos <=
    // lastPos (never when the stream is shorter than kFarFromEnd, as pos
    // starts at 4), and the 32-byte moves of copyMasked (which rewrite what lies
    // beyond the bytes they copy with its own value) are used only at
    // i <= lastRoomy, 64 bytes before the end of the buffer.
    const std::size_t lastPos = size >= kFarFromEnd ? size - kFarFromEnd : 0;
    const std::size_t lastRoomy = capacity >= 64 ? capacity - 64 : 0;
    const bool anyRoom = capacity >= 64;
    while (i < outputSize && pos <= lastPos) {
        if (held == 0) {
            bits = fetch();
            held = 32;
        }
        const bool roomy = anyRoom && i <= lastRoomy;
        if ((bits >> 31) == 0) {
            // A run of literals: the 0 flags up to the next 1 bit of this bit
            // word. Their bytes follow one another in the byte words, and as
            // no other word is fetched among them, the bytes after the
            // current byte word are the stream's next bytes as they stand.
            const int zeros = bits == 0 ? held : std::countl_zero(bits);
            const std::size_t n =
                std::min({static_cast<std::size_t>(zeros), outputSize - i, capacity - i});
            if (n == 0) return stop(LzStop::OutputFull);
            drop(static_cast<int>(n));
            const std::size_t fromWord = std::min(n, static_cast<std::size_t>(bytesLeft));
            const std::size_t rest = n - fromWord;
            if (roomy && bytePos + static_cast<std::size_t>(bytesLeft) == pos) {
                // The byte word is the last word fetched, so the rest follows
                // it directly: one move for the whole run.
                copyMasked(out + i, in + bytePos, n);
            } else if (roomy) {
                copyMasked(out + i, in + bytePos, fromWord);
                copyMasked(out + i + fromWord, in + pos, rest);
            } else {
                for (std::size_t j = 0; j < fromWord; ++j) out[i + j] = in[bytePos + j];
                std::memcpy(out + i + fromWord, in + pos, rest);
            }
            if (rest == 0) {
                bytePos += fromWord;
                bytesLeft -= static_cast<int>(fromWord);
            } else {
                // Whole words, then the first bytes of one more.
                const std::size_t words = (rest + 3) / 4;
                bytePos = pos + rest;
                bytesLeft = static_cast<int>(4 * words - rest);
                pos += 4 * words;
            }
            i += n;
            continue;
        }
        // A match: the flag, the kind bit and, for a short match, its 2-bit
        // length code. When all four are held they are read at once (no bit
        // word is fetched for them, so the order of the fetches stays that
        // of one bit at a time); otherwise one field after another.
        const bool allHeld = held >= 4;
        const std::uint32_t top = bits >> 28;
        drop(!allHeld ? 1 : (top & 4u) != 0 ? 2 : 4);
        const bool longMatch = allHeld ? (top & 4u) != 0 : take(1) != 0;

        std::uint64_t length;
        std::size_t distance;
        bool extended;
        if (longMatch) {
            if (!pairToggle) pairWord = fetch();
            pairToggle = !pairToggle;
            const std::uint32_t descriptor = pairWord & 0xFFFFu;
            pairWord >>= 16;
            distance = 8192 - (descriptor & 0x1FFFu);
            length = (descriptor >> 13) + 3;
            extended = (descriptor >> 13) == 7;
        } else {
            if (bytesLeft == 0) {
                bytePos = pos;
                bytesLeft = 4;
                pos += 4;
            }
            distance = 256 - std::size_t{in[bytePos]};
            ++bytePos;
            --bytesLeft;
            const std::uint32_t code = allHeld ? top & 3u : take(2);
            length = code + 2;
            extended = code == 3;
        }
        if (extended) {
            // The 1 bits up to a 0, counted a bit word at a time: the bits
            // below the held ones are 0, so no more than `held` are counted.
            int k = 0;
            for (;;) {
                if (held == 0) {
                    bits = fetch();
                    held = 32;
                }
                const int ones = std::countl_one(bits);
                if (k + ones >= 32) return stop(LzStop::ExtensionTooLong);
                k += ones;
                if (ones < held) {
                    drop(ones + 1);
                    break;
                }
                drop(held);
            }
            if (k > 0) length += std::uint64_t{take(k)} + 1;
        }

        if (distance > i) return stop(LzStop::DistanceBeforeStart);
        if (length > capacity - i) return stop(LzStop::OutputFull);
        const auto count = static_cast<std::size_t>(length);
        if (roomy && count <= 32 && distance >= count) {
            copyMasked(out + i, out + i - distance, count);
        } else {
            copyMatch(out + i, distance, count);
        }
        i += count;
    }

    bitBuffer = bits;
    bitsLeft = held;
    const std::uint32_t byteWord =
        bytesLeft == 0 ? 0 : load32le(in + bytePos - (4 - bytesLeft)) >> (8 * (4 - bytesLeft));
    cursor = {pos, byteWord, bytesLeft, pairWord, pairToggle, i};
    return std::nullopt;
}

LzResult DecodeLZ::decode(ByteView data, std::span<std::uint8_t> output) {
    LzResult result;
    const auto outputSize = data.u24le(0);
    if (!outputSize) {
        result.stop = LzStop::StreamPastEnd;
        return result;
    }
    result.outputSize = *outputSize;

    bitsLeft = 0;
    bitBuffer = 0;
    pastEnd = false;
    LzCursor cursor;
    if (const auto stopped = decodeFar(data, output, result.outputSize, cursor)) {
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

    while (i < result.outputSize) {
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
