// The inverse transform of DCT tiles; its arithmetic is described in idct.h.
#include "dct/idct.h"

#include <algorithm>

#include "common/cpu_features.h"
#include "dct/dct_avx2.h"

namespace grp {
namespace {

// Arithmetic is done on the unsigned images of the 32-bit values: sums and
// products then wrap modulo 2^32 without undefined behaviour, and the bits
// are those of the signed arithmetic. Each shift reads them back as signed.
using Wrap = std::uint32_t;

constexpr Wrap wrap(std::int32_t v) { return static_cast<Wrap>(v); }
constexpr std::int32_t shiftDown(Wrap v, int shift) {
    return static_cast<std::int32_t>(v) >> shift;
}

// One 8-point transform of x[0 * step], x[1 * step], ... into
// y[0 * step], ..., each output shifted right by `shift`.
template <int Shift>
void transform8(const std::int32_t* x, std::int32_t* y, int step) {
    const Wrap x0 = wrap(x[0]);
    const Wrap x1 = wrap(x[step]);
    const Wrap x2 = wrap(x[2 * step]);
    const Wrap x3 = wrap(x[3 * step]);
    const Wrap x4 = wrap(x[4 * step]);
    const Wrap x5 = wrap(x[5 * step]);
    const Wrap x6 = wrap(x[6 * step]);
    const Wrap x7 = wrap(x[7 * step]);
    constexpr Wrap c1 = kCos1, c2 = kCos2, c3 = kCos3, c5 = kCos5, c6 = kCos6, c7 = kCos7;

    const Wrap p = (x0 + x4) << 12;
    const Wrap q = (x0 - x4) << 12;
    const Wrap r = c2 * x2 + c6 * x6;
    const Wrap s = c6 * x2 - c2 * x6;
    const Wrap a0 = p + r;
    const Wrap a3 = p - r;
    const Wrap a1 = q + s;
    const Wrap a2 = q - s;

    const Wrap b0 = c1 * x1 + c3 * x3 + c5 * x5 + c7 * x7;
    const Wrap b1 = c3 * x1 - c7 * x3 - c1 * x5 - c5 * x7;
    const Wrap b2 = c5 * x1 - c1 * x3 + c7 * x5 + c3 * x7;
    const Wrap b3 = c7 * x1 - c5 * x3 + c3 * x5 - c1 * x7;

    y[0] = shiftDown(a0 + b0, Shift);
    y[7 * step] = shiftDown(a0 - b0, Shift);
    y[step] = shiftDown(a1 + b1, Shift);
    y[6 * step] = shiftDown(a1 - b1, Shift);
    y[2 * step] = shiftDown(a2 + b2, Shift);
    y[5 * step] = shiftDown(a2 - b2, Shift);
    y[3 * step] = shiftDown(a3 + b3, Shift);
    y[4 * step] = shiftDown(a3 - b3, Shift);
}

}  // namespace

namespace {

// For each scan index n, the columns of the natural positions of scan
// indices 0..n, one bit each: the columns that a block whose last coded
// coefficient is n can have non-zero.
constexpr std::array<std::uint8_t, 64> kColumnsUpTo = [] {
    std::array<std::uint8_t, 64> columns{};
    unsigned seen = 0;
    for (std::size_t n = 0; n < 64; ++n) {
        seen |= 1u << (kZigzag[n] & 7);
        columns[n] = static_cast<std::uint8_t>(seen);
    }
    return columns;
}();

// The same for the rows of the natural positions.
constexpr std::array<std::uint8_t, 64> kRowsUpTo = [] {
    std::array<std::uint8_t, 64> rows{};
    unsigned seen = 0;
    for (std::size_t n = 0; n < 64; ++n) {
        seen |= 1u << (kZigzag[n] >> 3);
        rows[n] = static_cast<std::uint8_t>(seen);
    }
    return rows;
}();

}  // namespace

ScaledMatrix scaleMatrix(std::int32_t quantScale) {
    ScaledMatrix scaled;
    scaled[0] = wrap(kQuantMatrix[0]);  // the DC is not scaled
    for (std::size_t p = 1; p < 64; ++p) scaled[p] = wrap(kQuantMatrix[p]) * wrap(quantScale);
    return scaled;
}

namespace {

// transformDequantised with the kernel chosen by the caller: avx2 only where
// useAvx2() is true.
[[gnu::always_inline]] inline void transformWith(bool avx2, std::span<std::int32_t, 64> f,
                                                 std::int32_t last,
                                                 std::span<std::int16_t, 64> out) {
#if !GRP_SIMD_AVX2
    (void)avx2;
#endif
    // The DC alone: every pass sees x0 and seven zeros, so every output of
    // the column pass is (F[0] << 12) >> 9 and every sample that, << 12 and
    // >> 16: the products, sums and shifts of the whole transform.
    if (last <= 0) {
        const std::int32_t t0 = shiftDown(wrap(f[0]) << 12, 9);
        const auto sample = static_cast<std::int16_t>(shiftDown(wrap(t0) << 12, 16));
        std::fill(out.begin(), out.end(), sample);
        f[0] = 0;
        return;
    }

    // A column of zeros gives zeros: its products and sums are 0 and 0 >> 9
    // is 0. Only the columns that can hold a coefficient are transformed.
    const unsigned columns = kColumnsUpTo[static_cast<std::size_t>(last)];
#if GRP_SIMD_AVX2
    if (columns != 1 && avx2) {
        const unsigned rows = kRowsUpTo[static_cast<std::size_t>(last)];
        // Leaves f all 0; with rows 4 to 7 empty only rows 0 to 3 are read and
        // cleared.
        transformAvx2(f.data(), (rows & 0xF0u) == 0, (columns & 0xF0u) == 0, out.data());
        return;
    }
#endif
    std::array<std::int32_t, 64> t{};  // after the column pass
    for (std::size_t c = 0; c < 8; ++c) {
        if ((columns >> c & 1u) != 0) transform8<9>(&f[c], &t[c], 8);
    }
    std::fill(f.begin(), f.end(), 0);
    if (columns == 1) {
        // Every row holds only its first value: the DC case of the row pass.
        for (std::size_t r = 0; r < 8; ++r) {
            const auto sample = static_cast<std::int16_t>(shiftDown(wrap(t[8 * r]) << 12, 16));
            std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(8 * r), 8, sample);
        }
        return;
    }
    std::array<std::int32_t, 8> row;
    for (std::size_t r = 0; r < 8; ++r) {
        transform8<16>(&t[8 * r], row.data(), 1);
        for (std::size_t k = 0; k < 8; ++k) {
            out[8 * r + k] = static_cast<std::int16_t>(row[k]);  // low 16 bits
        }
    }
}

}  // namespace

void transformDequantised(std::span<std::int32_t, 64> f, std::int32_t last,
                          std::span<std::int16_t, 64> out) {
    transformWith(useAvx2(), f, last, out);
}

void transformMacroblock(std::span<std::array<std::int32_t, 64>, 6> dequantised,
                         std::span<const std::int32_t, 6> last, MacroblockSamples& samples) {
    const bool avx2 = useAvx2();
    for (std::size_t b = 0; b < 4; ++b) {
        transformWith(avx2, dequantised[b + 2], last[b + 2], samples[b]);
    }
    transformWith(avx2, dequantised[0], last[0], samples[4]);
    transformWith(avx2, dequantised[1], last[1], samples[5]);
}

}  // namespace grp
