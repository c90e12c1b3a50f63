#include "dct/dct_avx2.h"

#include <array>
#include <utility>

#include "dct/idct.h"
#include "dct/macroblock.h"

#if GRP_SIMD_AVX2
#include <immintrin.h>
#endif

namespace grp {

#if GRP_SIMD_AVX2

namespace {

#define GRP_AVX2 __attribute__((target("avx2")))

// The low 32 bits of each lane's product with c.
GRP_AVX2 inline __m256i mul(__m256i v, std::int32_t c) {
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(c));
}

// Eight values of each of a and b clamped to 0..255, as 16 bytes in order.
GRP_AVX2 inline __m128i clampedBytes(__m256i a, __m256i b) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
    return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

// The last step of both transforms: output k is (a[k] + b[k]) >> Shift and
// output 7 - k is (a[k] - b[k]) >> Shift.
template <int Shift>
GRP_AVX2 inline void outputs(__m256i* y, const __m256i (&a)[4], const __m256i (&b)[4]) {
    for (std::size_t k = 0; k < 4; ++k) {
        y[k] = _mm256_srai_epi32(_mm256_add_epi32(a[k], b[k]), Shift);
        y[7 - k] = _mm256_srai_epi32(_mm256_sub_epi32(a[k], b[k]), Shift);
    }
}

// The 8-point transform of the scalar code on eight lanes at once: x[k] is
// the k-th input of every lane. Products with mullo (the low 32 bits), sums
// wrapping, outputs shifted right arithmetically by Shift. With LowHalf the
// inputs x[4] to x[7] are 0 in every lane and their products, all 0, are
// left out of the sums, which they would not change.
template <int Shift, bool LowHalf>
GRP_AVX2 inline void transform8x8(const __m256i* x, __m256i* y) {
    __m256i p, q, r, s, b0, b1, b2, b3;
    if constexpr (LowHalf) {
        p = q = _mm256_slli_epi32(x[0], 12);
        r = mul(x[2], kCos2);
        s = mul(x[2], kCos6);
        b0 = _mm256_add_epi32(mul(x[1], kCos1), mul(x[3], kCos3));
        b1 = _mm256_sub_epi32(mul(x[1], kCos3), mul(x[3], kCos7));
        b2 = _mm256_sub_epi32(mul(x[1], kCos5), mul(x[3], kCos1));
        b3 = _mm256_sub_epi32(mul(x[1], kCos7), mul(x[3], kCos5));
    } else {
        // The same sums with fewer products, factored as integer inverse
        // DCTs usually are: each factor below is a sum of the cosines, so
        // every sum equals the plain one as an integer identity, and so
        // modulo 2^32 too. The even inputs: r and s share (x2 + x6) c6.
        p = _mm256_slli_epi32(_mm256_add_epi32(x[0], x[4]), 12);
        q = _mm256_slli_epi32(_mm256_sub_epi32(x[0], x[4]), 12);
        const __m256i z = mul(_mm256_add_epi32(x[2], x[6]), kCos6);
        r = _mm256_add_epi32(z, mul(x[2], kCos2 - kCos6));
        s = _mm256_sub_epi32(z, mul(x[6], kCos2 + kCos6));
        // The odd inputs: nine products instead of sixteen. With z5 = (x1 +
        // x3 + x5 + x7) c3, each b is its own input's product, two of z1..z4
        // and z5 (the coefficients of each input add up to the plain ones).
        const __m256i z1 = _mm256_add_epi32(x[7], x[1]);
        const __m256i z2 = _mm256_add_epi32(x[5], x[3]);
        const __m256i z3 = _mm256_add_epi32(x[7], x[3]);
        const __m256i z4 = _mm256_add_epi32(x[5], x[1]);
        const __m256i z5 = mul(_mm256_add_epi32(z3, z4), kCos3);
        const __m256i m1 = mul(z1, kCos7 - kCos3);
        const __m256i m2 = mul(z2, -kCos1 - kCos3);
        const __m256i m3 = _mm256_add_epi32(mul(z3, -kCos3 - kCos5), z5);
        const __m256i m4 = _mm256_add_epi32(mul(z4, kCos5 - kCos3), z5);
        b0 = _mm256_add_epi32(mul(x[1], kCos1 + kCos3 - kCos5 - kCos7), _mm256_add_epi32(m1, m4));
        b1 = _mm256_add_epi32(mul(x[3], kCos1 + kCos3 + kCos5 - kCos7), _mm256_add_epi32(m2, m3));
        b2 = _mm256_add_epi32(mul(x[5], kCos1 + kCos3 - kCos5 + kCos7), _mm256_add_epi32(m2, m4));
        b3 = _mm256_add_epi32(mul(x[7], -kCos1 + kCos3 + kCos5 - kCos7), _mm256_add_epi32(m1, m3));
    }
    const __m256i a0 = _mm256_add_epi32(p, r), a3 = _mm256_sub_epi32(p, r);
    const __m256i a1 = _mm256_add_epi32(q, s), a2 = _mm256_sub_epi32(q, s);
    outputs<Shift>(y, {a0, a1, a2, a3}, {b0, b1, b2, b3});
}

// Transposes 8 rows of 8 32-bit values in place.
GRP_AVX2 inline void transpose8x8(__m256i* v) {
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// transformAvx2 with its two choices made. The loads and stores are written
// out one by one: as a loop they become a copy and a fill of the stack
// through the string instructions, which cost more than the transform.
template <std::size_t... k>
GRP_AVX2 inline void takeRows(std::int32_t* dequantised, __m256i* v, std::index_sequence<k...>) {
    ((v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dequantised + 8 * k))), ...);
    (_mm256_storeu_si256(reinterpret_cast<__m256i*>(dequantised + 8 * k), _mm256_setzero_si256()),
     ...);
}

