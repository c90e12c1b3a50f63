/*
 * Turns an RGB photo into DCT tile data by running the decoder's steps backwards. The whole photo
 * is first converted to three planes centred on zero, then cut into 16x16 macroblocks. Each
 * macroblock gives two chroma blocks at half resolution and four luma blocks, which are
 * transformed, quantised into scan order and handed to a single stream writer. The writer sees
 * every macroblock before it is asked for the tile.
 */
#include "dct_encode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "dct/idct.h"
#include "dct_stream_writer.h"

namespace grpbench {
namespace {

using Block = std::array<double, 64>;  // natural order, 8 * row + column

// The orthonormal 8x8 forward DCT; index 8 * u + v, u the vertical frequency.
Block forwardDct(const Block& samples) {
    Block out{};
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            double sum = 0;
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    sum += samples[8 * y + x] * std::cos((2 * y + 1) * u * std::numbers::pi / 16) *
                           std::cos((2 * x + 1) * v * std::numbers::pi / 16);
                }
            }
            // These factors make the transform orthonormal, so the DC is eight times the block's
            // mean: 64 samples of 10 sum to 640, and 640 * 0.5 / 4 = 80.
            const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            const double cv = v == 0 ? std::numbers::sqrt2 / 2 : 1.0;
            out[8 * u + v] = sum * cu * cv / 4;
        }
    }
    return out;
}

// The decoder rebuilds an AC coefficient as level * matrix * quantScale / 8
// and the DC as twice the DC field, which grows in steps of 4.
grp::DctBlock quantise(const Block& samples, int quantScale) {
    const Block coefficients = forwardDct(samples);
    grp::DctBlock scan{};
    // Dividing by 8 gives the mean, rounded to a whole number: a DC of 80 becomes the field 40,
    // which the decoder doubles back to 80.
    scan[0] = static_cast<std::int16_t>(4 * std::lround(coefficients[0] / 8));
    for (std::size_t i = 1; i < 64; ++i) {
        // i counts along the scan, while p is the natural-order position that indexes both the
        // coefficients and the matrix.
        const std::size_t p = grp::kZigzag[i];
        // A scale of 0 would divide by zero, so every AC level is then 0 and only the block's mean
        // survives.
        const double level =
            quantScale == 0 ? 0 : coefficients[p] * 8 / (grp::kQuantMatrix[p] * double(quantScale));
        // With a coefficient of 100, matrix entry 16 and scale 4, the level 12.5 rounds to 13 and
        // is rebuilt as 104. The clamp comes before the narrowing cast and limits levels to ten
        // signed bits.
        scan[i] = static_cast<std::int16_t>(std::clamp<long>(std::lround(level), -512, 511));
    }
    return scan;
}

struct Planes {
    std::vector<double> y, c0, c1;  // c0 and c1 at full resolution
};

// The decoder's colour rule, centred on 0:
//   byte 0 (blue)  = Y + 1.402 C1
//   byte 1 (green) = Y - 0.357 C0 - 0.714 C1
//   byte 2 (red)   = Y + 1.772 C0 - 0.0012 C1
// solved for Y, C0 and C1.
Planes toPlanes(const Photo& photo) {
    const double m[3][3] = {{1, 0, 1.402}, {1, -0.357, -0.714}, {1, 1.772, -0.0012}};
    const auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    Planes planes;
    const std::size_t n = std::size_t(photo.width) * photo.height;
    planes.y.resize(n);
    planes.c0.resize(n);
    planes.c1.resize(n);
    for (std::size_t p = 0; p < n; ++p) {
        // The right-hand sides follow the matrix rows, blue first, so the photo's RGB order is
        // reversed. A grey pixel solves to zero chroma.
        const double rhs[3] = {photo.rgb[3 * p + 2] - 128.0, photo.rgb[3 * p + 1] - 128.0,
                               photo.rgb[3 * p] - 128.0};
        double solved[3];
        for (int k = 0; k < 3; ++k) {  // Cramer's rule
            double a[3][3];
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c) a[r][c] = c == k ? rhs[r] : m[r][c];
            }
            solved[k] = det3(a) / det;
        }
        planes.y[p] = solved[0];
        planes.c0[p] = solved[1];
        planes.c1[p] = solved[2];
    }
    return planes;
}

}  // namespace

Bytes encodeDctTile(const Photo& photo, std::uint8_t quantScale) {
    // Whole macroblocks keep all the sample reads below inside the planes.
    if (photo.width % 16 != 0 || photo.height % 16 != 0) {
        throw std::invalid_argument("the photo's size is not a multiple of 16");
    }
    const Planes planes = toPlanes(photo);
    const int w = photo.width;
    grptest::DctStreamWriter writer(3);
    // Macroblocks go down each column before moving right.
    for (int mx = 0; mx < photo.width; mx += 16) {
        for (int my = 0; my < photo.height; my += 16) {
            std::array<grp::DctBlock, 6> blocks;
            for (int chroma = 0; chroma < 2; ++chroma) {
                const std::vector<double>& plane = chroma == 0 ? planes.c0 : planes.c1;
                Block samples;
                for (int r = 0; r < 8; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        const std::size_t p = std::size_t(my + 2 * r) * w + mx + 2 * c;
                        samples[8 * r + c] =
                            (plane[p] + plane[p + 1] + plane[p + w] + plane[p + w + 1]) / 4;
                    }
                }
                blocks[chroma] = quantise(samples, quantScale);
            }
            for (int b = 0; b < 4; ++b) {
                Block samples;
                // Luma blocks run left to right, then down: b = 2 starts at mx, my + 8.
                const int left = mx + 8 * (b % 2), top = my + 8 * (b / 2);
                for (int r = 0; r < 8; ++r) {
                    for (int c = 0; c < 8; ++c) {
                        samples[8 * r + c] = planes.y[std::size_t(top + r) * w + left + c];
                    }
                }
                blocks[2 + b] = quantise(samples, quantScale);
            }
            writer.macroblock(blocks);
        }
    }
    // The scale must be the one given to quantise, since the decoder multiplies the levels by it.
    return writer.tile(quantScale);
}

}  // namespace grpbench
