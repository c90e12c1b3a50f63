// JpegLoad: the tile object for DCT-coded tiles.
//
// Tile data (at the tile's dataOffset in the record):
//   byte 4     quantScale: scale of the AC coefficients (0..255)
//   byte 6     version: below 3 the DC is a fixed 10-bit field, from 3 on a
//              difference coded with a size code
//   bytes 0-3, 5, 7 are not read
//   bytes 8..  the bit stream
// The bit stream is a run of 16-bit little-endian words, each read from bit
// 15 down; the reader takes two words at a time as a 32-bit unit whose high
// half is the word at the lower address. It codes the tile's 16x16
// macroblocks column by column (all macroblocks with x = 0 from top to
// bottom, then x = 16, ...), each as six 8x8 coefficient blocks in the order
// chroma 0, chroma 1, luminance top-left, top-right, bottom-left,
// bottom-right. The chroma blocks cover the whole macroblock at half
// resolution in both directions. The DC predictors run through the whole
// tile; nothing is reset between macroblocks.
//
// The stages live apart: the bit reader (bit_reader.cpp), the codes
// (vlc_tables.h) and the coefficient decoding (coefficients.cpp), the
// dequantisation and inverse transform (idct.h), the colour conversion and
// placement (macroblock.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_view.h"
#include "dct/bit_window.h"
#include "lz/canvas_area.h"

namespace grp {

// 64 coefficients in scan order, or 64 samples in natural order (8 * row + column).
using DctBlock = std::array<std::int16_t, 64>;

// The transform output of one macroblock: luminance 0, 1, 2, 3 (so that its
// 256 luminance samples can be walked with one index), then chroma 0, 1.
using MacroblockSamples = std::array<DctBlock, 6>;

// Chooses the DC predictor and the DC size code table of a block.
enum class DctComponent : std::uint8_t { Chroma0 = 0, Chroma1 = 1, Luminance = 2 };

// What one AC code was.
enum class AcStatus : std::int8_t {
    Pair = 0,          // a run/level pair
    EndOfBlock = -1,   // '10'
    TwelveZeros = 12,  // twelve 0 bits, which begin no code; the block ends
};

struct DctResult {
    // Bits from beyond the record were consumed: the stream ran out.
    bool streamRanOut = false;
};

class JpegLoad {
  public:
    JpegLoad(std::int32_t width, std::int32_t height);
    // The same, with the first width * height * 3 bytes of `buffer` as the
    // pixel buffer (the whole of `buffer` if it is smaller), left as they
    // are: decodeVisible() writes every visible pixel and no others.
    JpegLoad(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer);
    // A copy would share the buffer of the original; a move takes it along.
    JpegLoad(const JpegLoad&) = delete;
    JpegLoad& operator=(const JpegLoad&) = delete;
    JpegLoad(JpegLoad&&) = default;
    JpegLoad& operator=(JpegLoad&&) = default;

    // Decodes the tile whose data (8-byte header, then the bit stream) begins
    // at the first byte of `data`; `data` runs to the end of the record.
    // Bytes past its end read as 0. `target` holds the tile's rows, 3 bytes a
    // pixel; only whole rows inside it are written.
    [[nodiscard]] DctResult decode(ByteView data, std::span<std::uint8_t> target);
    [[nodiscard]] DctResult decode(ByteView data) { return decode(data, pixels); }

    // Decodes only what can be seen of the tile: its top-left visibleWidth x
    // visibleHeight pixels (the part inside the image). The macroblocks that
    // hold none of them are not transformed or stored, and decoding ends
    // after the last macroblock that holds one, so a tile far larger than its
    // image costs what its visible part costs. Earlier macroblocks are still
    // read, since the stream codes them one after another. The visible pixels
    // are those that decode() gives.
    [[nodiscard]] DctResult decodeVisible(ByteView data, std::int32_t visibleWidth,
                                          std::int32_t visibleHeight);

    // Copies the tile into the 24-bit canvas at (x, y) of the image
    // g_imageWidth x g_imageHeight, clipped to the image. Nothing is placed
    // when the image does not fit the canvas or `source` is smaller than
    // the tile.
    void putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                 std::int32_t x, std::int32_t y) const;

    // What putTile writes for a tile of this size at (x, y), given the
    // canvas's size and the source's: empty when it places nothing.
    [[nodiscard]] static CanvasArea placedArea(std::int32_t width, std::int32_t height,
                                               std::int32_t x, std::int32_t y,
                                               std::size_t canvasSize, std::size_t sourceSize);