// After >> 16 every value fits 16 bits, so the saturating pack keeps them
// exactly.
template <std::size_t... k>
GRP_AVX2 inline void storeSamples(const __m256i* v, std::int16_t* out, std::index_sequence<k...>) {
    (_mm256_storeu_si256(
         reinterpret_cast<__m256i*>(out + 16 * k),
         _mm256_permute4x64_epi64(_mm256_packs_epi32(v[2 * k], v[2 * k + 1]), 0xD8)),
     ...);
}

// madd's factors: the low word of each pair multiplies f0, the high f1.
GRP_AVX2 inline __m256i maddFactors(std::int16_t f0, std::int16_t f1) {
    return _mm256_set1_epi32(static_cast<std::int32_t>(
        std::uint32_t{static_cast<std::uint16_t>(f1)} << 16 | static_cast<std::uint16_t>(f0)));
}

// a * f0 + b * f1 in each lane, for a and b that fit 16 bits: a's low word
// and b's as the pair of words of the lane, the two products and their sum
// exact in 32 bits.
GRP_AVX2 inline __m256i dot(__m256i a, __m256i b, std::int16_t f0, std::int16_t f1) {
    const __m256i pair = _mm256_blend_epi16(a, _mm256_slli_epi32(b, 16), 0xAA);
    return _mm256_madd_epi16(pair, maddFactors(f0, f1));
}

// Whether every value of the first Rows rows lies within -511..511 (the
// magnitude of -2^31 is itself, outside too).
template <int Rows>
GRP_AVX2 inline bool rowsFitWords(const __m256i* v) {
    __m256i magnitudes = _mm256_abs_epi32(v[0]);
    for (int k = 1; k < Rows; ++k) magnitudes = _mm256_or_si256(magnitudes, _mm256_abs_epi32(v[k]));
    return _mm256_testz_si256(magnitudes, _mm256_set1_epi32(~511)) != 0;
}

