// Writes LZ tile streams token by token (the stream format is described in
// decode_lz.h). The three kinds of word are laid down in exactly the order in
// which DecodeLZ::decode fetches them: a bit word when a read needs more bits
// than the current one holds, a byte word when the four bytes of the last
// are used, a pair word for every second long match.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace grp {

// Bits of a length extension that adds `extra` to the largest code's length:
// a lone 0 for nothing, else k 1-bits, the 0 and k bits of v = extra - 1,
// with the fewest k that hold v.
[[nodiscard]] std::uint32_t lzExtensionBits(std::uint64_t extra);

class LzStreamWriter {
  public:
    void literal(std::uint8_t value);
    // distance 1..256, length >= 2. `ones`: the count k of 1 bits of the
    // length extension, when one is written (default: the fewest that hold
    // the length; every form decodes alike).
    void shortMatch(std::uint32_t distance, std::uint32_t length, std::optional<int> ones = {});
    // distance 1..8192, length >= 3.
    void longMatch(std::uint32_t distance, std::uint32_t length, std::optional<int> ones = {});

    // Raw pieces for crafted streams: n bits taken by the decoder as one read,
    // one byte of the byte-word queue.
    void bits(std::uint32_t value, int n);
    void byte(std::uint8_t value);

    // The stream: outputSize (24-bit), a spare 0 byte, then the words.
    [[nodiscard]] std::vector<std::uint8_t> finish(std::uint32_t outputSize) const;

  private:
    void descriptor(std::uint16_t value);
    void extension(std::uint64_t extra, std::optional<int> ones);
    // Puts the low `count` bits of `part` below the bits already used.
    void place(std::uint32_t part, int count);

    std::vector<std::uint32_t> words;
    std::size_t bitWord = 0;
    int bitsUsed = 32;  // the first read fetches a word
    std::size_t byteWord = 0;
    int bytesUsed = 4;  // so does the first byte
    std::size_t pairWord = 0;
    bool pairHigh = false;
};

}  // namespace grp