    [[nodiscard]] std::span<const std::uint8_t> tilePixels() const { return pixels; }

    // The stages of decode(), public so that tests can drive them one at a
    // time. `data` is always the whole tile data from header byte 0, and
    // `readPos` the offset of the next 32-bit unit to load.

    // Reads quantScale and version from the header, clears the predictors
    // and primes the reader; returns the first readPos (12).
    std::size_t startTile(ByteView data);

    // The next n bits (1 <= n <= 32), the first read as the most significant.
    // A read that ends exactly at the end of a unit loads the next one.
    std::uint32_t getBits(int n, ByteView data, std::size_t& readPos);

    // Decodes one block's DC and AC coefficients into `block` (scan order),
    // writing all 64 entries.
    void decodeBlock(ByteView data, std::size_t& readPos, std::span<std::int16_t, 64> block,
                     DctComponent component);

    // decodeBlock through the 64-bit window and the look-up tables of
    // vlc_lookup.h, as decode() does it: the same coefficients, predictors
    // and bits used. Each coefficient goes straight to `dequantised`, which
    // must be all 0, dequantised with the tile's quantScale in natural
    // order (the input of the transform). Returns the last scan index
    // written (0 when only the DC is); every scan index after it is 0.
    std::int32_t decodeBlockFast(DctBitWindow& bits, std::span<std::int32_t, 64> dequantised,
                                 DctComponent component);

    // Sets the unit reader to where it would stand after `bitsUsed` bits of
    // the stream, as the window leaves it; readPos is set too.
    void resumeUnitReader(ByteView data, std::uint64_t bitsUsed, std::size_t& readPos);

    // Decodes one AC code; `level` and `run` are set for AcStatus::Pair only.
    AcStatus readRunLevel(ByteView data, std::size_t& readPos, std::int32_t& level,
                          std::int32_t& run);

    // Dequantises `block` with the tile's quantScale and transforms it into `out`.
    void idct(std::span<const std::int16_t, 64> block, std::span<std::int16_t, 64> out) const;

    // Converts the macroblock in `samples` into the pixels of `target` whose
    // top-left pixel is (x, y) of the tile; what lies outside the tile is dropped.
    void storeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y) const;

    // Whether the bits consumed so far reach past the end of `data`.
    [[nodiscard]] bool ranPastEnd(ByteView data, std::size_t readPos) const;

    [[nodiscard]] std::int32_t bitsConsumed() const { return bitCount; }
    [[nodiscard]] const std::array<std::int32_t, 3>& predictors() const { return dcPredictor; }
    [[nodiscard]] MacroblockSamples& macroblockSamples() { return samples; }

  private:
    // The six blocks of the next macroblock, in stream order, into
    // `dequantised`; the last scan index coded in each goes to lastCoded.
    void readMacroblock(DctBitWindow& bits);
    // Transforms them and stores the macroblock at (x, y) of `target`.
    void placeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y);
    [[nodiscard]] DctResult decodeRegion(ByteView data, std::span<std::uint8_t> target,
                                         std::int32_t visibleWidth, std::int32_t visibleHeight);

    // The body of decodeBlockFast, inlined into it so that the window's
    // copy stays in registers.
    [[gnu::always_inline]] std::int32_t decodeBlockWith(DctBitWindow& bits,
                                                        std::span<std::int32_t, 64> dequantised,
                                                        DctComponent component);
    [[nodiscard]] std::int32_t readDcSize(ByteView data, std::size_t& readPos,
                                          DctComponent component);

    std::uint32_t bitBuffer = 0;  // unread bits of the current unit, left-aligned
    std::int32_t width;
    std::int32_t height;
    std::int32_t quantScale = 0;                // header byte 4
    std::int32_t version = 0;                   // header byte 6
    std::int32_t bitCount = 0;                  // bits of the current unit consumed, 0..31
    std::array<std::int32_t, 3> dcPredictor{};  // by DctComponent
    MacroblockSamples samples{};
    std::array<DctBlock, 6> coefficients{};  // decode order: chroma 0, chroma 1, luminance 0..3
    // The fast path's blocks, dequantised in natural order, in decode order;
    // all 0 between macroblocks. lastCoded: the last scan index of each.
    std::array<std::array<std::int32_t, 64>, 6> dequantised{};
    std::array<std::int32_t, 6> lastCoded{};
    std::array<std::uint32_t, 64> scaledMatrix{};  // scaleMatrix(quantScale)
    std::vector<std::uint8_t> ownPixels;           // empty when the buffer is borrowed
    std::span<std::uint8_t> pixels;
};

}  // namespace grp
