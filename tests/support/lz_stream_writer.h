// Writes LZ tile streams token by token. The three kinds of word (bit words,
// byte words, pair words) are laid down in exactly the order in which the
// decoder fetches them, so a test states tokens, not hex.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/archive_builder.h"

namespace grptest {

class LzStreamWriter {
  public:
    void literal(std::uint8_t byte);
    // distance 1..256, length >= 2. `k`: the number of 1 bits in the length
    // extension when one is written (default: the fewest that hold it).
    void shortMatch(std::uint32_t distance, std::uint32_t length, std::optional<int> k = {});
    // distance 1..8192, length >= 3.
    void longMatch(std::uint32_t distance, std::uint32_t length, std::optional<int> k = {});
    // Raw bits for crafted streams, read by the decoder as one read of n bits.
    void bits(std::uint32_t value, int n);
    // Raw byte for the byte-word queue.
    void byte(std::uint8_t value);

    // The stream: outputSize (24-bit), a spare byte, then the words.
    [[nodiscard]] Bytes finish(std::uint32_t outputSize) const;

  private:
    void extension(std::uint32_t extra, std::optional<int> k);

    std::vector<std::uint32_t> words;
    std::size_t bitWord = 0;
    int bitsUsed = 32;  // the first read fetches a word
    std::size_t byteSlot = 0;
    int bytesUsed = 4;
    std::size_t pairSlot = 0;
    bool pairHigh = false;
};

}  // namespace grptest
