// Writes DCT tile streams: the forward side of the codes in dct/vlc_tables.h,
// for the tile encoder (dct_encoder.h) and for tests and tools that state a
// stream as DC values, run/level pairs and escapes rather than hex.
//
// DctBitWriter packs bits first-bit-most-significant into 16-bit words
// stored little-endian, the order in which the tile reader takes them.
// DctStreamWriter codes the syntax elements on top of it, each exactly as
// given (a crafted stream may hold any code, whether or not the decoder
// accepts it), and, for whole blocks, chooses the codes itself: table codes
// where the pair has one, the escape otherwise, and (from version 3 on) DC
// differences against its own copy of the predictors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dct/jpeg_load.h"
#include "dct/vlc_tables.h"

namespace grp {

class DctBitWriter {
  public:
    // The low n bits of value (0 <= n <= 32), bit n - 1 first.
    void put(std::uint32_t value, int n);
    void put(VlcCode code) { put(code.bits, code.length); }

    [[nodiscard]] std::size_t bitCount() const { return count; }

    // The bits so far, the last word padded with 0 bits; with wholeUnits,
    // padded further to a whole 32-bit unit (two words).
    [[nodiscard]] std::vector<std::uint8_t> bytes(bool wholeUnits = true) const;

  private:
    std::vector<std::uint16_t> words;
    std::size_t count = 0;
};

// The code of a run/level pair in the table (level > 0, without sign), if any.
[[nodiscard]] std::optional<VlcCode> findAcCode(int run, int level);

// Smallest DC size that holds the difference (0 for 0).
[[nodiscard]] int dcSizeOf(int difference);

class DctStreamWriter {
  public:
    explicit DctStreamWriter(int version = 3) : version(version) {}

    // --- Syntax elements, exactly as given ---
    void fixedDc(int value);  // -512..511, 10 bits (version below 3)
    void dcSizeCode(DctComponent component, int size);
    // Size code, then the difference bits (-2047..2047). Updates the writer's predictor.
    void dcDifference(DctComponent component, int difference);
    void runLevel(int run, int level);  // a table code and its sign; the pair must be in the table
    void escape(int run, int level);    // run 0..63, level -512..511
    void endOfBlock();
    void bits(std::uint32_t value, int n);

    // --- Whole blocks, codes chosen by the writer ---
    // The DC of `scan` (scan order) by the version's coding, then every
    // non-zero AC coefficient as a table pair or an escape, then end of block.
    // From version 3 on, scan[0] - predictor must be a multiple of 4.
    void block(const DctBlock& scan, DctComponent component);
    // Six blocks in stream order: chroma 0, chroma 1, luminance 0..3.
    void macroblock(const std::array<DctBlock, 6>& blocks);

    // The 8-byte tile header (quantScale at byte 4, version at byte 6,
    // `filler` in the bytes that are not read) and the stream.
    [[nodiscard]] std::vector<std::uint8_t> tile(std::uint8_t quantScale, bool wholeUnits = true,
                                                 std::uint8_t filler = 0) const;

    [[nodiscard]] const DctBitWriter& stream() const { return writer; }
    [[nodiscard]] int predictor(DctComponent component) const {
        return predictors[static_cast<std::size_t>(component)];
    }

  private:
    int version;
    std::array<int, 3> predictors{};
    DctBitWriter writer;
};

}  // namespace grp
