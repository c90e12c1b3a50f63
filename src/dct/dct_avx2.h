// AVX2 versions of the inverse transform and the colour conversion of DCT
// tiles, chosen at run time when the processor has AVX2, with the scalar
// code as the fallback. They give the scalar results bit for bit: the same
// 32-bit products (the low 32 bits, as the scalar code wraps them), the same
// sums and arithmetic shifts, and clamping by saturating packs, which clamp
// to 0..255 exactly as clampByte does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dct/jpeg_load.h"

namespace grp {

// Whether the AVX2 kernels are in use: by default when the processor has
// AVX2. useDctAvx2(false) forces the scalar code (for tests that compare
// the two); useDctAvx2(true) has no effect without AVX2.
[[nodiscard]] bool dctAvx2InUse();
void useDctAvx2(bool on);

// Both passes of the transform of 64 dequantised values (natural order);
// `out` gets the low 16 bits of each sample. lowRows: rows 4 to 7 are 0;
// lowColumns: columns 4 to 7 are 0. The values are left all 0: the rows
// read are cleared as they are loaded. Only with dctAvx2InUse().
void inverseDctAvx2(std::int32_t* dequantised, bool lowRows, bool lowColumns, std::int16_t* out);

// The 16 rows of a macroblock that lies wholly inside its tile; `out` is its
// top-left pixel and rowBytes the tile's row stride. Only with dctAvx2InUse().
void storeMacroblockAvx2(const MacroblockSamples& samples, std::uint8_t* out, std::size_t rowBytes);

}  // namespace grp