// transform8x8 for inputs within -511..511 in the column pass, and the
// outputs of that pass in the row pass, with each product taken in 16 bits
// by madd. The sums are those of the 32-bit transform: every product of two
// words is exact in 32 bits, and so is every sum, whose bound follows.
// Each output is the sum of every input times its factor (4096 for x0 and
// x4, c2 or c6 for x2 and x6, c1, c3, c5 and c7 for the odd inputs) shifted
// down, and the magnitudes of those factors add up to 2 * 4096 + 5352 +
// 2217 + 5681 + 4816 + 3218 + 1130 = 30606. Inputs within -511..511 give
// sums within -15,639,666..15,639,666 and so column-pass outputs (>> 9)
// within -30547..30546: words again, the row pass's inputs, whose sums stay
// within 30606 * 30547 < 2^30. No sum leaves 32 bits, so none wraps in the
// 32-bit transform either, and both give the plain integer sums.
template <int Shift, bool LowHalf>
GRP_AVX2 inline void transformWords(const __m256i* x, __m256i* y) {
    constexpr std::int16_t c1 = kCos1, c2 = kCos2, c3 = kCos3, c5 = kCos5, c6 = kCos6, c7 = kCos7,
                           one = 4096;
    __m256i a0, a1, a2, a3, b0, b1, b2, b3;
    if constexpr (LowHalf) {
        a0 = dot(x[0], x[2], one, c2);
        a3 = dot(x[0], x[2], one, -c2);
        a1 = dot(x[0], x[2], one, c6);
        a2 = dot(x[0], x[2], one, -c6);
        b0 = dot(x[1], x[3], c1, c3);
        b1 = dot(x[1], x[3], c3, -c7);
        b2 = dot(x[1], x[3], c5, -c1);
        b3 = dot(x[1], x[3], c7, -c5);
    } else {
        const __m256i p = dot(x[0], x[4], one, one), q = dot(x[0], x[4], one, -one);
        const __m256i r = dot(x[2], x[6], c2, c6), s = dot(x[2], x[6], c6, -c2);
        a0 = _mm256_add_epi32(p, r);
        a3 = _mm256_sub_epi32(p, r);
        a1 = _mm256_add_epi32(q, s);
        a2 = _mm256_sub_epi32(q, s);
        b0 = _mm256_add_epi32(dot(x[1], x[3], c1, c3), dot(x[5], x[7], c5, c7));
        b1 = _mm256_add_epi32(dot(x[1], x[3], c3, -c7), dot(x[5], x[7], -c1, -c5));
        b2 = _mm256_add_epi32(dot(x[1], x[3], c5, -c1), dot(x[5], x[7], c7, c3));
        b3 = _mm256_add_epi32(dot(x[1], x[3], c7, -c5), dot(x[5], x[7], c3, -c1));
    }
    outputs<Shift>(y, {a0, a1, a2, a3}, {b0, b1, b2, b3});
}

// storeSamples of the untransposed v (v[j] holds column j of the samples,
// row r in lane r), in words: the packs put columns j and j + 1 of rows 0
// to 3 in one lane and of rows 4 to 7 in the other, a shuffle pairs each
// row's two words, and a 4x4 transpose of those pairs in each lane gives
// rows r and r + 4. The samples fit words (the row pass's sums stay under
// 2^30), so the saturating packs keep them exactly.
GRP_AVX2 inline void storeTransposedSamples(const __m256i* v, std::int16_t* out) {
    const __m256i pairWords =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,  //
                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i c[4];
    for (int k = 0; k < 4; ++k) {
        c[k] = _mm256_shuffle_epi8(_mm256_packs_epi32(v[2 * k], v[2 * k + 1]), pairWords);
    }
    const __m256i c01Low = _mm256_unpacklo_epi32(c[0], c[1]),
                  c01High = _mm256_unpackhi_epi32(c[0], c[1]);
    const __m256i c23Low = _mm256_unpacklo_epi32(c[2], c[3]),
                  c23High = _mm256_unpackhi_epi32(c[2], c[3]);
    const __m256i rows04 = _mm256_unpacklo_epi64(c01Low, c23Low);
    const __m256i rows15 = _mm256_unpackhi_epi64(c01Low, c23Low);
    const __m256i rows26 = _mm256_unpacklo_epi64(c01High, c23High);
    const __m256i rows37 = _mm256_unpackhi_epi64(c01High, c23High);
    auto* at = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(rows04, rows15, 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(rows26, rows37, 0x20));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(rows04, rows15, 0x31));
    _mm256_storeu_si256(at + 3, _mm256_permute2x128_si256(rows26, rows37, 0x31));
}

template <bool LowRows, bool LowColumns>
GRP_AVX2 inline void transformBlock(std::int32_t* dequantised, std::int16_t* out) {
    __m256i v[8], w[8];
    takeRows(dequantised, v, std::make_index_sequence < LowRows ? 4 : 8 > ());
    if (rowsFitWords < LowRows ? 4 : 8 > (v)) {
        transformWords<9, LowRows>(v, w);
        transpose8x8(w);
        transformWords<16, LowColumns>(w, v);
        storeTransposedSamples(v, out);
        return;
    }
    transform8x8<9, LowRows>(v, w);
    transpose8x8(w);
    transform8x8<16, LowColumns>(w, v);
    transpose8x8(v);
    storeSamples(v, out, std::make_index_sequence<4>());
}

}  // namespace

