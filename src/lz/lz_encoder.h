// The LZ encoder: turns a tile's pixel bytes into the stream that DecodeLZ
// expands (the stream format is described in decode_lz.h).
//
// Matches are found with hash chains (three-byte hashes over the 8192-byte
// window of long matches, two-byte hashes over the 256 bytes that short
// matches reach) and chosen by their cost in bits against literals, with one
// step of lazy evaluation: a match is put off by a literal when the match at
// the next byte saves more. The tokens are then laid down as the three kinds
// of word in exactly the order in which the decoder fetches them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace grp {

// The largest outputSize the 24-bit field of the stream holds.
inline constexpr std::size_t kLzMaxInput = 0xFFFFFF;

enum class LzTokenKind : std::uint8_t { Literal, Short, Long };

struct LzToken {
    LzTokenKind kind;
    std::uint8_t literal = 0;    // Literal
    std::uint32_t distance = 0;  // Short 1..256, Long 1..8192
    std::uint32_t length = 0;    // Short >= 2, Long >= 3
};

// Short matches reach 256 bytes back, long ones 8192.
inline constexpr std::uint32_t kLzShortReach = 256;
inline constexpr std::uint32_t kLzLongReach = 8192;

// Bits a token costs in the stream, its byte or descriptor included.
[[nodiscard]] std::uint32_t lzTokenBits(const LzToken& token);

// The tokens that code `input`, chosen as described above. `chainDepth`
// bounds the candidates looked at per byte.
[[nodiscard]] std::vector<LzToken> chooseLzTokens(std::span<const std::uint8_t> input,
                                                  int chainDepth = 128);

// The stream of `tokens`: outputSize, a spare 0 byte, then the words in the
// decoder's fetch order. Lengths of the extended forms use the fewest
// extension bits.
[[nodiscard]] std::vector<std::uint8_t> writeLzStream(std::span<const LzToken> tokens,
                                                      std::uint32_t outputSize);

// chooseLzTokens and writeLzStream together; `input` holds at most
// kLzMaxInput bytes.
[[nodiscard]] std::vector<std::uint8_t> encodeLz(std::span<const std::uint8_t> input);

}  // namespace grp
