#include "lz/decode_lz.h"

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

DecodeLZ::DecodeLZ(std::int32_t width, std::int32_t height)
    : width(width),
      height(height),
      pixels(static_cast<std::size_t>(width < 0 ? 0 : width) *
             static_cast<std::size_t>(height < 0 ? 0 : height) * 3) {}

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
    std::size_t readPos = 4;
    std::uint32_t byteWord = 0;
    int bytesLeft = 0;
    std::uint32_t pairWord = 0;
    bool pairToggle = false;
    std::size_t i = 0;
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

        std::uint8_t* dst = output.data() + i;
        const std::uint8_t* src = dst - distance;
        const auto count = static_cast<std::size_t>(length);
        if (distance == 1) {
            std::memset(dst, *src, count);
        } else if (distance >= count) {
            std::memcpy(dst, src, count);
        } else {
            // Source and destination overlap: the last `distance` bytes repeat.
            for (std::size_t j = 0; j < count; ++j) dst[j] = src[j];
        }
        i += count;
    }
    result.written = i;
    return result;
}

}  // namespace grp