GRP_AVX2 void transformAvx2(std::int32_t* dequantised, bool lowRows, bool lowColumns,
                            std::int16_t* out) {
    // Rows of F are the lanes' inputs of the column pass; the transposed
    // result of the column pass feeds the row pass, whose transposed result
    // is the rows of samples. Rows 4 to 7 of F being 0 make the column
    // pass's inputs 4 to 7 zero; columns 4 to 7 of F being 0 keep columns 4
    // to 7 of its result 0, the row pass's inputs 4 to 7.
    if (lowRows) {
        if (lowColumns) {
            transformBlock<true, true>(dequantised, out);
        } else {
            transformBlock<true, false>(dequantised, out);
        }
    } else if (lowColumns) {
        transformBlock<false, true>(dequantised, out);
    } else {
        transformBlock<false, false>(dequantised, out);
    }
}

namespace {

// Byte k of each 16-byte third of a row of 48 bytes is byte k % 3 of pixel
// k / 3: the shuffles that pick each plane's bytes into place, twice, for
// the two 16-byte lanes.
alignas(32) constexpr auto kLaneShuffles = [] {
    std::array<std::array<std::array<std::uint8_t, 32>, 3>, 3> masks{};
    for (int third = 0; third < 3; ++third) {
        for (int plane = 0; plane < 3; ++plane) {
            for (int k = 0; k < 32; ++k) {
                const int byte = 16 * third + k % 16;
                masks[third][plane][k] =
                    byte % 3 == plane ? static_cast<std::uint8_t>(byte / 3) : 0x80;
            }
        }
    }
    return masks;
}();

// Whether every sample of the two chroma blocks lies within -16384..16383
// (bits 15 and 14 equal). The colour factors times such a sample stay
// inside 32 bits, so the terms are exact, and each term fits 16 bits.
GRP_AVX2 inline bool chromaFitsWords(const MacroblockSamples& samples) {
    __m256i outside = _mm256_setzero_si256();
    for (std::size_t b = 4; b < 6; ++b) {
        for (std::size_t k = 0; k < 4; ++k) {
            const __m256i c =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[b].data() + 16 * k));
            outside = _mm256_or_si256(outside, _mm256_xor_si256(c, _mm256_slli_epi16(c, 1)));
        }
    }
    return _mm256_testz_si256(outside, _mm256_set1_epi16(static_cast<std::int16_t>(0x8000))) != 0;
}

