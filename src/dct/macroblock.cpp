/*
 * Converts the samples of one macroblock to 24-bit pixels and writes them into a tile's rows.
 * storeMacroblockFast handles a macroblock that lies wholly inside the tile and the target, with
 * the AVX2 kernel or a portable loop, and hands the others to storeMacroblock, which clips each
 * luminance block. The portable loop and storeMacroblock share colourTerm and clampByte, so a
 * change to the colour arithmetic there reaches both.
 */
#include "dct/macroblock.h"

#include <algorithm>
#include <cstring>

#include "common/cpu_features.h"
#include "dct/dct_avx2.h"

namespace grp {

void storeMacroblock(const MacroblockSamples& samples, std::span<std::uint8_t> target,
                     std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
    // Also keeps `rowBytes` above 0 for the division below.
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return;
    const std::uint64_t rowBytes = 3 * std::uint64_t{static_cast<std::uint32_t>(width)};
    // Rounds down to whole rows: with a width of 10 and a target of 100 bytes, 100 / 30 leaves 3
    // rows.
    const std::uint64_t rowLimit =
        std::min<std::uint64_t>(static_cast<std::uint32_t>(height), target.size() / rowBytes);
    const DctBlock& chroma0 = samples[4];
    const DctBlock& chroma1 = samples[5];

    for (std::int32_t j = 0; j < 2; ++j) {
        for (std::int32_t k = 0; k < 2; ++k) {
            const DctBlock& luma = samples[static_cast<std::size_t>(2 * j + k)];
            const std::int32_t left = x + 8 * k;
            if (left >= width) continue;
            // In a tile 20 wide, the macroblock at x = 16 gets 4 columns from its left blocks, and
            // its right blocks, starting at 24, are skipped.
            const std::int32_t columns = std::min(8, width - left);
            for (std::int32_t l = 0; l < 8; ++l) {
                const std::uint64_t row = static_cast<std::uint32_t>(y + 8 * j + l);
                if (row >= rowLimit) break;
                std::uint8_t* out = target.data() + row * rowBytes +
                                    3 * std::uint64_t{static_cast<std::uint32_t>(left)};
                // Chroma row (8j + l) / 2, columns from 4k on.
                const std::size_t chromaRow = static_cast<std::size_t>(8 * (4 * j + l / 2) + 4 * k);
                for (std::int32_t m = 0; m < columns; ++m) {
                    // For j = 1, k = 1, l = 5, m = 3 (pixel row 13, column 11), chromaRow is 8 * 6
                    // + 4 = 52 and c is 53: chroma row 6, column 5.
                    const std::size_t c = chromaRow + static_cast<std::size_t>(m / 2);
                    const Pixel24 pixel = convertPixel(luma[static_cast<std::size_t>(8 * l + m)],
                                                       chroma0[c], chroma1[c]);
                    std::memcpy(out + 3 * m, pixel.data(), 3);
                }
            }
        }
    }
}

void storeMacroblockFast(const MacroblockSamples& samples, std::span<std::uint8_t> target,
                         std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
    // Comparing x with width - 16, rather than x + 16 with width, keeps a large x from
    // overflowing. The sign tests come first because the unsigned casts after them need values
    // that are not negative.
    if (width <= 0 || x < 0 || y < 0 || x > width - 16 || y > height - 16 ||
        (std::uint64_t{static_cast<std::uint32_t>(y)} + 16) * 3 *
                std::uint64_t{static_cast<std::uint32_t>(width)} >
            target.size()) {
        storeMacroblock(samples, target, width, height, x, y);  // a macroblock at the edge
        return;
    }
#if GRP_SIMD_AVX2
    if (useAvx2()) {
        // The kernel gets a bare pointer and a row stride but no size, so the check above must
        // stay ahead of this call.
        storeMacroblockAvx2(samples,
                            target.data() +
                                static_cast<std::size_t>(y) * 3 * static_cast<std::size_t>(width) +
                                3 * static_cast<std::size_t>(x),
                            3 * static_cast<std::size_t>(width));
        return;
    }
#endif
    // The chroma terms of each chroma entry, shared by its 2x2 pixels.
    std::array<std::int32_t, 64> term0, term1, term2;
    for (std::size_t c = 0; c < 64; ++c) {
        const std::int32_t c0 = samples[4][c], c1 = samples[5][c];
        // The 128 is folded in here, leaving one addition and a clamp per byte. The clamp has to
        // wait for the luminance, since a term may lie outside 0..255 while its sum does not.
        term0[c] = colourTerm(0, c0, kC1ToByte0, c1) + 128;
        term1[c] = colourTerm(kC0ToByte1, c0, kC1ToByte1, c1) + 128;
        term2[c] = colourTerm(kC0ToByte2, c0, kC1ToByte2, c1) + 128;
    }
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    std::uint8_t* out =
        target.data() + static_cast<std::size_t>(y) * rowBytes + 3 * static_cast<std::size_t>(x);
    for (std::size_t r = 0; r < 16; ++r, out += rowBytes) {
        // Row r of the macroblock: row r % 8 of luminance blocks 2 (r / 8)
        // and 2 (r / 8) + 1, chroma row r / 2.
        const std::int16_t* left = samples[2 * (r / 8)].data() + 8 * (r % 8);
        const std::int16_t* right = samples[2 * (r / 8) + 1].data() + 8 * (r % 8);
        // Row 13 reads luminance blocks 2 and 3 from offset 40 and chroma entries from 48.
        const std::size_t chroma = 8 * (r / 2);
        std::array<std::uint8_t, 48> row;
        for (std::size_t m = 0; m < 16; ++m) {
            const std::int32_t luma = m < 8 ? left[m] : right[m - 8];
            const std::size_t c = chroma + m / 2;
            row[3 * m] = clampByte(luma + term0[c]);
            row[3 * m + 1] = clampByte(luma + term1[c]);
            row[3 * m + 2] = clampByte(luma + term2[c]);
        }
        // Copies 48 bytes, 16 pixels of 3, with no clipping: the test at the top has ruled out
        // partial rows.
        std::memcpy(out, row.data(), row.size());
    }
}

}  // namespace grp
