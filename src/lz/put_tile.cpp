// Placement of stored and LZ tiles into the canvas.
//
// Tile pixels are `height` rows from top to bottom without padding:
//   format 0  width / 2 bytes a row (rounded down), two 4-bit indices a byte,
//             the left pixel in the low nibble; the bytes travel unchanged;
//   format 1  width bytes a row, one 8-bit index a byte;
//   format 2  width * 2 bytes a row, one Color15 a pixel, widened to three
//             bytes (blue, green, red) in the canvas.
// The canvas layouts are in common/canvas_layout.h. A tile that reaches past
// the image's right or bottom edge is clipped to the image; a 4-bit tile at an
// odd x lands as at x - 1, since no byte is split.
#include <algorithm>
#include <cstring>

#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/cpu_features.h"
#include "common/globals.h"
#include "lz/decode_lz.h"

#if GRP_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace grp {

void expandColor15Row(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
    // Four pixels at a time: 8 source bytes become 12 canvas bytes, put
    // together in two numbers and stored low byte first (the compilers make
    // each a single load or store).
    const auto word = [&](std::size_t j) -> std::uint32_t {
        return source[2 * j] | std::uint32_t{source[2 * j + 1]} << 8;
    };
    const auto widen = [](std::uint32_t w) -> std::uint64_t {
        return (w & 0x7C00u) >> 7 | (w & 0x03E0u) << 6 | (w & 0x001Fu) << 19;
    };
    const auto store = [](std::uint8_t* at, std::uint64_t value, int bytes) {
        for (int b = 0; b < bytes; ++b) at[b] = static_cast<std::uint8_t>(value >> (8 * b));
    };
    std::size_t j = 0;
#if GRP_SIMD_SSE2
    // Eight pixels at a time in 16-bit lanes: blue (w >> 7) & 0xF8, green
    // (w >> 2) & 0xF8, red (w << 3) & 0xF8, the same bits as widen() takes.
    // Each 16-byte store of 12 pixel bytes also writes 4 zero bytes past
    // them, which the next store or the loops below overwrite; the loop stops
    // while at least 2 pixels are left, so no store reaches past the row.
    const __m128i top5 = _mm_set1_epi16(0xF8);
    const __m128i lowDwords = _mm_set_epi32(0, -1, 0, -1);
    const __m128i lowQword = _mm_set_epi32(0, 0, -1, -1);
    // Four pixels, one a 32-bit lane (blue, green, red, 0), closed up into
    // 12 bytes followed by 4 zero bytes.
    const auto closeUp = [&](__m128i pixels) {
        const __m128i pairs = _mm_or_si128(_mm_and_si128(pixels, lowDwords),
                                           _mm_srli_epi64(_mm_andnot_si128(lowDwords, pixels), 8));
        return _mm_or_si128(_mm_and_si128(pairs, lowQword),
                            _mm_srli_si128(_mm_andnot_si128(lowQword, pairs), 2));
    };
    for (; j + 10 <= count; j += 8) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 2 * j));
        const __m128i blue = _mm_and_si128(_mm_srli_epi16(w, 7), top5);
        const __m128i green = _mm_and_si128(_mm_srli_epi16(w, 2), top5);
        const __m128i red = _mm_and_si128(_mm_slli_epi16(w, 3), top5);
        const __m128i blueGreen = _mm_or_si128(blue, _mm_slli_epi16(green, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * j),
                         closeUp(_mm_unpacklo_epi16(blueGreen, red)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + 3 * j + 12),
                         closeUp(_mm_unpackhi_epi16(blueGreen, red)));
    }
#endif
    for (; j + 4 <= count; j += 4) {
        const std::uint64_t p0 = widen(word(j)), p1 = widen(word(j + 1)), p2 = widen(word(j + 2)),
                            p3 = widen(word(j + 3));
        store(target + 3 * j, p0 | p1 << 24 | p2 << 48, 8);
        store(target + 3 * j + 8, p2 >> 16 | p3 << 8, 4);
    }
    for (; j < count; ++j) {
        const Bgr pixel = expandColor15(source[2 * j], source[2 * j + 1]);
        target[3 * j] = pixel.blue;
        target[3 * j + 1] = pixel.green;
        target[3 * j + 2] = pixel.red;
    }
}