// storeMacroblockAvx2 for chroma samples that chromaFitsWords: the terms in
// 16 bits, with products split so that each factor fits a word,
//   (91881 c1) >> 16 = c1 + ((26345 c1) >> 16)
//   (-23393 c0 - 46786 c1) >> 16 = ((-23393 c0 + 18750 c1) >> 16) - c1
//   (116117 c0 - 79 c1) >> 16 = 2 c0 + ((-14955 c0 - 79 c1) >> 16)
// (65536 c is a whole multiple of 2^16, so it leaves the rounding alone),
// the products of two factors summed exactly by madd.
GRP_AVX2 void storeWordTerms(const MacroblockSamples& samples, std::uint8_t* out,
                             std::size_t rowBytes) {
    const __m256i bias = _mm256_set1_epi16(128);
    const __m256i byte0 = _mm256_set1_epi16(26345);
    const __m256i byte1 = maddFactors(-23393, 18750);
    const __m256i byte2 = maddFactors(-14955, -79);
    const __m256i* shuffles = reinterpret_cast<const __m256i*>(kLaneShuffles.data());
    const auto luma = [&](std::size_t r) GRP_AVX2 {
        const std::int16_t* left = samples[2 * (r / 8)].data() + 8 * (r % 8);
        const std::int16_t* right = samples[2 * (r / 8) + 1].data() + 8 * (r % 8);
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right),
                                   reinterpret_cast<const __m128i*>(left));
    };
    // Two rows of 16 pixels: each 32-byte plane holds the first row's 16
    // bytes, then the second's, and the shuffles, which stay within 16-byte
    // lanes, interleave both.
    const auto storeRows = [&](std::size_t r, const __m256i* term) GRP_AVX2 {
        const __m256i y0 = luma(r);
        const __m256i y1 = luma(r + 1);
        __m256i plane[3];
        for (int p = 0; p < 3; ++p) {
            plane[p] = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_adds_epi16(y0, term[p]), _mm256_adds_epi16(y1, term[p])),
                0xD8);
        }
        std::uint8_t* row = out + r * rowBytes;
        for (int third = 0; third < 3; ++third) {
            const __m256i chunk = _mm256_or_si256(
                _mm256_or_si256(
                    _mm256_shuffle_epi8(plane[0], _mm256_load_si256(shuffles + 3 * third)),
                    _mm256_shuffle_epi8(plane[1], _mm256_load_si256(shuffles + 3 * third + 1))),
                _mm256_shuffle_epi8(plane[2], _mm256_load_si256(shuffles + 3 * third + 2)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * third),
                             _mm256_castsi256_si128(chunk));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + rowBytes + 16 * third),
                             _mm256_extracti128_si256(chunk, 1));
        }
    };
    // Chroma rows 2k and 2k + 1 at a time, one in each 16-byte lane.
    for (std::size_t k = 0; k < 4; ++k) {
        const __m256i c0 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[4].data() + 16 * k));
        const __m256i c1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples[5].data() + 16 * k));
        const __m256i low = _mm256_unpacklo_epi16(c0, c1);
        const __m256i high = _mm256_unpackhi_epi16(c0, c1);
        const auto product = [&](__m256i factors) GRP_AVX2 {
            return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(low, factors), 16),
                                      _mm256_srai_epi32(_mm256_madd_epi16(high, factors), 16));
        };
        // Each term's true value fits a word, so wrapping adds give it.
        const __m256i term[3] = {
            _mm256_add_epi16(_mm256_add_epi16(c1, _mm256_mulhi_epi16(c1, byte0)), bias),
            _mm256_add_epi16(_mm256_sub_epi16(product(byte1), c1), bias),
            _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(c0, c0), product(byte2)), bias)};
        // Each chroma entry twice, for the two pixels it serves: the terms
        // of chroma row 2k, then of row 2k + 1, 16 words each.
        __m256i upper[3], lower[3];
        for (int p = 0; p < 3; ++p) {
            const __m256i first = _mm256_unpacklo_epi16(term[p], term[p]);
            const __m256i second = _mm256_unpackhi_epi16(term[p], term[p]);
            upper[p] = _mm256_permute2x128_si256(first, second, 0x20);
            lower[p] = _mm256_permute2x128_si256(first, second, 0x31);
        }
        storeRows(4 * k, upper);
        storeRows(4 * k + 2, lower);
    }
}

}  // namespace

