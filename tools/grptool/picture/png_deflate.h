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

// The most bytes the zlib stream of `size` bytes of rows can take at
// `level` (kMinPngLevel to kMaxPngLevel of png_write.h): room enough for
// zlibCompressInto. 0 when there is no compressor (no memory for it).
[[nodiscard]] std::size_t zlibBound(std::size_t size, int level);

// `rows` as one zlib stream at `level`, compressed once straight into
// `out`, which holds at least zlibBound bytes; its size, or 0 when it
// cannot be made (no memory for the compressor, too little room). Each
// thread keeps its compressors from one call to the next.
[[nodiscard]] std::size_t zlibCompressInto(std::span<const std::uint8_t> rows, int level,
                                           std::span<std::uint8_t> out);

// The same into `out`, grown to the bound as needed (kept from call to call
// by its caller).
[[nodiscard]] inline std::size_t zlibCompress(std::span<const std::uint8_t> rows, int level,
                                              Bytes& out) {
    const std::size_t bound = zlibBound(rows.size(), level);
    if (bound == 0) return 0;
    out.resize(bound);
    return zlibCompressInto(rows, level, out);
}

}  // namespace grptool
