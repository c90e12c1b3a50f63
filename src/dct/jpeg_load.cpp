/*
 * Decodes one tile from its bit stream and copies finished tiles into the canvas. Both decode()
 * and decodeVisible() end in decodeRegion, which walks the macroblocks in stream order:
 * readMacroblock fills `dequantised` and `lastCoded`, then placeMacroblock turns them into samples
 * and pixels. The bit window and `tile` carry over from one macroblock to the next, so hidden
 * macroblocks ahead of a visible one must still be read. Placement is a separate step: placedArea
 * checks the sizes and clips, and putTilePart copies only inside the area it returns.
 */
#include "dct/jpeg_load.h"

#include <algorithm>
#include <cstring>

#include "common/canvas_layout.h"
#include "common/globals.h"
#include "dct/bit_reader.h"
#include "dct/coefficients.h"
#include "dct/idct.h"
#include "dct/macroblock.h"

namespace grp {

namespace {

// A negative side counts as 0, giving an empty tile. The sides are widened before the
// multiplication, so it is not done in 32-bit signed arithmetic.
std::size_t tileBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width < 0 ? 0 : width) *
           static_cast<std::size_t>(height < 0 ? 0 : height) * 3;
}

}  // namespace

// `ownPixels` is declared before `pixels`, so the vector already exists, filled with 0, when the
// span is taken over it. Swapping the two members would break this.
JpegLoad::JpegLoad(std::int32_t width, std::int32_t height)
    : width(width), height(height), ownPixels(tileBytes(width, height)), pixels(ownPixels) {}

// first() requires a count within the span, hence the min.
JpegLoad::JpegLoad(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer)
    : width(width),
      height(height),
      pixels(buffer.first(std::min(buffer.size(), tileBytes(width, height)))) {}

void JpegLoad::readMacroblock(DctBitWindow& bits) {
    decodeMacroblockFast(bits, tile, dequantised, lastCoded);
}

// The transform also sets `dequantised` back to 0, which the next readMacroblock relies on.
void JpegLoad::placeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y) {
    transformMacroblock(dequantised, lastCoded, samples);
    storeMacroblockFast(samples, target, width, height, x, y);
}

DctResult JpegLoad::decode(ByteView data, std::span<std::uint8_t> target) {
    return decodeRegion(data, target, width, height, {});
}

DctResult JpegLoad::decodeVisible(ByteView data, std::int32_t visibleWidth,
                                  std::int32_t visibleHeight) {
    // A visible part larger than the tile is cut to it; a negative one passes through, and
    // decodeRegion then reads nothing.
    return decodeRegion(data, pixels, std::min(visibleWidth, width),
                        std::min(visibleHeight, height), {});
}

DctResult JpegLoad::decodeVisible(ByteView data, std::int32_t visibleWidth,
                                  std::int32_t visibleHeight, const DctSharedDecode& shared) {
    return decodeRegion(data, pixels, std::min(visibleWidth, width),
                        std::min(visibleHeight, height), shared);
}

std::uint64_t JpegLoad::macroblocksRead(std::int32_t width, std::int32_t height,
                                        std::int32_t visibleWidth, std::int32_t visibleHeight) {
    visibleWidth = std::min(visibleWidth, width);
    visibleHeight = std::min(visibleHeight, height);
    // Must come before the formula below, where a count of 0 less 1 would wrap around.
    if (visibleWidth <= 0 || visibleHeight <= 0) return 0;
    const auto macroblocks = [](std::int32_t pixels) {
        return (std::uint64_t{static_cast<std::uint32_t>(pixels)} + 15) / 16;
    };
    // Full columns before the last visible one, then the visible rows of that one. A 40x40 tile
    // showing 20x20 has 3 macroblocks to a column and 2 visible each way: (2 - 1) * 3 + 2 = 5.
    // This must match the loops of decodeRegion, since callers use it for their stops.
    return (macroblocks(visibleWidth) - 1) * macroblocks(height) + macroblocks(visibleHeight);
}

