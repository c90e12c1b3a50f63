#include "dct/dct_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "dct/dct_stream_writer.h"
#include "dct/idct.h"
#include "dct/macroblock.h"
#include "dct/vlc_tables.h"

namespace grp {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The decoder's colour factors as real numbers (v / 65536).
constexpr double kB1 = kC1ToByte0 / 65536.0;  // blue from C1
constexpr double kG0 = kC0ToByte1 / 65536.0;  // green from C0
constexpr double kG1 = kC1ToByte1 / 65536.0;  // green from C1
constexpr double kR0 = kC0ToByte2 / 65536.0;  // red from C0
constexpr double kR1 = kC1ToByte2 / 65536.0;  // red from C1

// Chroma of one pixel: blue, green and red each equal Y' plus their chroma
// terms, so the differences to blue leave two equations in C0 and C1.
struct Chroma {
    double c0, c1;
};
Chroma chromaOf(double blue, double green, double red) {
    const double gb = green - blue, rb = red - blue;
    const double det = kG0 * (kR1 - kB1) - kR0 * (kG1 - kB1);
    return {(gb * (kR1 - kB1) - rb * (kG1 - kB1)) / det, (kG0 * rb - kR0 * gb) / det};
}

// The inverse transform's right shifts round down: a block with AC
// coefficients comes back about half a sample low on average (a block of DC
// alone comes back exact).
constexpr double kRoundingLoss = 0.5;

// cos((2n + 1) k pi / 16) scaled by c(k) / 2, with c(0) = 1 / sqrt(2): one
// dimension of the orthonormal DCT.
struct DctBasis {
    std::array<std::array<double, 8>, 8> f{};
    DctBasis() {
        for (int k = 0; k < 8; ++k) {
            const double c = k == 0 ? std::sqrt(0.5) : 1.0;
            for (int n = 0; n < 8; ++n) f[k][n] = c / 2 * std::cos((2 * n + 1) * k * kPi / 16);
        }
    }
};
const DctBasis& basis() {
    static const DctBasis b;
    return b;
}

// Orthonormal 2-D DCT; in[8 * row + column], out[8 * vertical + horizontal].
std::array<double, 64> forwardDct(const std::array<double, 64>& in) {
    const auto& f = basis().f;
    std::array<double, 64> rows{}, out{};
    for (int r = 0; r < 8; ++r) {
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int c = 0; c < 8; ++c) s += f[v][c] * in[8 * r + c];
            rows[8 * r + v] = s;
        }
    }
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int r = 0; r < 8; ++r) s += f[u][r] * rows[8 * r + v];
            out[8 * u + v] = s;
        }
    }
    return out;
}

constexpr std::int32_t kMaxEscapeLevel = 511;
// The fixed DC field of versions below 3: kFixedDcBits, two's complement.
constexpr std::int32_t kMaxFixedDc = (1 << (kFixedDcBits - 1)) - 1;
constexpr std::int32_t kMinFixedDc = -(1 << (kFixedDcBits - 1));
// The largest DC difference a size code tells: kMaxDcSize bits.
constexpr std::int32_t kMaxDcDifference = (1 << kMaxDcSize) - 1;

class TileEncoder {
  public:
    TileEncoder(std::span<const std::uint8_t> pixels, std::int32_t width, std::int32_t height,
                std::int32_t quantScale, std::uint8_t version)
        : in(pixels),
          width(width),
          height(height),
          scale(quantScale),
          stream(version),
          fixedDc(version < 3) {}

    std::vector<std::uint8_t> run() {
        for (std::int32_t x = 0; x < width; x += 16) {
            for (std::int32_t y = 0; y < height; y += 16) macroblock(x, y);
        }
        return stream.tile(static_cast<std::uint8_t>(scale));
    }

  private:
    // Channel `ch` (0 blue, 1 green, 2 red) of tile pixel (x, y), the last
    // column and row repeated beyond the tile.
    [[nodiscard]] double at(std::int32_t x, std::int32_t y, int ch) const {
        const std::int32_t cx = std::min(x, width - 1), cy = std::min(y, height - 1);
        return in[(static_cast<std::size_t>(cy) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(cx)) *
                      3 +
                  static_cast<std::size_t>(ch)];
    }

