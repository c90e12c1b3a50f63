#include "dct/jpeg_load.h"

#include <algorithm>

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

std::size_t JpegLoad::startTile(ByteView data) {
    quantScale = data.u8(4).value_or(0);
    version = data.u8(6).value_or(0);
    scaledMatrix = scaleMatrix(quantScale);
    dcPredictor = {0, 0, 0};
    bitCount = 0;
    std::size_t readPos = 8;
    // Only loads the unit at bytes 8..11: the 32 bits returned are those of
    // the empty buffer.
    (void)getBits(32, data, readPos);
    return readPos;
}

void JpegLoad::readMacroblock(DctBitWindow& bits) {
    lastCoded[0] = decodeBlockFast(bits, dequantised[0], DctComponent::Chroma0);
    lastCoded[1] = decodeBlockFast(bits, dequantised[1], DctComponent::Chroma1);
    for (std::size_t b = 2; b < 6; ++b) {
        lastCoded[b] = decodeBlockFast(bits, dequantised[b], DctComponent::Luminance);
    }
}

void JpegLoad::placeMacroblock(std::span<std::uint8_t> target, std::int32_t x, std::int32_t y) {
    for (std::size_t b = 0; b < 4; ++b) {
        inverseDctDequantised(dequantised[b + 2], lastCoded[b + 2], samples[b]);
    }
    inverseDctDequantised(dequantised[0], lastCoded[0], samples[4]);
    inverseDctDequantised(dequantised[1], lastCoded[1], samples[5]);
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
    std::size_t readPos = startTile(data);
    if (visibleHeight <= 0) return {ranPastEnd(data, readPos)};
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
    resumeUnitReader(data, bits.consumed(), readPos);
    return {ranPastEnd(data, readPos)};
}

}  // namespace grp
