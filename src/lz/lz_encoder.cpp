#include "lz/lz_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace grp {
namespace {

// Bits of a length extension that adds `extra` to the largest code's length:
// a lone 0 for nothing, else k 1-bits, the 0 and k bits of v = extra - 1,
// with the fewest k that hold v.
std::uint32_t extensionBits(std::uint64_t extra) {
    if (extra == 0) return 1;
    std::uint32_t k = 1;
    while (k < 31 && (extra - 1) >> k != 0) ++k;
    return 2 * k + 1;
}

int extensionOnes(std::uint64_t extra) { return static_cast<int>(extensionBits(extra) / 2); }

// Flag bits, distance byte, 2-bit code; the code 3 stands for 5 and more.
std::uint32_t shortBits(std::uint32_t length) {
    return 2 + 8 + 2 + (length >= 5 ? extensionBits(length - 5) : 0);
}
// Flag bits and 16-bit descriptor; the code 7 stands for 10 and more.
std::uint32_t longBits(std::uint32_t length) {
    return 2 + 16 + (length >= 10 ? extensionBits(length - 10) : 0);
}

constexpr std::uint32_t kLiteralBits = 9;

// Lays words down in the order in which DecodeLZ::decode fetches them: a
// bit word when a read needs more bits than the current one holds, a byte
// word when the four bytes of the last are used, a pair word for every
// second long match.
class WordWriter {
  public:
    void bits(std::uint32_t value, int n) {
        const int held = 32 - bitsUsed;
        if (n > held) {
            // The decoder takes the held bits, then fetches the next bit word.
            const int m = n - held;
            if (held > 0) place(value >> m, held);
            bitWord = words.size();
            words.push_back(0);
            bitsUsed = 0;
            place(value, m);
            return;
        }
        place(value, n);
    }
    void byte(std::uint8_t value) {
        if (bytesUsed == 4) {
            byteWord = words.size();
            words.push_back(0);
            bytesUsed = 0;
        }
        words[byteWord] |= std::uint32_t{value} << (8 * bytesUsed);
        ++bytesUsed;
    }
    void descriptor(std::uint16_t value) {
        if (!pairHigh) {
            pairWord = words.size();
            words.push_back(value);
        } else {
            words[pairWord] |= std::uint32_t{value} << 16;
        }
        pairHigh = !pairHigh;
    }
    void extension(std::uint64_t extra) {
        const int ones = extra == 0 ? 0 : extensionOnes(extra);
        for (int i = 0; i < ones; ++i) bits(1, 1);
        bits(0, 1);
        if (ones > 0) bits(static_cast<std::uint32_t>(extra - 1), ones);
    }

    [[nodiscard]] std::vector<std::uint8_t> finish(std::uint32_t outputSize) const {
        std::vector<std::uint8_t> stream;
        stream.reserve(4 + 4 * words.size());
        stream.push_back(static_cast<std::uint8_t>(outputSize));
        stream.push_back(static_cast<std::uint8_t>(outputSize >> 8));
        stream.push_back(static_cast<std::uint8_t>(outputSize >> 16));
        stream.push_back(0);
        for (const std::uint32_t word : words) {
            for (int shift = 0; shift < 32; shift += 8) {
                stream.push_back(static_cast<std::uint8_t>(word >> shift));
            }
        }
        return stream;
    }

  private:
    // Puts the low `count` bits of `part` below the bits already used.
    void place(std::uint32_t part, int count) {
        const std::uint32_t mask = count == 32 ? 0xFFFFFFFFu : (1u << count) - 1;
        words[bitWord] |= (part & mask) << (32 - bitsUsed - count);
        bitsUsed += count;
    }

    std::vector<std::uint32_t> words;
    std::size_t bitWord = 0;
    int bitsUsed = 32;  // the first read fetches a word
    std::size_t byteWord = 0;
    int bytesUsed = 4;  // so does the first byte
    std::size_t pairWord = 0;
    bool pairHigh = false;
};

struct Candidate {
    LzToken token{LzTokenKind::Literal};
    std::int64_t saving = 0;  // bits saved against literals; > 0 for a match
};

// Hash chains over the input: every position is entered once, in order, and
// a search walks from the newest entry back while the distance stays within
// reach.
class MatchFinder {
  public:
    MatchFinder(std::span<const std::uint8_t> input, int chainDepth)
        : in(input),
          depth(std::max(chainDepth, 1)),
          head3(kHash3Size, -1),
          head2(kHash2Size, -1),
          prev3(input.size(), -1),
          prev2(input.size(), -1) {}

    // The best match at `pos`, all positions before it entered first.
    Candidate bestAt(std::size_t pos) {
        enterUpTo(pos);
        Candidate best;
        const std::size_t maxLength = in.size() - pos;
        if (maxLength < 2) return best;
        auto consider = [&](std::size_t from, std::uint32_t length) {
            const auto distance = static_cast<std::uint32_t>(pos - from);
            const std::uint32_t longCost =
                distance <= kLzLongReach && length >= 3 ? longBits(length) : UINT32_MAX;
            const std::uint32_t shortCost =
                distance <= kLzShortReach ? shortBits(length) : UINT32_MAX;
            const std::uint32_t cost = std::min(longCost, shortCost);
            if (cost == UINT32_MAX) return;
            const std::int64_t saving = std::int64_t{kLiteralBits} * length - cost;
            if (saving <= best.saving) return;
            best.saving = saving;
            best.token = LzToken{shortCost <= longCost ? LzTokenKind::Short : LzTokenKind::Long, 0,
                                 distance, length};
        };

        if (maxLength >= 3) {
            int steps = depth;
            for (std::int64_t from = head3[hash3(pos)]; from >= 0 && steps-- > 0;
                 from = prev3[static_cast<std::size_t>(from)]) {
                const auto at = static_cast<std::size_t>(from);
                if (pos - at > kLzLongReach) break;
                const std::uint32_t length = matchLength(at, pos, maxLength);
                if (length >= 3) consider(at, length);
                if (length == maxLength) return best;
            }
        }
        int steps = depth;
        for (std::int64_t from = head2[hash2(pos)]; from >= 0 && steps-- > 0;
             from = prev2[static_cast<std::size_t>(from)]) {
            const auto at = static_cast<std::size_t>(from);
            if (pos - at > kLzShortReach) break;
            consider(at, matchLength(at, pos, maxLength));
        }
        return best;
    }

