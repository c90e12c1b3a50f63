#include "dct/macroblock.h"

#include <algorithm>
#include <cstring>

#include "common/canvas_layout.h"
#include "common/globals.h"

namespace grp {

void storeMacroblock(const MacroblockSamples& samples, std::span<std::uint8_t> target,
                     std::int32_t width, std::int32_t height, std::int32_t x, std::int32_t y) {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x >= width || y >= height) return;
    const std::uint64_t rowBytes = 3 * std::uint64_t{static_cast<std::uint32_t>(width)};
    const std::uint64_t rowLimit =
        std::min<std::uint64_t>(static_cast<std::uint32_t>(height), target.size() / rowBytes);
    const DctBlock& chroma0 = samples[4];
    const DctBlock& chroma1 = samples[5];

    for (std::int32_t j = 0; j < 2; ++j) {
        for (std::int32_t k = 0; k < 2; ++k) {
            const DctBlock& luma = samples[static_cast<std::size_t>(2 * j + k)];
            const std::int32_t left = x + 8 * k;
            if (left >= width) continue;
            const std::int32_t columns = std::min(8, width - left);
            for (std::int32_t l = 0; l < 8; ++l) {
                const std::uint64_t row = static_cast<std::uint32_t>(y + 8 * j + l);
                if (row >= rowLimit) break;
                std::uint8_t* out = target.data() + row * rowBytes +
                                    3 * std::uint64_t{static_cast<std::uint32_t>(left)};
                // Chroma row (8j + l) / 2, columns from 4k on.
                const std::size_t chromaRow = static_cast<std::size_t>(8 * (4 * j + l / 2) + 4 * k);
                for (std::int32_t m = 0; m < columns; ++m) {
                    const std::size_t c = chromaRow + static_cast<std::size_t>(m / 2);
                    const Pixel24 pixel = convertPixel(luma[static_cast<std::size_t>(8 * l + m)],
                                                       chroma0[c], chroma1[c]);
                    std::memcpy(out + 3 * m, pixel.data(), 3);
                }
            }
        }
    }
}

void JpegLoad::storeMacroblock(std::span<std::uint8_t> target, std::int32_t x,
                               std::int32_t y) const {
    grp::storeMacroblock(samples, target, width, height, x, y);
}

void JpegLoad::putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                       std::int32_t x, std::int32_t y) const {
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || g_imageWidth <= 0 || g_imageHeight <= 0) {
        return;
    }
    const auto imageWidth = static_cast<std::uint32_t>(g_imageWidth);
    const auto imageHeight = static_cast<std::uint32_t>(g_imageHeight);
    const std::uint64_t tileWidth = static_cast<std::uint32_t>(width);
    const std::uint64_t tileHeight = static_cast<std::uint32_t>(height);
    const std::uint64_t left = static_cast<std::uint32_t>(x);
    const std::uint64_t top = static_cast<std::uint32_t>(y);
    if (canvasImageBytes(CanvasLayout::Rgb24, imageWidth, imageHeight) > canvas.size() ||
        3 * tileWidth * tileHeight > source.size() || left >= imageWidth || top >= imageHeight) {
        return;
    }
    const std::uint64_t columns = std::min<std::uint64_t>(tileWidth, imageWidth - left);
    const std::uint64_t rows = std::min<std::uint64_t>(tileHeight, imageHeight - top);
    const std::uint64_t stride = canvasRowBytes(CanvasLayout::Rgb24, imageWidth);
    for (std::uint64_t i = 0; i < rows; ++i) {
        std::memcpy(canvas.data() + (top + i) * stride + 3 * left,
                    source.data() + 3 * i * tileWidth, 3 * columns);
    }
}

}  // namespace grp