CanvasArea DecodeLZ::placedArea(std::int32_t width, std::int32_t height, std::int32_t x,
                                std::int32_t y, std::uint8_t format, std::size_t canvasSize,
                                std::size_t sourceSize) {
    const auto layout = layoutOfPixelFormat(format);
    if (!layout || width <= 0 || height <= 0 || x < 0 || y < 0 || g_imageWidth < 0 ||
        g_imageHeight < 0) {
        return {};
    }
    const auto imageWidth = static_cast<std::uint32_t>(g_imageWidth);
    const auto imageHeight = static_cast<std::uint32_t>(g_imageHeight);
    const auto tileWidth = static_cast<std::uint32_t>(width);
    const auto tileHeight = static_cast<std::uint32_t>(height);
    if (canvasImageBytes(*layout, imageWidth, imageHeight) > canvasSize ||
        sourceBytes(format, tileWidth, tileHeight) > sourceSize) {
        return {};
    }

    CanvasArea area;
    area.top = static_cast<std::uint32_t>(y);
    area.rows =
        area.top < imageHeight ? std::min<std::uint64_t>(tileHeight, imageHeight - area.top) : 0;
    if (*layout == CanvasLayout::Rgb24) {
        const std::uint64_t left = static_cast<std::uint32_t>(x);
        const std::uint64_t columns =
            left < imageWidth ? std::min<std::uint64_t>(tileWidth, imageWidth - left) : 0;
        area.left = 3 * left;
        area.bytes = 3 * columns;
    } else {
        // 4-bit and 8-bit tiles are whole bytes: a 4-bit tile at an odd x
        // lands at x - 1.
        const bool nibbles = *layout == CanvasLayout::Nibbles4;
        const std::uint64_t stride = canvasRowBytes(*layout, imageWidth);
        const std::uint64_t tileRowBytes = nibbles ? tileWidth / 2 : tileWidth;
        area.left = nibbles ? static_cast<std::uint32_t>(x) / 2 : static_cast<std::uint32_t>(x);
        area.bytes = area.left < stride ? std::min(tileRowBytes, stride - area.left) : 0;
    }
    if (area.empty()) return {};
    return area;
}

void DecodeLZ::putTile(std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                       std::int32_t x, std::int32_t y, std::uint8_t format) const {
    putTilePart(width, height, source, canvas, x, y, format,
                placedArea(width, height, x, y, format, canvas.size(), source.size()));
}

void DecodeLZ::putTilePart(std::int32_t width, std::int32_t height,
                           std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                           std::int32_t x, std::int32_t y, std::uint8_t format,
                           const CanvasArea& part) {
    const CanvasArea area = placedArea(width, height, x, y, format, canvas.size(), source.size());
    if (area.empty() || !area.holds(part)) return;
    const auto layout = layoutOfPixelFormat(format);
    const std::uint64_t stride = canvasRowBytes(*layout, static_cast<std::uint32_t>(g_imageWidth));
    const auto tileWidth = static_cast<std::uint32_t>(width);
    const std::uint64_t firstRow = part.top - area.top;

    if (*layout == CanvasLayout::Rgb24) {
        // Three canvas bytes a pixel: the edges of every part lie between
        // pixels, since all of them are edges of 15-bit tiles' areas.
        const std::uint64_t firstPixel = (part.left - area.left) / 3;
        for (std::uint64_t i = 0; i < part.rows; ++i) {
            expandColor15Row(source.data() + 2 * ((firstRow + i) * tileWidth + firstPixel),
                             canvas.data() + (part.top + i) * stride + part.left,
                             static_cast<std::size_t>(part.bytes / 3));
        }
        return;
    }

    // 4-bit and 8-bit tiles are whole bytes: one block copy a row.
    const std::uint64_t tileRowBytes =
        *layout == CanvasLayout::Nibbles4 ? tileWidth / 2 : tileWidth;
    const std::uint64_t firstByte = part.left - area.left;
    for (std::uint64_t i = 0; i < part.rows; ++i) {
        std::memcpy(canvas.data() + (part.top + i) * stride + part.left,
                    source.data() + (firstRow + i) * tileRowBytes + firstByte, part.bytes);
    }
}

}  // namespace grp
