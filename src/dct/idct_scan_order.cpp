// The transform from scan-order coefficients, for the encoder: the same
// dequantisation and transform as the decoder's, in a file of its own so
// that the program, which never calls it, does not carry it.
#include <array>

#include "dct/idct.h"

namespace grp {

void inverseDct(std::span<const std::int16_t, 64> block, std::int32_t quantScale,
                std::span<std::int16_t, 64> out) {
    // (c * m) * s and c * (m * s) are the same modulo 2^32; the shift reads
    // the product back as signed.
    const ScaledMatrix scaled = scaleMatrix(quantScale);
    std::array<std::int32_t, 64> f;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::size_t p = kZigzag[i];
        f[p] = static_cast<std::int32_t>(static_cast<std::uint32_t>(block[i]) * scaled[p]) >> 5;
    }
    transformDequantised(f, 63, out);
}

}  // namespace grp
