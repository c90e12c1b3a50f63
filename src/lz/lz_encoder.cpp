/*
 * Finds repeats in a byte buffer, picks tokens by their cost in bits and writes them out as a
 * stream. encodeLz checks the size, chooseLzTokens walks the input from front to back, and
 * writeLzStream hands the tokens in order to an LzStreamWriter. At each stop of the walk a
 * MatchFinder offers the candidate that saves most among those it looked at. The finder enters
 * positions as the walk advances and does not take them out again, so it must be asked about
 * positions that do not go backwards.
 */
#include "lz/lz_encoder.h"

#include "lz/lz_stream_writer.h"

#include <algorithm>
#include <stdexcept>

namespace grp {
namespace {

std::uint32_t extensionBits(std::uint64_t extra) { return lzExtensionBits(extra); }

// Flag bits, distance byte, 2-bit code; the code 3 stands for 5 and more.
std::uint32_t shortBits(std::uint32_t length) {
    // A length of exactly 5 already pays for an extension: the decoder looks for one whenever the
    // code is 3, and reads at least its closing 0 bit.
    return 2 + 8 + 2 + (length >= 5 ? extensionBits(length - 5) : 0);
}
// Flag bits and 16-bit descriptor; the code 7 stands for 10 and more.
std::uint32_t longBits(std::uint32_t length) {
    return 2 + 16 + (length >= 10 ? extensionBits(length - 10) : 0);
}

constexpr std::uint32_t kLiteralBits = 9;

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
        // Entering stops short of pos, so every candidate lies before it and the distance is at
        // least 1.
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
            // A tie goes to the short form. At length 10 and distance 100 both cost 19 bits: 12
            // plus 7 for an extra of 5, against 18 plus 1 for an extra of 0.
            best.token = LzToken{shortCost <= longCost ? LzTokenKind::Short : LzTokenKind::Long, 0,
                                 distance, length};
        };

        if (maxLength >= 3) {
            int steps = depth;
            for (std::int64_t from = head3[hash3(pos)]; from >= 0 && steps-- > 0;
                 from = prev3[static_cast<std::size_t>(from)]) {
                const auto at = static_cast<std::size_t>(from);
                // Chains run from newer to older positions, so the first one out of reach ends the
                // search.
                if (pos - at > kLzLongReach) break;
                const std::uint32_t length = matchLength(at, pos, maxLength);
                if (length >= 3) consider(at, length);
                // Nothing can be longer than the rest of the input, and older candidates are only
                // farther away, so the two-byte chain is skipped as well.
                if (length == maxLength) return best;
            }
        }
        int steps = depth;
        for (std::int64_t from = head2[hash2(pos)]; from >= 0 && steps-- > 0;
             from = prev2[static_cast<std::size_t>(from)]) {
            const auto at = static_cast<std::size_t>(from);
            if (pos - at > kLzShortReach) break;
            // Needs no length check: hash2 is the two bytes themselves, so a match here has at
            // least 2, which saves 18 - 12 = 6 bits.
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

    // The source may run on past pos into the bytes being matched. In "aaaa", position 1 matches
    // position 0 for 3 bytes at distance 1.
    [[nodiscard]] std::uint32_t matchLength(std::size_t from, std::size_t pos,
                                            std::size_t maxLength) const {
        std::size_t length = 0;
        while (length < maxLength && in[from + length] == in[pos + length]) ++length;
        return static_cast<std::uint32_t>(length);
    }

    void enterUpTo(std::size_t pos) {
        for (; entered < pos; ++entered) {
            // The last positions have too few bytes left to hash and stay out of the chains.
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
    // A head holds the newest position for its hash, and prev the next older one with the same
    // hash; -1 ends a chain.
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
    // At the top of each pass, here is the candidate for pos. After a put-off it is the one
    // already found for the next byte, which may be put off in turn. A match that is kept advances
    // pos by at least 2, beyond the byte looked at ahead, so the finder is not asked to go back.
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
    LzStreamWriter out;
    for (const LzToken& token : tokens) {
        switch (token.kind) {
            case LzTokenKind::Literal: out.literal(token.literal); break;
            case LzTokenKind::Short: out.shortMatch(token.distance, token.length); break;
            case LzTokenKind::Long: out.longMatch(token.distance, token.length); break;
        }
    }
    return out.finish(outputSize);
}

std::vector<std::uint8_t> encodeLz(std::span<const std::uint8_t> input) {
    // The limit is 2^24 - 1 bytes; checking it first also keeps the cast to 32 bits below
    // lossless.
    if (input.size() > kLzMaxInput) throw std::length_error("LZ input longer than 16 MiB");
    return writeLzStream(chooseLzTokens(input), static_cast<std::uint32_t>(input.size()));
}

}  // namespace grp
