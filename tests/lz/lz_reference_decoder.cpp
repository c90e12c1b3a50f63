/*
 * Decodes an LZ stream token by token: flag bits pick a literal, a short match or a long match,
 * and Reader supplies the bits, bytes and descriptors each is made of. Since all of them draw on
 * one read position, the order in which the loop asks for them is part of the format. Each token
 * is read in full and checked before its first byte is written.
 */
#include "lz/lz_reference_decoder.h"

namespace grptest {
namespace {

using grp::ByteView;
using grp::LzResult;
using grp::LzStop;

// Bit words, byte words and pair words come from one read position, each
// fetched at the moment it is first needed; past the data a word reads as 0
// and the token that asked for it stops the decoding.
struct Reader {
    ByteView data;
    std::size_t readPos = 4;
    std::uint32_t bitBuffer = 0;  // unread bits, left-aligned
    int bitsLeft = 0;
    std::uint32_t byteWord = 0;
    int bytesLeft = 0;
    std::uint32_t pairWord = 0;
    bool pairToggle = false;
    bool pastEnd = false;

    std::uint32_t fetch() {
        const auto word = data.u32le(readPos);
        readPos += 4;
        if (!word) pastEnd = true;
        return word.value_or(0);
    }
    std::uint32_t bit() {
        if (bitsLeft == 0) {
            bitBuffer = fetch();
            bitsLeft = 32;
        }
        const std::uint32_t b = bitBuffer >> 31;
        bitBuffer <<= 1;
        --bitsLeft;
        return b;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = v << 1 | bit();
        return v;
    }
    std::uint8_t byte() {
        if (bytesLeft == 0) {
            byteWord = fetch();
            bytesLeft = 4;
        }
        const auto b = static_cast<std::uint8_t>(byteWord);
        byteWord >>= 8;
        --bytesLeft;
        return b;
    }
    // Two descriptors to a word, the low half first: 0x1FF73FFF gives 0x3FFF, then 0x1FF7.
    std::uint32_t descriptor() {
        if (!pairToggle) pairWord = fetch();
        pairToggle = !pairToggle;
        const std::uint32_t d = pairWord & 0xFFFFu;
        pairWord >>= 16;
        return d;
    }
};

}  // namespace

LzResult referenceDecodeLz(ByteView data, std::span<std::uint8_t> output) {
    LzResult result;
    const auto outputSize = data.u24le(0);
    if (!outputSize) {
        result.stop = LzStop::StreamPastEnd;
        return result;
    }
    result.outputSize = *outputSize;
    Reader in{data};
    std::size_t i = 0;
    const auto stop = [&](LzStop why) {
        result.written = i;
        result.stop = why;
        return result;
    };
    while (i < result.outputSize) {
        if (in.bit() == 0) {
            const std::uint8_t literal = in.byte();
            if (in.pastEnd) return stop(LzStop::StreamPastEnd);
            if (i >= output.size()) return stop(LzStop::OutputFull);
            output[i++] = literal;
            continue;
        }
        std::uint64_t length;
        std::size_t distance;
        bool extended;
        if (in.bit() != 0) {
            const std::uint32_t d = in.descriptor();
            // 0x3FFF is distance 8192 - 8191 = 1 and length 1 + 3 = 4.
            distance = 8192 - (d & 0x1FFFu);
            length = (d >> 13) + 3;
            extended = (d >> 13) == 7;
        } else {
            distance = 256 - std::size_t{in.byte()};
            const std::uint32_t code = in.bits(2);
            length = code + 2;
            extended = code == 3;
        }
        if (extended) {
            int k = 0;
            while (in.bit() != 0) {
                if (++k == 32) return stop(LzStop::ExtensionTooLong);
            }
            // k ones, a 0, then k bits: code 3 with k = 2 and the value 2 is 5 + 2 + 1 = 8.
            if (k > 0) length += std::uint64_t{in.bits(k)} + 1;
        }
        // The order of these checks decides which reason is reported when several hold.
        if (in.pastEnd) return stop(LzStop::StreamPastEnd);
        if (distance > i) return stop(LzStop::DistanceBeforeStart);
        // i never passes output.size(), so this cannot wrap. The limit is the buffer, not
        // outputSize, so the last match may end beyond outputSize.
        if (length > output.size() - i) return stop(LzStop::OutputFull);
        // Byte by byte, as a match may overlap its own output: distance 1 repeats the last byte.
        for (std::uint64_t j = 0; j < length; ++j, ++i) output[i] = output[i - distance];
    }
    result.written = i;
    return result;
}

}  // namespace grptest
