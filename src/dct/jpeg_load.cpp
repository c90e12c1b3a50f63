#include "dct/jpeg_load.h"

namespace grp {

JpegLoad::JpegLoad(std::int32_t width, std::int32_t height)
    : width(width),
      height(height),
      pixels(static_cast<std::size_t>(width < 0 ? 0 : width) *
             static_cast<std::size_t>(height < 0 ? 0 : height) * 3) {}

std::size_t JpegLoad::startTile(ByteView data) {
    quantScale = data.u8(4).value_or(0);
    version = data.u8(6).value_or(0);
    dcPredictor = {0, 0, 0};
    bitCount = 0;
    std::size_t readPos = 8;
    // Only loads the unit at bytes 8..11: the 32 bits returned are those of
    // the empty buffer.
    (void)getBits(32, data, readPos);
    return readPos;
}

DctResult JpegLoad::decode(ByteView data, std::span<std::uint8_t> target) {
    std::size_t readPos = startTile(data);
    for (std::int32_t x = 0; x < width; x += 16) {
        for (std::int32_t y = 0; y < height; y += 16) {
            decodeBlock(data, readPos, coefficients[0], DctComponent::Chroma0);
            decodeBlock(data, readPos, coefficients[1], DctComponent::Chroma1);
            for (std::size_t b = 2; b < 6; ++b) {
                decodeBlock(data, readPos, coefficients[b], DctComponent::Luminance);
            }
            for (std::size_t b = 0; b < 4; ++b) {
                idct(coefficients[b + 2], samples[b]);
            }
            idct(coefficients[0], samples[4]);
            idct(coefficients[1], samples[5]);
            storeMacroblock(target, x, y);
        }
    }
    return {ranPastEnd(data, readPos)};
}

}  // namespace grp
