/*
 * Builds DCT tile data for the tests, from single bit fields up to whole tiles. Each coding step
 * checks its arguments, turns them into a code or a plain field and appends it to one bit writer,
 * so calls must come in stream order. The DC predictors carry over from block to block, one for
 * each component, and must follow what has been written. The tile step puts an 8-byte header
 * before the packed bits and leaves the writer unchanged.
 */
#include "dct_stream_writer.h"

#include <stdexcept>
#include <string>

namespace grptest {

// Sends the highest of the n bits first, filling each 16-bit word from bit 15 down, so a field may
// straddle two words. Bits of value above n are ignored, and n = 0 writes nothing.
void DctBitWriter::put(std::uint32_t value, int n) {
    if (n < 0 || n > 32) throw std::invalid_argument("bit count " + std::to_string(n));
    for (int i = n - 1; i >= 0; --i) {
        const std::size_t bit = count % 16;
        if (bit == 0) words.push_back(0);
        if (((value >> i) & 1u) != 0) words.back() |= static_cast<std::uint16_t>(0x8000u >> bit);
        ++count;
    }
}

Bytes DctBitWriter::bytes(bool wholeUnits) const {
    Bytes out;
    for (const std::uint16_t word : words) {
        out.push_back(static_cast<std::uint8_t>(word));
        out.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    // Words are two bytes each, so a remainder can only be 2, and one zero word completes the
    // 32-bit unit.
    if (wholeUnits && out.size() % 4 != 0) out.resize(out.size() + 2, 0);
    return out;
}

std::optional<grp::VlcCode> findAcCode(int run, int level) {
    for (const grp::AcCode& code : grp::kAcCodes) {
        if (code.run == run && code.level == level) return grp::VlcCode{code.bits, code.length};
    }
    return std::nullopt;
}

// Number of bits in the magnitude: 0 gives 0, and both 5 and -5 give 3.
int dcSizeOf(int difference) {
    int magnitude = difference < 0 ? -difference : difference;
    int size = 0;
    while (magnitude != 0) {
        magnitude >>= 1;
        ++size;
    }
    return size;
}

void DctStreamWriter::fixedDc(int value) {
    if (value < -512 || value > 511)
        throw std::invalid_argument("fixed DC " + std::to_string(value));
    // The mask keeps the ten-bit two's complement form: -40 becomes 0x3D8.
    writer.put(static_cast<std::uint32_t>(value) & 0x3FFu, grp::kFixedDcBits);
}

void DctStreamWriter::dcSizeCode(grp::DctComponent component, int size) {
    if (size < 0 || size > grp::kMaxDcSize)
        throw std::invalid_argument("DC size " + std::to_string(size));
    const auto& table =
        component == grp::DctComponent::Luminance ? grp::kDcSizeLuminance : grp::kDcSizeChrominance;
    writer.put(table[static_cast<std::size_t>(size)]);
}

void DctStreamWriter::dcDifference(grp::DctComponent component, int difference) {
    const int size = dcSizeOf(difference);
    if (size > grp::kMaxDcSize) {
        throw std::invalid_argument("DC difference " + std::to_string(difference));
    }
    dcSizeCode(component, size);
    if (size > 0) {
        // A negative difference d is sent as d - 1 + 2^size, whose top bit is 0.
        const int v = difference > 0 ? difference : difference - 1 + (1 << size);
        writer.put(static_cast<std::uint32_t>(v), size);
    }
    // Differences count in steps of 4, so the predictor stays on the scale of the coefficients.
    predictors[static_cast<std::size_t>(component)] += 4 * difference;
}

// The table is searched by magnitude; the sign follows the code as one bit, 1 for negative.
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
    writer.put(grp::kEscape);
    writer.put(static_cast<std::uint32_t>(run), grp::kEscapeRunBits);
    writer.put(static_cast<std::uint32_t>(level) & 0x3FFu, grp::kEscapeLevelBits);
}

void DctStreamWriter::endOfBlock() { writer.put(grp::kEndOfBlock); }

void DctStreamWriter::bits(std::uint32_t value, int n) { writer.put(value, n); }

void DctStreamWriter::block(const grp::DctBlock& scan, grp::DctComponent component) {
    if (version < 3) {
        fixedDc(scan[0]);
    } else {
        // With predictor 0, a DC of 80 is sent as difference 20.
        const int step = scan[0] - predictor(component);
        if (step % 4 != 0) {
            throw std::invalid_argument("DC " + std::to_string(scan[0]) +
                                        " is not the predictor plus a multiple of 4");
        }
        dcDifference(component, step / 4);
    }
    int run = 0;
    for (std::size_t i = 1; i < 64; ++i) {
        const int level = scan[i];
        if (level == 0) {
            ++run;
            continue;
        }
        const int magnitude = level < 0 ? -level : level;
        // A table code is preferred, with the escape for pairs that have none. The run is at most
        // 62 here, so only a level outside -512..511 can make the escape throw.
        if (findAcCode(run, magnitude)) {
            runLevel(run, level);
        } else {
            escape(run, level);
        }
        run = 0;
    }
    // Zeros after the last level are never coded; this code stands for them.
    endOfBlock();
}

void DctStreamWriter::macroblock(const std::array<grp::DctBlock, 6>& blocks) {
    block(blocks[0], grp::DctComponent::Chroma0);
    block(blocks[1], grp::DctComponent::Chroma1);
    for (std::size_t b = 2; b < 6; ++b) block(blocks[b], grp::DctComponent::Luminance);
}

Bytes DctStreamWriter::tile(std::uint8_t quantScale, bool wholeUnits, std::uint8_t filler) const {
    Bytes out(8, filler);
    out[4] = quantScale;
    out[6] = static_cast<std::uint8_t>(version);
    const Bytes stream = writer.bytes(wholeUnits);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

}  // namespace grptest