  private:
    static constexpr std::size_t kHash3Size = 1 << 15;
    static constexpr std::size_t kHash2Size = 1 << 16;  // two bytes exactly

    [[nodiscard]] std::size_t hash3(std::size_t pos) const {
        const std::uint32_t v = in[pos] | (in[pos + 1] << 8) | (in[pos + 2] << 16);
        return (v * 2654435761u) >> (32 - 15);
    }
    [[nodiscard]] std::size_t hash2(std::size_t pos) const { return in[pos] | (in[pos + 1] << 8); }

    [[nodiscard]] std::uint32_t matchLength(std::size_t from, std::size_t pos,
                                            std::size_t maxLength) const {
        std::size_t length = 0;
        while (length < maxLength && in[from + length] == in[pos + length]) ++length;
        return static_cast<std::uint32_t>(length);
    }

    void enterUpTo(std::size_t pos) {
        for (; entered < pos; ++entered) {
            if (entered + 3 <= in.size()) {
                const std::size_t h = hash3(entered);
                prev3[entered] = head3[h];
                head3[h] = static_cast<std::int64_t>(entered);
            }
            if (entered + 2 <= in.size()) {
                const std::size_t h = hash2(entered);
                prev2[entered] = head2[h];
                head2[h] = static_cast<std::int64_t>(entered);
            }
        }
    }

    std::span<const std::uint8_t> in;
    int depth;
    std::vector<std::int64_t> head3, head2, prev3, prev2;
    std::size_t entered = 0;
};

}  // namespace

std::uint32_t lzTokenBits(const LzToken& token) {
    switch (token.kind) {
        case LzTokenKind::Literal: return kLiteralBits;
        case LzTokenKind::Short: return shortBits(token.length);
        case LzTokenKind::Long: return longBits(token.length);
    }
    return 0;
}

std::vector<LzToken> chooseLzTokens(std::span<const std::uint8_t> input, int chainDepth) {
    std::vector<LzToken> tokens;
    MatchFinder finder(input, chainDepth);
    std::size_t pos = 0;
    Candidate here = input.empty() ? Candidate{} : finder.bestAt(0);
    while (pos < input.size()) {
        if (here.saving > 0 && pos + 1 < input.size()) {
            // Lazy step: a literal now and the next byte's match may save more.
            const Candidate next = finder.bestAt(pos + 1);
            if (next.saving > here.saving) {
                tokens.push_back(LzToken{LzTokenKind::Literal, input[pos]});
                ++pos;
                here = next;
                continue;
            }
        }
        if (here.saving > 0) {
            tokens.push_back(here.token);
            pos += here.token.length;
        } else {
            tokens.push_back(LzToken{LzTokenKind::Literal, input[pos]});
            ++pos;
        }
        if (pos < input.size()) here = finder.bestAt(pos);
    }
    return tokens;
}

std::vector<std::uint8_t> writeLzStream(std::span<const LzToken> tokens, std::uint32_t outputSize) {
    WordWriter out;
    for (const LzToken& token : tokens) {
        switch (token.kind) {
            case LzTokenKind::Literal:
                out.bits(0, 1);
                out.byte(token.literal);
                break;
            case LzTokenKind::Short: {
                if (token.distance < 1 || token.distance > kLzShortReach || token.length < 2) {
                    throw std::invalid_argument("short match out of range");
                }
                out.bits(1, 1);
                out.bits(0, 1);
                out.byte(static_cast<std::uint8_t>(kLzShortReach - token.distance));
                const std::uint32_t code = std::min<std::uint32_t>(token.length - 2, 3);
                out.bits(code, 2);
                if (code == 3) out.extension(token.length - 5);
                break;
            }
            case LzTokenKind::Long: {
                if (token.distance < 1 || token.distance > kLzLongReach || token.length < 3) {
                    throw std::invalid_argument("long match out of range");
                }
                out.bits(1, 1);
                out.bits(1, 1);
                const std::uint32_t code = std::min<std::uint32_t>(token.length - 3, 7);
                out.descriptor(static_cast<std::uint16_t>(
                    (code << 13) | ((kLzLongReach - token.distance) & 0x1FFFu)));
                if (code == 7) out.extension(token.length - 10);
                break;
            }
        }
    }
    return out.finish(outputSize);
}

std::vector<std::uint8_t> encodeLz(std::span<const std::uint8_t> input) {
    if (input.size() > kLzMaxInput) throw std::length_error("LZ input longer than 16 MiB");
    return writeLzStream(chooseLzTokens(input), static_cast<std::uint32_t>(input.size()));
}

}  // namespace grp
