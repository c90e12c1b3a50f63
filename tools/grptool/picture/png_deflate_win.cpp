// The PNG files' compression on Windows: zlib for mingw-w64 (Debian's
// libz-mingw-w64-dev), linked statically. Its levels go up to 9; the levels
// above that (libdeflate's) are its 9. The rows are the ones the Linux build
// compresses, so the pictures are the same, and the compressed bytes are
// zlib's.
// zlib takes the rows as const bytes.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>

#include "grptool/picture/per_thread.h"
#include "grptool/picture/png_deflate.h"
#include "grptool/picture/png_write.h"

namespace grptool {
namespace {

// zlib's level for one of the encoder's.
int zlibLevel(int level) { return std::clamp(level, 1, Z_BEST_COMPRESSION); }

// A compressor of one level, made once a thread and reset between pictures.
struct Stream {
    z_stream z{};
    bool ready = false;
    Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (ready) deflateEnd(&z);
    }
};

// A thread's compressors, one a level.
struct Streams {
    std::array<Stream, Z_BEST_COMPRESSION + 1> levels;
};

Stream* streamFor(int level) {
    Stream& s = perThread<Streams>().levels[static_cast<std::size_t>(zlibLevel(level))];
    if (!s.ready) {
        // zlib's defaults otherwise: a 32 KiB window, memory level 8.
        if (deflateInit(&s.z, zlibLevel(level)) != Z_OK) return nullptr;
        s.ready = true;
    } else if (deflateReset(&s.z) != Z_OK) {
        return nullptr;
    }
    return &s;
}

}  // namespace

std::uint32_t pngCrc32(std::span<const std::uint8_t> bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (!bytes.empty()) {
        const auto part = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
        crc = crc32(crc, bytes.data(), part);
        bytes = bytes.subspan(part);
    }
    return static_cast<std::uint32_t>(crc);
}

std::size_t zlibBound(std::size_t size, int level) {
    Stream* s = streamFor(level);
    // uInt counts the bytes of one call: the largest picture's rows are far
    // below it.
    if (s == nullptr || size > UINT_MAX) return 0;
    const uLong bound = deflateBound(&s->z, static_cast<uLong>(size));
    return bound > UINT_MAX ? 0 : static_cast<std::size_t>(bound);
}

std::size_t zlibCompressInto(std::span<const std::uint8_t> rows, int level,
                             std::span<std::uint8_t> out) {
    Stream* s = streamFor(level);
    if (s == nullptr || rows.size() > UINT_MAX) return 0;
    s->z.next_in = rows.data();
    s->z.avail_in = static_cast<uInt>(rows.size());
    s->z.next_out = out.data();
    s->z.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
    if (deflate(&s->z, Z_FINISH) != Z_STREAM_END) return 0;
    return static_cast<std::size_t>(s->z.total_out);
}

}  // namespace grptool
