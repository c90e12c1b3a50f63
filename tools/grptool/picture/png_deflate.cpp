/*
 * Compresses PNG rows and computes checksums with libdeflate. The bound and the compression for a
 * level go through the same cached compressor, and a 0 from either means failure.
 */
#include "grptool/picture/png_deflate.h"

#include <libdeflate.h>

#include <array>
#include <memory>

#include "grptool/picture/per_thread.h"
#include "grptool/picture/png_write.h"

namespace grptool {
namespace {

struct FreeCompressor {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// libdeflate's compressors of a thread, one a level: making one costs more
// than compressing a small picture.
struct Compressors {
    // One slot more than the highest level, so that a level is its own index; `level` is not
    // checked against it.
    std::array<std::unique_ptr<libdeflate_compressor, FreeCompressor>, kMaxPngLevel + 1> levels;
};

libdeflate_compressor* compressor(int level) {
    // Kept per thread because a libdeflate compressor must not be used by two threads at once, so
    // no lock is needed. After a failed allocation the slot stays null and the next call tries
    // again.
    auto& c = perThread<Compressors>().levels[static_cast<std::size_t>(level)];
    if (!c) c.reset(libdeflate_alloc_compressor(level));
    return c.get();
}

}  // namespace

std::uint32_t pngCrc32(std::span<const std::uint8_t> bytes) {
    return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::size_t zlibBound(std::size_t size, int level) {
    libdeflate_compressor* c = compressor(level);
    return c == nullptr ? 0 : libdeflate_zlib_compress_bound(c, size);
}

std::size_t zlibCompressInto(std::span<const std::uint8_t> rows, int level,
                             std::span<std::uint8_t> out) {
    libdeflate_compressor* c = compressor(level);
    if (c == nullptr) return 0;
    return libdeflate_zlib_compress(c, rows.data(), rows.size(), out.data(), out.size());
}

}  // namespace grptool
