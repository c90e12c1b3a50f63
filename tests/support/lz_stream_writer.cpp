/*
 * Encodes literals and matches into one list of 32-bit words shared by three streams: flag and
 * code bits, filled from the top bit down; raw bytes, filled from the low end up; and 16-bit match
 * descriptors, two to a word. A stream appends a word only when it has no room left, so the order
 * of calls, and of the steps inside a token, decides where the words lie. finish() puts the output
 * size in front.
 */
#include "support/lz_stream_writer.h"

#include <stdexcept>

namespace grptest {

void LzStreamWriter::bits(std::uint32_t value, int n) {
    const int held = 32 - bitsUsed;
    auto place = [&](std::uint32_t part, int count) {
        const std::uint32_t mask = count == 32 ? 0xFFFFFFFFu : ((1u << count) - 1);
        words[bitWord] |= (part & mask) << (32 - bitsUsed - count);
        bitsUsed += count;
    };
    if (n <= held) {
        place(value, n);
        return;
    }
    // The decoder takes the held bits, then fetches the next bit word.
    const int m = n - held;
    // With no bits held, m equals n, and for n = 32 the shift by 32 would be undefined.
    if (held > 0) place(value >> m, held);
    bitWord = words.size();
    words.push_back(0);
    bitsUsed = 0;
    place(value, m);
}

void LzStreamWriter::byte(std::uint8_t value) {
    if (bytesUsed == 4) {
        byteSlot = words.size();
        words.push_back(0);
        bytesUsed = 0;
    }
    words[byteSlot] |= std::uint32_t{value} << (8 * bytesUsed);
    ++bytesUsed;
}

void LzStreamWriter::literal(std::uint8_t value) {
    bits(0, 1);
    byte(value);
}

void LzStreamWriter::extension(std::uint32_t extra, std::optional<int> k) {
    // extra = length beyond the largest code's base: 0 is k = 0, else v + 1.
    int ones = 0;
    if (k) {
        ones = *k;
    } else if (extra > 0) {
        // Finds the fewest bits that hold extra - 1: extra = 5 stores 4, so 1110 and then 100 are
        // written.
        ones = 1;
        while (ones < 31 && (extra - 1) >= (1u << ones)) ++ones;
    }
    if (extra == 0 && ones != 0) throw std::invalid_argument("extension without value");
    for (int i = 0; i < ones; ++i) bits(1, 1);
    bits(0, 1);
    if (ones > 0) bits(extra - 1, ones);
}

void LzStreamWriter::shortMatch(std::uint32_t distance, std::uint32_t length,
                                std::optional<int> k) {
    if (distance < 1 || distance > 256 || length < 2) throw std::invalid_argument("short match");
    bits(1, 1);
    bits(0, 1);
    byte(static_cast<std::uint8_t>(256 - distance));
    // Codes 0 to 2 are lengths 2 to 4; 3 means 5 or more.
    const std::uint32_t code = length >= 5 ? 3 : length - 2;
    bits(code, 2);
    if (code == 3) extension(length - 5, k);
}

void LzStreamWriter::longMatch(std::uint32_t distance, std::uint32_t length, std::optional<int> k) {
    if (distance < 1 || distance > 8192 || length < 3) throw std::invalid_argument("long match");
    bits(1, 1);
    bits(1, 1);
    const std::uint32_t code = length >= 10 ? 7 : length - 3;
    const std::uint32_t descriptor = (code << 13) | ((8192 - distance) & 0x1FFF);
    // The second descriptor goes into the high half of the first one's word, even when other words
    // were appended in between.
    if (!pairHigh) {
        pairSlot = words.size();
        words.push_back(descriptor);
    } else {
        words[pairSlot] |= descriptor << 16;
    }
    pairHigh = !pairHigh;
    if (code == 7) extension(length - 10, k);
}

Bytes LzStreamWriter::finish(std::uint32_t outputSize) const {
    Bytes stream(4);
    put24(stream, 0, outputSize);
    for (const std::uint32_t word : words) {
        const std::size_t at = stream.size();
        put32(stream, at, word);
    }
    return stream;
}

}  // namespace grptest
