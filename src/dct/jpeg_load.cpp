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

std::size_t tileBytes(std::int32_t width, std::int32_t height) {
    return static_cast<std::size_t>(width < 0 ? 0 : width) *
           static_cast<std::size_t>(height < 0 ? 0 : height) * 3;
}

}  // namespace

JpegLoad::JpegLoad(std::int32_t width, std::int32_t height)
    : width(width), height(height), ownPixels(tileBytes(width, height)), pixels(ownPixels) {}

JpegLoad::JpegLoad(std::int32_t width, std::int32_t height, std::span<std::uint8_t> buffer)
    : width(width),
      height(height),
      pixels(buffer.first(std::min(buffer.size(), tileBytes(width, height)))) {}

void JpegLoad::readMacroblock(DctBitWindow& bits) {
    decodeMacroblockFast(bits, tile, dequantised, lastCoded);
}

void JpegLoad::placeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y) {
    transformMacroblock(dequantised, lastCoded, samples);
    storeMacroblockFast(samples, target, width, height, x, y);
}

DctResult JpegLoad::decode(ByteView data, std::span<std::uint8_t> target) {
    return decodeRegion(data, target, width, height);
}

DctResult JpegLoad::decodeVisible(ByteView data, std::int32_t visibleWidth,
                                  std::int32_t visibleHeight) {
    return decodeRegion(data, pixels, std::min(visibleWidth, width),
                        std::min(visibleHeight, height));
}

DctResult JpegLoad::decodeRegion(ByteView data, std::span<std::uint8_t> target,
                                 std::int32_t visibleWidth, std::int32_t visibleHeight) {
    tile = startDctTile(data);
    if (visibleHeight <= 0) return {dctStreamRanOut(data, 0)};
    DctBitWindow bits(data);
    // Column by column: a column right of the region, and the rows below it
    // in the region's last column, come after every visible macroblock.
    for (std::int32_t x = 0; x < visibleWidth; x += 16) {
        const bool lastColumn = x + 16 >= visibleWidth;
        for (std::int32_t y = 0; y < height; y += 16) {
            if (y >= visibleHeight && lastColumn) break;
            readMacroblock(bits);
            if (y < visibleHeight) {
                placeMacroblock(target, x, y);
            } else {
                for (auto& block : dequantised) block.fill(0);  // read, not shown
            }
        }
    }
    return {dctStreamRanOut(data, bits.consumed())};
}

CanvasArea JpegLoad::placedArea(std::int32_t width, std::int32_t height, std::int32_t x,
                                std::int32_t y, std::size_t canvasSize, std::size_t sourceSize) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || g_imageWidth <= 0 || g_imageHeight <= 0) {
        return {};
    }
    const auto imageWidth = static_cast<std::uint32_t>(g_imageWidth);
    const auto imageHeight = static_cast<std::uint32_t>(g_imageHeight);
    const std::uint64_t tileWidth = static_cast<std::uint32_t>(width);
    const std::uint64_t tileHeight = static_cast<std::uint32_t>(height);
    const std::uint64_t left = static_cast<std::uint32_t>(x);
    const std::uint64_t top = static_cast<std::uint32_t>(y);
    if (canvasImageBytes(CanvasLayout::Rgb24, imageWidth, imageHeight) > canvasSize ||
        3 * tileWidth * tileHeight > sourceSize || left >= imageWidth || top >= imageHeight) {
        return {};
    }
    return {top, std::min<std::uint64_t>(tileHeight, imageHeight - top), 3 * left,
            3 * std::min<std::uint64_t>(tileWidth, imageWidth - left)};
}

void JpegLoad::putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                       std::int32_t x, std::int32_t y) const {
    const CanvasArea area = placedArea(width, height, x, y, canvas.size(), source.size());
    if (area.empty()) return;
    const std::uint64_t stride =
        canvasRowBytes(CanvasLayout::Rgb24, static_cast<std::uint32_t>(g_imageWidth));
    const std::uint64_t sourceRow = 3 * std::uint64_t{static_cast<std::uint32_t>(width)};
    for (std::uint64_t i = 0; i < area.rows; ++i) {
        std::memcpy(canvas.data() + (area.top + i) * stride + area.left,
                    source.data() + i * sourceRow, area.bytes);
    }
}

}  // namespace grp
