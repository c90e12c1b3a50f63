// The compression and the CRC-32 of the PNG files written: libdeflate
// (png_deflate.cpp), and on Windows zlib for mingw-w64
// (png_deflate_win.cpp). The rows are the same on both; the compressed
// bytes may differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "grptool/picture/picture.h"

namespace grptool {

// The CRC-32 that closes a PNG chunk.
[[nodiscard]] std::uint32_t pngCrc32(std::span<const std::uint8_t> bytes);

// `rows` as one zlib stream in `out` (grown as needed, kept from call to
// call by its caller) at `level` (kMinPngLevel to kMaxPngLevel of
// png_write.h); its size, or 0 when it cannot be made (no memory for the
// compressor). Each thread keeps its compressors from one call to the next.
[[nodiscard]] std::size_t zlibCompress(std::span<const std::uint8_t> rows, int level, Bytes& out);

}  // namespace grptool
