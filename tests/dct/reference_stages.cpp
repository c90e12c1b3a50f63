#include "dct/reference_stages.h"

#include <algorithm>

#include "dct/coefficients.h"
#include "dct/idct.h"
#include "dct/vlc_tables.h"

namespace grptest {

using grp::ByteView;
using grp::DctComponent;
using grp::kAcDecode;
using grp::kDcSizeChrominance;
using grp::kDcSizeLuminance;
using grp::kEscapeLevelBits;
using grp::kEscapeRunBits;
using grp::kFixedDcBits;
using grp::kLongestDcSizeCode;
using grp::kMaxDcSize;
using grp::kNoCodeZeros;
using grp::kQuantMatrix;
using grp::kZigzag;
using grp::RunLevel;
using grp::signExtend;
using grp::VlcCode;

std::size_t DctReferenceStages::startTile(ByteView data) {
    scale = data.u8(4).value_or(0);
    version = data.u8(6).value_or(0);
    dcPredictor = {0, 0, 0};
    return reader.start(data);
}

std::int32_t DctReferenceStages::readDcSize(ByteView data, std::size_t& readPos,
                                            DctComponent component) {
    const auto& table =
        component == DctComponent::Luminance ? kDcSizeLuminance : kDcSizeChrominance;
    // Both tables are complete prefix codes: every bit pattern resolves,
    // within 10 bits for chroma and 9 for luminance.
    std::uint32_t code = getBits(2, data, readPos);
    for (int length = 2;; ++length) {
        for (std::int32_t size = 0; size <= kMaxDcSize; ++size) {
            const VlcCode& entry = table[static_cast<std::size_t>(size)];
            if (entry.length == length && entry.bits == code) return size;
        }
        if (length == kLongestDcSizeCode) return 0;  // not reached
        code = code << 1 | getBits(1, data, readPos);
    }
}

AcStatus DctReferenceStages::readRunLevel(ByteView data, std::size_t& readPos, std::int32_t& level,
                                          std::int32_t& run) {
    int zeros = 0;
    while (getBits(1, data, readPos) == 0) {
        if (++zeros == kNoCodeZeros) return AcStatus::TwelveZeros;
    }
    // The code from its first 1 bit on, then the sign: the index into the
    // group's table. The groups of 0, 1 and 2 zeros hold codes of two lengths.
    std::uint32_t index;
    switch (zeros) {
        case 0:  // '10' end of block, '11s'
            if (getBits(1, data, readPos) == 0) return AcStatus::EndOfBlock;
            index = 0b110 | getBits(1, data, readPos);
            break;
        case 1:  // '011s', '010xs'
            index = getBits(1, data, readPos) != 0 ? 0b110 | getBits(1, data, readPos)
                                                   : 0b1000 | getBits(2, data, readPos);
            break;
        case 2: {  // '001xxs' for xx other than 00, '00100xxxs'
            const std::uint32_t xx = getBits(2, data, readPos);
            index = xx != 0 ? (0b100 | xx) << 1 | getBits(1, data, readPos)
                            : 0b1000000 | getBits(4, data, readPos);
            break;
        }
        case 3:
        case 4:  // '0001xxs', '00001xxs'
            index = 0b1000 | getBits(3, data, readPos);
            break;
        case 5:  // escape '000001', run, level
            run = static_cast<std::int32_t>(getBits(kEscapeRunBits, data, readPos));
            level = signExtend(getBits(kEscapeLevelBits, data, readPos), kEscapeLevelBits);
            return AcStatus::Pair;
        case 6:  // '0000001xxxs'
            index = 0b10000 | getBits(4, data, readPos);
            break;
        default:  // 7 to 11 zeros, a 1, four code bits and the sign
            index = 0b100000 | getBits(5, data, readPos);
            break;
    }
    const RunLevel pair = kAcDecode[static_cast<std::size_t>(zeros)][index];
    if (pair.run < 0) return AcStatus::EndOfBlock;  // not reached: the code is complete
    run = pair.run;
    level = pair.level;
    return AcStatus::Pair;
}

void DctReferenceStages::decodeBlock(ByteView data, std::size_t& readPos,
                                     std::span<std::int16_t, 64> block, DctComponent component) {
    if (version < 3) {
        block[0] = static_cast<std::int16_t>(
            signExtend(getBits(kFixedDcBits, data, readPos), kFixedDcBits));
    } else {
        const std::int32_t size = readDcSize(data, readPos, component);
        std::int32_t difference = 0;
        if (size > 0) {
            const std::uint32_t v = getBits(size, data, readPos);
            difference = (v >> (size - 1)) != 0 ? static_cast<std::int32_t>(v)
                                                : static_cast<std::int32_t>(v) + 1 - (1 << size);
        }
        // Only the low 16 bits of the predictor reach the block; the sum wraps
        // rather than overflows on an endless run of large differences.
        std::int32_t& predictor = dcPredictor[static_cast<std::size_t>(component)];
        predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                              4 * static_cast<std::uint32_t>(difference));
        block[0] = static_cast<std::int16_t>(predictor);
    }

