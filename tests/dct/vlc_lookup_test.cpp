// The one-look-up tables of vlc_lookup.h against the plain decoder of
// reference_stages.h, which reads the same bits one at a time: every entry
// of the two-code AC steps and of the DC size-and-difference tables.
#include "dct/vlc_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dct/dct_stream_writer.h"
#include "reference_stages.h"

namespace {

using grp::ByteView;
using grp::DctComponent;
using grptest::AcStatus;

// Bits used by a reference reader that started at the stream's first bit.
std::int64_t used(const grptest::DctReferenceStages& stages, std::size_t readPos) {
    return 8 * (static_cast<std::int64_t>(readPos) - 12) + stages.bitsConsumed();
}

// What the reference makes of the stream `prefix` (n bits) followed by
// `filler` bits of 0 or 1: the first AC code, and the one after it.
struct TwoCodes {
    AcStatus status[2];
    std::int32_t run[2] = {0, 0};
    std::int32_t level[2] = {0, 0};
    std::int64_t end[2];  // bits used after each
};

TwoCodes referenceCodes(std::uint32_t prefix, int n, bool filler) {
    grp::DctStreamWriter writer(3);
    writer.bits(prefix, n);
    for (int k = 0; k < 4; ++k) writer.bits(filler ? 0xFFFFu : 0u, 16);
    const std::vector<std::uint8_t> tile = writer.tile(1);
    grptest::DctReferenceStages stages;
    std::size_t readPos = stages.startTile(ByteView(tile));
    TwoCodes codes;
    for (int c = 0; c < 2; ++c) {
        codes.status[c] =
            stages.readRunLevel(ByteView(tile), readPos, codes.level[c], codes.run[c]);
        codes.end[c] = used(stages, readPos);
    }
    return codes;
}

// Whether the n bits hold the escape's prefix from bit `from` on.
bool isEscape(std::uint32_t bits, int n, std::int64_t from) {
    const std::int64_t after = n - from - grp::kEscape.length;
    return after >= 0 && ((bits >> after) & 0x3Fu) == grp::kEscape.bits;
}

TEST(DctLookUp, EveryAcStepsEntryIsWhatTheCodesSay) {
    constexpr int n = grp::kAcStepBits;
    for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
        SCOPED_TRACE("bits " + std::to_string(bits));
        const grp::AcSteps& entry = grp::kAcSteps[bits];
        // Both fillers: what the entry resolves lies within its bits.
        for (const bool filler : {false, true}) {
            const TwoCodes want = referenceCodes(bits, n, filler);
            if (entry.step1 == grp::kAcStepSlow) {
                // An escape (level1 1), or a code or twelve 0 bits longer
                // than the entry's bits.
                if (entry.level1 == 1) {
                    EXPECT_TRUE(isEscape(bits, n, 0));
                } else {
                    EXPECT_FALSE(isEscape(bits, n, 0));
                    EXPECT_GT(want.end[0], n);
                }
                continue;
            }
            ASSERT_LE(entry.length, n);
            EXPECT_EQ(entry.firstLength, want.end[0]);
            if (entry.step1 == grp::kAcStepEnd) {
                EXPECT_EQ(want.status[0], AcStatus::EndOfBlock);
                EXPECT_EQ(entry.length, entry.firstLength);
                continue;
            }
            ASSERT_EQ(want.status[0], AcStatus::Pair);
            EXPECT_EQ(entry.step1, want.run[0] + 1);
            EXPECT_EQ(entry.level1, want.level[0]);
            if (entry.step2 == 0) {
                // No second code: the next one is an escape or does not end
                // within the bits.
                EXPECT_EQ(entry.length, entry.firstLength);
                EXPECT_EQ(entry.level2, entry.level1);
                EXPECT_TRUE(isEscape(bits, n, want.end[0]) || want.end[1] > n ||
                            want.status[1] == AcStatus::TwelveZeros);
                continue;
            }
            EXPECT_EQ(entry.length, want.end[1]);
            if (entry.step2 == grp::kAcStepEnd) {
                EXPECT_EQ(want.status[1], AcStatus::EndOfBlock);
            } else {
                ASSERT_EQ(want.status[1], AcStatus::Pair);
                EXPECT_EQ(entry.step2, want.run[1] + 1);
                EXPECT_EQ(entry.level2, want.level[1]);
            }
        }
    }
}

TEST(DctLookUp, EveryDcDifferenceEntryIsWhatTheCodesSay) {
    constexpr int n = grp::kDcDifferenceBits;
    const struct {
        DctComponent component;
        const std::array<grp::DcDifferenceLookup, 1u << n>& table;
    } tables[] = {{DctComponent::Luminance, grp::kDcLuminanceDifference},
                  {DctComponent::Chroma0, grp::kDcChromaDifference}};
    for (const auto& t : tables) {
        for (std::uint32_t bits = 0; bits < (1u << n); ++bits) {
            SCOPED_TRACE("bits " + std::to_string(bits));
            const grp::DcDifferenceLookup& entry = t.table[bits];
            if (entry.length == 0) {
                // Left to the size table: the size code and the difference
                // take more than the entry's bits.
                const grp::DcSizeLookup size =
                    t.component == DctComponent::Luminance
                        ? grp::kDcLuminanceLookup[bits >> (n - grp::kDcLuminanceLookupBits)]
                        : grp::kDcChromaLookup[bits >> (n - grp::kDcChromaLookupBits)];
                EXPECT_GT(size.length + size.size, n);
                continue;
            }
            // The entry's first `length` bits, then an end of block: the
            // reference must read the same difference and end the block
            // right after it.
            ASSERT_LE(entry.length, n);
            grp::DctStreamWriter writer(3);
            writer.bits(bits >> (n - entry.length), entry.length);
            writer.endOfBlock();
            const std::vector<std::uint8_t> tile = writer.tile(1);
            grptest::DctReferenceStages stages;
            std::size_t readPos = stages.startTile(ByteView(tile));
            grp::DctBlock block;
            stages.decodeBlock(ByteView(tile), readPos, block, t.component);
            EXPECT_EQ(4 * entry.difference,
                      stages.predictors()[static_cast<std::size_t>(t.component)]);
            EXPECT_EQ(used(stages, readPos), entry.length + grp::kEndOfBlock.length);
            EXPECT_TRUE(
                std::all_of(block.begin() + 1, block.end(), [](std::int16_t v) { return v == 0; }));
        }
    }
}

}  // namespace