GRP_AVX2 void storeMacroblockAvx2(const MacroblockSamples& samples, std::uint8_t* out,
                                  std::size_t rowBytes) {
    if (chromaFitsWords(samples)) {
        storeWordTerms(samples, out, rowBytes);
        return;
    }
    // Byte k of each 16-byte third of a row of 48 bytes is byte k % 3 of
    // pixel k / 3: the shuffles that pick each plane's bytes into place.
    static constexpr auto kShuffles = [] {
        std::array<std::array<std::array<std::uint8_t, 16>, 3>, 3> masks{};
        for (int third = 0; third < 3; ++third) {
            for (int plane = 0; plane < 3; ++plane) {
                for (int k = 0; k < 16; ++k) {
                    const int byte = 16 * third + k;
                    masks[third][plane][k] =
                        byte % 3 == plane ? static_cast<std::uint8_t>(byte / 3) : 0x80;
                }
            }
        }
        return masks;
    }();
    // The three planes of a row of 16 pixels, 16 bytes each, interleaved
    // into its 48 bytes.
    const auto storeRow = [](const __m128i* plane, std::uint8_t* row) GRP_AVX2 {
        for (int third = 0; third < 3; ++third) {
            __m128i chunk = _mm_setzero_si128();
            for (int p = 0; p < 3; ++p) {
                chunk = _mm_or_si128(
                    chunk,
                    _mm_shuffle_epi8(plane[p], _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                                                   kShuffles[third][p].data()))));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 16 * third), chunk);
        }
    };
    const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
    const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
    const __m256i bias = _mm256_set1_epi32(128);
    const __m256i largestWord = _mm256_set1_epi32(32767);
    for (std::size_t cr = 0; cr < 8; ++cr) {
        const __m256i c0 = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples[4].data() + 8 * cr)));
        const __m256i c1 = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples[5].data() + 8 * cr)));
        const __m256i term[3] = {
            _mm256_add_epi32(_mm256_srai_epi32(mul(c1, kC1ToByte0), 16), bias),
            _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(mul(c0, kC0ToByte1), mul(c1, kC1ToByte1)), 16),
                bias),
            _mm256_add_epi32(
                _mm256_srai_epi32(_mm256_add_epi32(mul(c0, kC0ToByte2), mul(c1, kC1ToByte2)), 16),
                bias)};
        // A term is at least -32768 + 128. When none is above 32767 the sums
        // can be taken in 16 bits: a sum saturated by adds_epi16 clamps to
        // 0..255 as the exact sum does. A term above it, from chroma samples
        // far outside the 8-bit range, takes the 32-bit sums.
        const __m256i above =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpgt_epi32(term[0], largestWord),
                                            _mm256_cmpgt_epi32(term[1], largestWord)),
                            _mm256_cmpgt_epi32(term[2], largestWord));
        if (_mm256_testz_si256(above, above) != 0) {
            // Each term as a word, twice, for the two pixels of its chroma
            // entry: lane 0 holds pixels 0..7, lane 1 pixels 8..15.
            __m256i wordTerm[3];
            for (int p = 0; p < 3; ++p) {
                const __m256i words = _mm256_packs_epi32(term[p], term[p]);
                wordTerm[p] = _mm256_unpacklo_epi16(words, words);
            }
            // The two rows of the chroma row at once: each 32-byte plane
            // holds the first row's 16 bytes, then the second's, and the
            // shuffles, which stay within 16-byte lanes, interleave both.
            const auto luma = [&](std::size_t r) GRP_AVX2 {
                const std::int16_t* left = samples[2 * (r / 8)].data() + 8 * (r % 8);
                const std::int16_t* right = samples[2 * (r / 8) + 1].data() + 8 * (r % 8);
                return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(right),
                                           reinterpret_cast<const __m128i*>(left));
            };
            const __m256i y0 = luma(2 * cr);
            const __m256i y1 = luma(2 * cr + 1);
            __m256i plane[3];
            for (int p = 0; p < 3; ++p) {
                plane[p] = _mm256_permute4x64_epi64(
                    _mm256_packus_epi16(_mm256_adds_epi16(y0, wordTerm[p]),
                                        _mm256_adds_epi16(y1, wordTerm[p])),
                    0xD8);
            }
            for (int third = 0; third < 3; ++third) {
                __m256i chunk = _mm256_setzero_si256();
                for (int p = 0; p < 3; ++p) {
                    chunk = _mm256_or_si256(
                        chunk,
                        _mm256_shuffle_epi8(
                            plane[p],
                            _mm256_broadcastsi128_si256(_mm_loadu_si128(
                                reinterpret_cast<const __m128i*>(kShuffles[third][p].data())))));
                }
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * third),
                                 _mm256_castsi256_si128(chunk));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + rowBytes + 16 * third),
                                 _mm256_extracti128_si256(chunk, 1));
            }
            out += 2 * rowBytes;
            continue;
        }
        for (std::size_t r = 2 * cr; r < 2 * cr + 2; ++r, out += rowBytes) {
            const std::int16_t* left = samples[2 * (r / 8)].data() + 8 * (r % 8);
            const std::int16_t* right = samples[2 * (r / 8) + 1].data() + 8 * (r % 8);
            const __m256i y0 =
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(left)));
            const __m256i y1 =
                _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(right)));
            __m128i plane[3];
            for (int p = 0; p < 3; ++p) {
                plane[p] = clampedBytes(
                    _mm256_add_epi32(y0, _mm256_permutevar8x32_epi32(term[p], firstHalf)),
                    _mm256_add_epi32(y1, _mm256_permutevar8x32_epi32(term[p], secondHalf)));
            }
            storeRow(plane, out);
        }
    }
}

#endif  // GRP_SIMD_AVX2

}  // namespace grp
