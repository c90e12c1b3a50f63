# The DCT tile decoder.
target_sources(grpcore PRIVATE
  dct/jpeg_load.cpp
  dct/bit_reader.cpp
  dct/coefficients.cpp
  dct/idct.cpp
  dct/idct_scan_order.cpp
  dct/macroblock.cpp
  dct/dct_avx2.cpp
)