DctResult JpegLoad::decodeRegion(ByteView data, std::span<std::uint8_t> target,
                                 std::int32_t visibleWidth, std::int32_t visibleHeight,
                                 const DctSharedDecode& shared) {
    tile = startDctTile(data);
    // A decode that ended after `read` macroblocks: whether it ran out.
    const std::size_t stopCount = std::min(shared.stops.size(), shared.ranOut.size());
    std::size_t nextStop = 0;
    // `nextStop` only moves forward, so the stops must ascend. Equal stops are answered together:
    // with stops 0, 5, 5 the first is settled before any read and the other two after the fifth
    // macroblock.
    const auto noteStops = [&](std::uint64_t read, std::uint64_t bitsUsed) {
        for (; nextStop < stopCount && shared.stops[nextStop] <= read; ++nextStop) {
            shared.ranOut[nextStop] = dctStreamRanOut(data, bitsUsed);
        }
    };
    // An index past the end of a non-empty list counts as not stored.
    const auto stored = [&](std::uint64_t index) {
        return shared.stored.empty() || (index < shared.stored.size() && shared.stored[index]);
    };
    noteStops(0, 0);
    // Without this return, a region of no height but some width would still read the columns
    // before its last. A width of 0 or less needs no test, as the loop does not start.
    if (visibleHeight <= 0) return {dctStreamRanOut(data, 0), 0};
    DctBitWindow bits(data);
    std::uint64_t read = 0;
    // Column by column: a column right of the region, and the rows below it
    // in the region's last column, come after every visible macroblock.
    for (std::int32_t x = 0; x < visibleWidth; x += 16) {
        const bool lastColumn = x + 16 >= visibleWidth;
        // Runs to the full height, not the visible one: the hidden rows of a column precede the
        // next column in the stream.
        for (std::int32_t y = 0; y < height; y += 16) {
            if (y >= visibleHeight && lastColumn) break;
            readMacroblock(bits);
            const std::uint64_t index = read++;
            if (nextStop < stopCount) noteStops(read, bits.consumed());
            if (y < visibleHeight && stored(index)) {
                placeMacroblock(target, x, y);
            } else {
                // No transform has cleared the blocks here, so they are zeroed by hand.
                for (auto& block : dequantised) block.fill(0);  // read, not stored
            }
        }
    }
    return {dctStreamRanOut(data, bits.consumed()), bits.consumed()};
}

CanvasArea JpegLoad::placedArea(std::int32_t width, std::int32_t height, std::int32_t x,
                                std::int32_t y, std::size_t canvasSize, std::size_t sourceSize) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || g_imageWidth <= 0 || g_imageHeight <= 0) {
        return {};
    }
    const auto imageWidth = static_cast<std::uint32_t>(g_imageWidth);
    const auto imageHeight = static_cast<std::uint32_t>(g_imageHeight);
    // In 64 bits the product of two sides below 2^31 and 3 cannot overflow.
    const std::uint64_t tileWidth = static_cast<std::uint32_t>(width);
    const std::uint64_t tileHeight = static_cast<std::uint32_t>(height);
    const std::uint64_t left = static_cast<std::uint32_t>(x);
    const std::uint64_t top = static_cast<std::uint32_t>(y);
    if (canvasImageBytes(CanvasLayout::Rgb24, imageWidth, imageHeight) > canvasSize ||
        3 * tileWidth * tileHeight > sourceSize || left >= imageWidth || top >= imageHeight) {
        return {};
    }
    // `left` and the width are in bytes, `top` and the rows in rows. A tile 32 wide at x = 90 of
    // an image 100 wide gives 270 and 3 * 10 = 30. The subtractions cannot wrap, since left and
    // top were found inside the image.
    return {top, std::min<std::uint64_t>(tileHeight, imageHeight - top), 3 * left,
            3 * std::min<std::uint64_t>(tileWidth, imageWidth - left)};
}

void JpegLoad::putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                       std::int32_t x, std::int32_t y) const {
    putTilePart(width, height, source, canvas, x, y,
                placedArea(width, height, x, y, canvas.size(), source.size()));
}

void JpegLoad::putTilePart(std::int32_t width, std::int32_t height,
                           std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                           std::int32_t x, std::int32_t y, const CanvasArea& part) {
    // Worked out again here, so that a `part` made for other sizes is refused before any copy.
    const CanvasArea area = placedArea(width, height, x, y, canvas.size(), source.size());
    if (area.empty() || !area.holds(part)) return;
    const std::uint64_t stride =
        canvasRowBytes(CanvasLayout::Rgb24, static_cast<std::uint32_t>(g_imageWidth));
    const std::uint64_t sourceRow = 3 * std::uint64_t{static_cast<std::uint32_t>(width)};
    // Clipping cuts only the right and bottom, so the area's corner is the tile's first pixel. For
    // a tile at (10, 5), a part at row 7, byte 36 starts at source row 2, byte 6.
    const std::uint8_t* from =
        source.data() + (part.top - area.top) * sourceRow + (part.left - area.left);
    for (std::uint64_t i = 0; i < part.rows; ++i) {
        std::memcpy(canvas.data() + (part.top + i) * stride + part.left, from + i * sourceRow,
                    part.bytes);
    }
}

}  // namespace grp
