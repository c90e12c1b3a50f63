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
// The stages live apart, each a free function over the state it is handed
// (their types in dct_types.h): the bit reader (bit_reader.h, bit_window.h),
// the codes (vlc_tables.h, vlc_lookup.h) and the coefficient decoding
// (coefficients.h), the dequantisation and inverse transform (idct.h), the
// colour conversion (macroblock.h), their AVX2 kernels (dct_avx2.h, chosen
// by common/cpu_features.h). JpegLoad runs them over a tile and places it.
// The plain one-bit-at-a-time stages that the fast ones are checked
// against live with the tests (tests/dct/reference_stages.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_area.h"
#include "dct/bit_window.h"
#include "dct/dct_types.h"

namespace grp {

struct DctResult {
    // Bits from beyond the record were consumed: the stream ran out.
    bool streamRanOut = false;
    // The bits of the stream (from tile byte 8 on) that the decode used:
    // the header and the words that hold them are all it depends on.
    std::uint64_t bitsUsed = 0;
};

// A decode shared by several tiles of one size on one stream.
struct DctSharedDecode {
    // ranOut[k]: whether a decode that ended after stops[k] macroblocks
    // (ascending; macroblocksRead of a tile that shows less) ran out, as
    // that tile's own decodeVisible() would tell. Stops past this decode's
    // end are left as they are.
    std::span<const std::uint64_t> stops;
    std::span<bool> ranOut;
    // For each macroblock in stream order, whether to transform and store
    // it (the others are only read, their pixels left as they were); empty
    // for every visible one.
    std::span<const std::uint8_t> stored;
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
    // The same for several tiles of this size on the same stream, each
    // showing a part of it: see DctSharedDecode.
    [[nodiscard]] DctResult decodeVisible(ByteView data, std::int32_t visibleWidth,
                                          std::int32_t visibleHeight,
                                          const DctSharedDecode& shared);
    // The macroblocks that decodeVisible() reads for this visible part.
    [[nodiscard]] static std::uint64_t macroblocksRead(std::int32_t width, std::int32_t height,
                                                       std::int32_t visibleWidth,
                                                       std::int32_t visibleHeight);

    // Copies the tile into the 24-bit canvas at (x, y) of the image
    // g_imageWidth x g_imageHeight, clipped to the image. Nothing is placed
    // when the image does not fit the canvas or `source` is smaller than
    // the tile.
    void putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                 std::int32_t x, std::int32_t y) const;
    // The same for the bytes of `part` only, a part of the placed area of a
    // width x height tile; nothing for a part outside it.
    static void putTilePart(std::int32_t width, std::int32_t height,
                            std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                            std::int32_t x, std::int32_t y, const CanvasArea& part);

    // What putTile writes for a tile of this size at (x, y), given the
    // canvas's size and the source's: empty when it places nothing.
    [[nodiscard]] static CanvasArea placedArea(std::int32_t width, std::int32_t height,
                                               std::int32_t x, std::int32_t y,
                                               std::size_t canvasSize, std::size_t sourceSize);

    [[nodiscard]] std::span<const std::uint8_t> tilePixels() const { return pixels; }

  private:
    // The six blocks of the next macroblock, in stream order, into
    // `dequantised`; the last scan index coded in each goes to lastCoded.
    void readMacroblock(DctBitWindow& bits);
    // Transforms them and stores the macroblock at (x, y) of `target`.
    void placeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y);
    [[nodiscard]] DctResult decodeRegion(ByteView data, std::span<std::uint8_t> target,
                                         std::int32_t visibleWidth, std::int32_t visibleHeight,
                                         const DctSharedDecode& shared);

    std::int32_t width;
    std::int32_t height;
    DctTileState tile;
    MacroblockSamples samples{};
    // The fast path's blocks, dequantised in natural order, in decode order;
    // all 0 between macroblocks. lastCoded: the last scan index of each.
    std::array<std::array<std::int32_t, 64>, 6> dequantised{};
    std::array<std::int32_t, 6> lastCoded{};
    std::vector<std::uint8_t> ownPixels;  // empty when the buffer is borrowed
    std::span<std::uint8_t> pixels;
};

}  // namespace grp
