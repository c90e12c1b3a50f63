/*
 * Packs literals and matches into one list of 32-bit words shared by three queues: flag and length
 * bits, bytes, and 16-bit descriptors. Each queue remembers the index of its open word and appends
 * a new one only when a value needs it, so call order alone fixes the word order. Tokens go in
 * first to last, then finish serialises the list.
 */
#include "lz/lz_stream_writer.h"

#include <algorithm>
#include <stdexcept>

#include "common/le_write.h"

namespace grp {

std::uint32_t lzExtensionBits(std::uint64_t extra) {
    // Nothing to add takes no v, so extra - 1 never wraps. For extra = 9, v = 8 needs k = 4,
    // giving 9 bits.
    if (extra == 0) return 1;
    std::uint32_t k = 1;
    while (k < 31 && (extra - 1) >> k != 0) ++k;
    return 2 * k + 1;
}

void LzStreamWriter::place(std::uint32_t part, int count) {
    // Shifting a 32-bit value by 32 is undefined, so a full word gets its mask directly.
    const std::uint32_t mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
    words[bitWord] |= (part & mask) << (32 - bitsUsed - count);
    bitsUsed += count;
}

void LzStreamWriter::bits(std::uint32_t value, int n) {
    const int held = 32 - bitsUsed;
    if (n <= held) {
        place(value, n);
        return;
    }
    // The decoder takes the held bits, then fetches the next bit word.
    const int m = n - held;
    // The high bits go first: with n = 5 and held = 2, the old word takes the top 2 and the new
    // one the low 3. With held = 0, m may be 32, a shift the test avoids.
    if (held > 0) place(value >> m, held);
    bitWord = words.size();
    words.push_back(0);
    bitsUsed = 0;
    place(value, m);
}

void LzStreamWriter::byte(std::uint8_t value) {
    if (bytesUsed == 4) {
        byteWord = words.size();
        words.push_back(0);
        bytesUsed = 0;
    }
    words[byteWord] |= std::uint32_t{value} << (8 * bytesUsed);
    ++bytesUsed;
}

void LzStreamWriter::descriptor(std::uint16_t value) {
    if (!pairHigh) {
        // The first descriptor reserves the word and fills its low half; the second goes back to
        // it, whatever was appended since.
        pairWord = words.size();
        words.push_back(value);
    } else {
        words[pairWord] |= std::uint32_t{value} << 16;
    }
    pairHigh = !pairHigh;
}

void LzStreamWriter::extension(std::uint64_t extra, std::optional<int> ones) {
    // Halving 2k + 1 gives back k, and the lone 0 bit gives 0.
    const int k = ones.value_or(static_cast<int>(lzExtensionBits(extra) / 2));
    // A crafted k too small for the length keeps only the low k bits of v.
    if (extra == 0 ? k != 0 : (k < 1 || k > 31)) {
        throw std::invalid_argument("length extension of that form cannot be written");
    }
    for (int i = 0; i < k; ++i) bits(1, 1);
    bits(0, 1);
    if (k > 0) bits(static_cast<std::uint32_t>(extra - 1), k);
}

void LzStreamWriter::literal(std::uint8_t value) {
    bits(0, 1);
    byte(value);
}

void LzStreamWriter::shortMatch(std::uint32_t distance, std::uint32_t length,
                                std::optional<int> ones) {
    if (distance < 1 || distance > 256 || length < 2) {
        throw std::invalid_argument("short match out of range");
    }
    bits(1, 1);
    bits(0, 1);
    byte(static_cast<std::uint8_t>(256 - distance));
    // Codes 0 to 2 are lengths 2 to 4; code 3 means 5 plus the extension. Length 9 leaves extra =
    // 4, written as 110 then 11.
    const std::uint32_t code = std::min<std::uint32_t>(length - 2, 3);
    bits(code, 2);
    if (code == 3) extension(length - 5, ones);
}

void LzStreamWriter::longMatch(std::uint32_t distance, std::uint32_t length,
                               std::optional<int> ones) {
    if (distance < 1 || distance > 8192 || length < 3) {
        throw std::invalid_argument("long match out of range");
    }
    bits(1, 1);
    bits(1, 1);
    const std::uint32_t code = std::min<std::uint32_t>(length - 3, 7);
    // Code in the top 3 bits, distance counted down from 8192 in the low 13: 8192 becomes 0, 1
    // becomes 0x1FFF.
    descriptor(static_cast<std::uint16_t>((code << 13) | ((8192 - distance) & 0x1FFFu)));
    if (code == 7) extension(length - 10, ones);
}

std::vector<std::uint8_t> LzStreamWriter::finish(std::uint32_t outputSize) const {
    std::vector<std::uint8_t> stream;
    stream.reserve(4 + 4 * words.size());
    put24le(stream, outputSize);
    stream.push_back(0);
    // Half-filled words go out whole, their unused bits still zero.
    for (const std::uint32_t word : words) put32le(stream, word);
    return stream;
}

}  // namespace grp
