// How an image stands in the canvas: rows from top to bottom from the first
// byte, each row followed at once by the next.
//   4-bit:  two palette indices a byte, the left pixel in the low nibble;
//           rows of (W + 1) / 2 bytes, so that an odd width keeps whole bytes
//           per row (for an even width this is exactly W / 2).
//   8-bit:  one index a byte, rows of W bytes.
//   24-bit: three bytes a pixel (blue, green, red), rows of 3 * W bytes;
//           direct-colour and DCT images both use it.
// Placement, the nibble exchange and the BMP writer all take their row
// lengths from here.
#pragma once

#include <cstdint>
#include <optional>

#include "common/limits.h"

namespace grp {

enum class CanvasLayout : std::uint8_t { Nibbles4, Bytes8, Rgb24 };

// The layout of a stored or LZ record's pixelFormat; nothing for formats
// from 3 on, which place nothing and write no file.
[[nodiscard]] constexpr std::optional<CanvasLayout> layoutOfPixelFormat(std::uint8_t format) {
    switch (format) {
        case 0: return CanvasLayout::Nibbles4;
        case 1: return CanvasLayout::Bytes8;
        case 2: return CanvasLayout::Rgb24;
        default: return std::nullopt;
    }
}

[[nodiscard]] constexpr std::uint64_t canvasRowBytes(CanvasLayout layout, std::uint32_t width) {
    switch (layout) {
        case CanvasLayout::Nibbles4: return (std::uint64_t{width} + 1) / 2;
        case CanvasLayout::Bytes8: return width;
        case CanvasLayout::Rgb24: return 3 * std::uint64_t{width};
    }
    return 0;
}

[[nodiscard]] constexpr std::uint64_t canvasImageBytes(CanvasLayout layout, std::uint32_t width,
                                                       std::uint32_t height) {
    return canvasRowBytes(layout, width) * height;
}

[[nodiscard]] constexpr bool fitsCanvas(CanvasLayout layout, std::uint32_t width,
                                        std::uint32_t height) {
    return canvasImageBytes(layout, width, height) <= kCanvasSize;
}

}  // namespace grp
