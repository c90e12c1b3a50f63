// AVX2 versions of the inverse transform and the colour conversion of DCT
// tiles, compiled only with GRP_SIMD_AVX2 and chosen at run time by useAvx2()
// (common/cpu_features.h), with the scalar code as the fallback. They give the scalar results bit
// for bit: the same 32-bit products (the low 32 bits, as the scalar code wraps them), or for blocks
// of small values products of words whose sums are exactly those (dct_avx2.cpp bounds them), the
// same sums and arithmetic shifts, and clamping by saturating packs, which clamp to 0..255 exactly
// as clampByte does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/cpu_features.h"
#include "dct/dct_types.h"

namespace grp {

#if GRP_SIMD_AVX2

// Both passes of the transform of 64 dequantised values (natural order);
// `out` gets the low 16 bits of each sample. lowRows: rows 4 to 7 are 0;
// lowColumns: columns 4 to 7 are 0. The values are left all 0: the rows
// read are cleared as they are loaded. Only with useAvx2().
void transformAvx2(std::int32_t* dequantised, bool lowRows, bool lowColumns, std::int16_t* out);

// The 16 rows of a macroblock that lies wholly inside its tile; `out` is its
// top-left pixel and rowBytes the tile's row stride. Only with useAvx2().
void storeMacroblockAvx2(const MacroblockSamples& samples, std::uint8_t* out, std::size_t rowBytes);

#endif  // GRP_SIMD_AVX2

}  // namespace grp