    std::int32_t i = 1;
    for (;;) {
        std::int32_t level = 0;
        std::int32_t run = 0;
        if (readRunLevel(data, readPos, level, run) != AcStatus::Pair) break;
        if (run > 63 - i) break;  // the coefficient would lie past index 63
        std::fill_n(block.begin() + i, run, std::int16_t{0});
        i += run;
        block[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(level);
        ++i;
    }
    std::fill(block.begin() + i, block.end(), std::int16_t{0});
}

namespace {

// The transform written out apart from the shipped one (src/dct/idct.cpp),
// sharing only the quantiser matrix and the scan order of idct.h: in 64-bit
// arithmetic, cut to 32 bits wherever a 32-bit machine keeps a value, with
// the cosines spelled out.
std::int32_t cut(std::int64_t v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

void reference8(const std::int32_t* x, std::int32_t* y, int step, int shift) {
    auto at = [&](int k) { return std::int64_t{x[k * step]}; };
    const std::int64_t p = (at(0) + at(4)) * 4096, q = (at(0) - at(4)) * 4096;
    const std::int64_t r = 5352 * at(2) + 2217 * at(6), s = 2217 * at(2) - 5352 * at(6);
    const std::int64_t a[4] = {p + r, q + s, q - s, p - r};
    const std::int64_t b[4] = {5681 * at(1) + 4816 * at(3) + 3218 * at(5) + 1130 * at(7),
                               4816 * at(1) - 1130 * at(3) - 5681 * at(5) - 3218 * at(7),
                               3218 * at(1) - 5681 * at(3) + 1130 * at(5) + 4816 * at(7),
                               1130 * at(1) - 3218 * at(3) + 4816 * at(5) - 5681 * at(7)};
    for (int k = 0; k < 4; ++k) {
        y[k * step] = cut(a[k] + b[k]) >> shift;
        y[(7 - k) * step] = cut(a[k] - b[k]) >> shift;
    }
}

}  // namespace

void referenceInverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                         std::span<std::int16_t, 64> out) {
    std::array<std::int32_t, 64> f;  // dequantised, natural order
    f[0] = cut(std::int64_t{block[0]} * kQuantMatrix[0]) >> 5;
    for (std::size_t i = 1; i < 64; ++i) {
        const std::size_t p = kZigzag[i];
        f[p] = cut(std::int64_t{block[i]} * kQuantMatrix[p] * quantScale) >> 5;
    }
    referenceTransform(f, out);
}

void referenceTransform(std::span<const std::int32_t, 64> f, std::span<std::int16_t, 64> out) {
    std::array<std::int32_t, 64> t;  // after the column pass
    for (std::size_t c = 0; c < 8; ++c) reference8(&f[c], &t[c], 8, 9);
    std::array<std::int32_t, 64> rows;
    for (std::size_t r = 0; r < 8; ++r) reference8(&t[8 * r], &rows[8 * r], 1, 16);
    for (std::size_t n = 0; n < 64; ++n) {
        out[n] = static_cast<std::int16_t>(rows[n]);  // low 16 bits
    }
}

void sparseInverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                      std::int32_t last, std::span<std::int16_t, 64> out) {
    const grp::ScaledMatrix scaled = grp::scaleMatrix(quantScale);
    std::array<std::int32_t, 64> f{};
    for (std::size_t i = 0; i <= static_cast<std::size_t>(std::max(last, 0)); ++i) {
        const std::size_t p = kZigzag[i];
        f[p] = cut(std::int64_t{block[i]} * scaled[p]) >> 5;
    }
    grp::transformDequantised(f, last, out);
}

}  // namespace grptest
