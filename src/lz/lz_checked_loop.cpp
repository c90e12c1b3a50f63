// The checked token loop of the LZ decoder: one token at a time, every word
// fetched through the bounds-checked view. It decodes what the fast loop
// (lz_fast_loop.cpp) leaves near the end of the stream, or past it in a
// damaged one, and is where every stop of a decode is decided beyond the
// fast loop's bounds.
#include <algorithm>

#include "lz/decode_lz.h"
#include "lz/match_copy.h"

namespace grp {

using lz::copyMatch;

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

LzResult DecodeLZ::decode(ByteView data, std::span<std::uint8_t> output, std::size_t wanted) {
    LzResult result;
    const auto outputSize = data.u24le(0);
    if (!outputSize) {
        result.stop = LzStop::StreamPastEnd;
        result.read = 3;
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
        result.read = cursor.readPos;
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
        result.read = readPos;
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
    result.read = readPos;
    return result;
}

}  // namespace grp
