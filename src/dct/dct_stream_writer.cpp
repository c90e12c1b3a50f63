/*
 * Turns coefficient blocks into a tile's bit stream. For each block the DC goes out first, then
 * the AC pairs, and every code ends up in one bit packer that only appends, so calls must come in
 * stream order. The range checks of the single elements run before their first bit is written, so
 * a rejected element leaves the stream as it was. From version 3 on the DC predictors carry over
 * from block to block, so one writer serves one tile. The header is added only when the finished
 * tile is asked for.
 */
#include "dct/dct_stream_writer.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/le_write.h"

namespace grp {
namespace {

// The longest run and the largest level of the table.
constexpr std::size_t kTableRuns = [] {
    std::size_t most = 0;
    for (const AcCode& code : kAcCodes) most = std::max<std::size_t>(most, code.run);
    return most + 1;
}();
constexpr std::size_t kTableLevels = [] {
    std::size_t most = 0;
    for (const AcCode& code : kAcCodes) most = std::max<std::size_t>(most, code.level);
    return most + 1;
}();

// Index of a (run, level) pair in kAcCodes, -1 where the table has none.
struct AcCodeIndex {
    // Indexed directly by run and level, hence the sizes of one more than the largest of each.
    std::array<std::array<std::int16_t, kTableLevels>, kTableRuns> index{};
    constexpr AcCodeIndex() {
        for (auto& row : index) row.fill(-1);
        for (std::size_t i = 0; i < kAcCodes.size(); ++i) {
            index[kAcCodes[i].run][kAcCodes[i].level] = static_cast<std::int16_t>(i);
        }
    }
};
constexpr AcCodeIndex kAcCodeIndex;

}  // namespace

void DctBitWriter::put(std::uint32_t value, int n) {
    if (n < 0 || n > 32) throw std::invalid_argument("bit count " + std::to_string(n));
    while (n > 0) {
        // Bits already taken in the last word; 0 means that it is full or that there is none yet.
        const auto used = static_cast<int>(count % 16);
        if (used == 0) words.push_back(0);
        const int take = std::min(n, 16 - used);
        // The highest bits still unsent go first. With 14 bits used, putting 101 fills the word
        // with 10, then starts a new word with 1 in its top bit.
        const std::uint32_t part = (value >> (n - take)) & ((1u << take) - 1);
        words.back() = static_cast<std::uint16_t>(words.back() | part << (16 - used - take));
        n -= take;
        count += static_cast<std::size_t>(take);
    }
}

std::vector<std::uint8_t> DctBitWriter::bytes(bool wholeUnits) const {
    std::vector<std::uint8_t> out;
    out.reserve(2 * words.size() + 2);
    for (const std::uint16_t word : words) put16le(out, word);
    // Words are two bytes each, so the size can only be 2 short of a multiple of 4.
    if (wholeUnits && out.size() % 4 != 0) out.resize(out.size() + 2, 0);
    return out;
}

std::optional<VlcCode> findAcCode(int run, int level) {
    // The bounds come first because the lookup below indexes the arrays unchecked.
    if (run < 0 || level < 0 || static_cast<std::size_t>(run) >= kTableRuns ||
        static_cast<std::size_t>(level) >= kTableLevels) {
        return std::nullopt;
    }
    const int i =
        kAcCodeIndex.index[static_cast<std::size_t>(run)][static_cast<std::size_t>(level)];
    if (i < 0) return std::nullopt;
    const AcCode& code = kAcCodes[static_cast<std::size_t>(i)];
    return VlcCode{code.bits, code.length};
}
int dcSizeOf(int difference) {
    int magnitude = difference < 0 ? -difference : difference;
    int size = 0;
    // Counts the bits of the magnitude: 5 and -5 both give 3.
    while (magnitude != 0) {
        magnitude >>= 1;
        ++size;
    }
    return size;
}

void DctStreamWriter::fixedDc(int value) {
    if (value < -512 || value > 511)
        throw std::invalid_argument("fixed DC " + std::to_string(value));
    // The mask keeps the low 10 bits of the two's complement, so -1 goes out as 0x3FF.
    writer.put(static_cast<std::uint32_t>(value) & 0x3FFu, kFixedDcBits);
}

void DctStreamWriter::dcSizeCode(DctComponent component, int size) {
    if (size < 0 || size > kMaxDcSize)
        throw std::invalid_argument("DC size " + std::to_string(size));
    const auto& table =
        component == DctComponent::Luminance ? kDcSizeLuminance : kDcSizeChrominance;
    writer.put(table[static_cast<std::size_t>(size)]);
}

void DctStreamWriter::dcDifference(DctComponent component, int difference) {
    const int size = dcSizeOf(difference);
    if (size > kMaxDcSize) {
        throw std::invalid_argument("DC difference " + std::to_string(difference));
    }
    dcSizeCode(component, size);
    // With size 3, 5 is sent as 101 and -5 as 010 (-5 - 1 + 8 = 2). A difference of 0 has no bits
    // after its size code.
    if (size > 0) {
        // A negative difference d is sent as d - 1 + 2^size, whose top bit is 0.
        const int v = difference > 0 ? difference : difference - 1 + (1 << size);
        writer.put(static_cast<std::uint32_t>(v), size);
    }
    // Differences count in steps of 4, so the predictor ends at the DC just coded. Writing a size
    // code through dcSizeCode alone does not move it.
    predictors[static_cast<std::size_t>(component)] += 4 * difference;
}

void DctStreamWriter::runLevel(int run, int level) {
    const auto code = findAcCode(run, level < 0 ? -level : level);
    if (!code) {
        throw std::invalid_argument("no code for run " + std::to_string(run) + " level " +
                                    std::to_string(level));
    }
    writer.put(*code);
    writer.put(level < 0 ? 1 : 0, 1);
}

void DctStreamWriter::escape(int run, int level) {
    if (run < 0 || run > 63 || level < -512 || level > 511) {
        throw std::invalid_argument("escape run " + std::to_string(run) + " level " +
                                    std::to_string(level));
    }
    writer.put(kEscape);
    writer.put(static_cast<std::uint32_t>(run), kEscapeRunBits);
    writer.put(static_cast<std::uint32_t>(level) & 0x3FFu, kEscapeLevelBits);
}

void DctStreamWriter::endOfBlock() { writer.put(kEndOfBlock); }

void DctStreamWriter::bits(std::uint32_t value, int n) { writer.put(value, n); }

void DctStreamWriter::block(const DctBlock& scan, DctComponent component) {
    if (version < 3) {
        fixedDc(scan[0]);
    } else {
        // With a predictor of 40 and a DC of 28 the step is -12, coded as difference -3, and the
        // predictor becomes 28.
        const int step = scan[0] - predictor(component);
        if (step % 4 != 0) {
            throw std::invalid_argument("DC " + std::to_string(scan[0]) +
                                        " is not the predictor plus a multiple of 4");
        }
        dcDifference(component, step / 4);
    }
    // Zeros since the last non-zero coefficient. At most 62 can precede one, which fits the
    // escape's run; zeros at the end are never written, as the end of block stands for them.
    int run = 0;
    for (std::size_t i = 1; i < 64; ++i) {
        const int level = scan[i];
        if (level == 0) {
            ++run;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        if (findAcCode(run, magnitude)) {
            runLevel(run, level);
        } else {
            // A level without a table code must lie within -512..511, or this throws with the
            // block's earlier codes already written.
            escape(run, level);
        }
        run = 0;
    }
    endOfBlock();
}

void DctStreamWriter::macroblock(const std::array<DctBlock, 6>& blocks) {
    block(blocks[0], DctComponent::Chroma0);
    block(blocks[1], DctComponent::Chroma1);
    // The four luminance blocks share one predictor, so from version 3 on each is coded against
    // the one before it.
    for (std::size_t b = 2; b < 6; ++b) block(blocks[b], DctComponent::Luminance);
}

std::vector<std::uint8_t> DctStreamWriter::tile(std::uint8_t quantScale, bool wholeUnits,
                                                std::uint8_t filler) const {
    // The filler goes in first, then the two known bytes overwrite it; the bit stream starts at
    // byte 8.
    std::vector<std::uint8_t> out(8, filler);
    out[4] = quantScale;
    out[6] = static_cast<std::uint8_t>(version);
    const std::vector<std::uint8_t> stream = writer.bytes(wholeUnits);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace grp