    void macroblock(std::int32_t x0, std::int32_t y0) {
        // Chroma at half resolution, averaged over 2x2 pixels.
        std::array<double, 64> c0{}, c1{};
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                double s0 = 0, s1 = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        const std::int32_t px = x0 + 2 * c + dx, py = y0 + 2 * r + dy;
                        const Chroma ch = chromaOf(at(px, py, 0), at(px, py, 1), at(px, py, 2));
                        s0 += ch.c0;
                        s1 += ch.c1;
                    }
                }
                c0[8 * r + c] = s0 / 4;
                c1[8 * r + c] = s1 / 4;
            }
        }
        std::array<std::array<std::int16_t, 64>, 2> chromaSamples{};
        block(c0, DctComponent::Chroma0, chromaSamples[0]);
        block(c1, DctComponent::Chroma1, chromaSamples[1]);

        // Luminance that makes up for the chroma as decoded: the mean over
        // the three channels of what is left once the chroma terms are
        // taken off.
        for (int b = 0; b < 4; ++b) {
            const int j = b / 2, k = b % 2;
            std::array<double, 64> lum{};
            for (int l = 0; l < 8; ++l) {
                for (int m = 0; m < 8; ++m) {
                    const std::int32_t px = x0 + 8 * k + m, py = y0 + 8 * j + l;
                    const std::size_t ci =
                        static_cast<std::size_t>(8 * (4 * j + l / 2) + 4 * k + m / 2);
                    const std::int32_t q0 = chromaSamples[0][ci], q1 = chromaSamples[1][ci];
                    const double rest =
                        (at(px, py, 0) - colourTerm(0, q0, kC1ToByte0, q1)) +
                        (at(px, py, 1) - colourTerm(kC0ToByte1, q0, kC1ToByte1, q1)) +
                        (at(px, py, 2) - colourTerm(kC0ToByte2, q0, kC1ToByte2, q1));
                    lum[static_cast<std::size_t>(8 * l + m)] = rest / 3 - 128;
                }
            }
            std::array<std::int16_t, 64> unused{};
            block(lum, DctComponent::Luminance, unused);
        }
    }

    // Codes one block of `component` and gives back its samples as the
    // decoder reconstructs them.
    void block(const std::array<double, 64>& samples, DctComponent component,
               std::array<std::int16_t, 64>& decoded) {
        const std::array<double, 64> g = forwardDct(samples);
        DctBlock coefficients{};

        // AC: each comes back as level * matrix * quantScale / 8.
        bool anyAc = false;
        for (std::size_t i = 1; i < 64 && scale > 0; ++i) {
            const std::size_t p = kZigzag[i];
            const double step = kQuantMatrix[p] * scale / 8.0;
            const auto level = static_cast<std::int32_t>(std::lround(g[p] / step));
            coefficients[i] =
                static_cast<std::int16_t>(std::clamp(level, -kMaxEscapeLevel, kMaxEscapeLevel));
            anyAc = anyAc || coefficients[i] != 0;
        }

        // DC: comes back as 2 * block[0]. From version 3 on block[0] is the
        // predictor, which moves in steps of 4: one step of 8 in the
        // transform. A block with AC coefficients loses half a sample (4 in
        // the transform) to the inverse transform's rounding down, which the
        // DC makes up for. The difference to the predictor is held to what a
        // DC size code can tell; below version 3 block[0] is the fixed field.
        const double bias = anyAc ? kRoundingLoss : 0.0;
        if (fixedDc) {
            const auto dc = static_cast<std::int32_t>(std::lround(g[0] / 2 + 4 * bias));
            coefficients[0] = static_cast<std::int16_t>(std::clamp(dc, kMinFixedDc, kMaxFixedDc));
        } else {
            const std::int32_t predictor = stream.predictor(component) / 4;
            const auto dc = static_cast<std::int32_t>(std::lround(g[0] / 8 + bias));
            const std::int32_t diff =
                std::clamp(dc - predictor, -kMaxDcDifference, kMaxDcDifference);
            coefficients[0] = static_cast<std::int16_t>(4 * (predictor + diff));
        }

        stream.block(coefficients, component);
        inverseDct(coefficients, scale, decoded);
    }

    std::span<const std::uint8_t> in;
    std::int32_t width, height, scale;
    DctStreamWriter stream;
    bool fixedDc;  // below version 3: the DC as a fixed field, not a difference
};

}  // namespace

std::vector<std::uint8_t> encodeDctTile(std::span<const std::uint8_t> pixels, std::int32_t width,
                                        std::int32_t height, std::int32_t quantScale,
                                        std::uint8_t version) {
    if (width < 0 || height < 0 || quantScale < 0 || quantScale > 255 ||
        pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        throw std::invalid_argument("DCT tile: bad size, scale or pixels");
    }
    return TileEncoder(pixels, width, height, quantScale, version).run();
}

}  // namespace grp
