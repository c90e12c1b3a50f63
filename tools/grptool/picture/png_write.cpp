#include "grptool/picture/png_write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "common/cpu_features.h"
#include "grptool/picture/per_thread.h"
#include "grptool/picture/png_deflate.h"

#if GRP_SIMD_SSE2
#include <emmintrin.h>
#endif

namespace grptool {
namespace {

using std::to_string;

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// A chunk's length, type and CRC around its data.
constexpr std::size_t kChunkFrame = 12;
// PNG's sides are 31-bit numbers.
constexpr std::uint32_t kMaxPngSide = 0x7FFFFFFF;

// IHDR's colour types.
constexpr std::uint8_t kColourRgb = 2;
constexpr std::uint8_t kColourPalette = 3;

// The filter types, the first byte of each filtered row.
enum Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

void putBigEndian32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A chunk: the length of its data, its type, the data, and the CRC-32 of
// its type and data.
void appendChunk(Bytes& png, const char (&type)[5], std::span<const std::uint8_t> data) {
    const std::size_t at = png.size();
    png.resize(at + 8);
    putBigEndian32(png.data() + at, static_cast<std::uint32_t>(data.size()));
    std::memcpy(png.data() + at + 4, type, 4);
    png.insert(png.end(), data.begin(), data.end());
    const std::uint32_t crc = pngCrc32({png.data() + at + 4, png.size() - at - 4});
    png.resize(png.size() + 4);
    putBigEndian32(png.data() + png.size() - 4, crc);
}

// What a thread that encodes keeps from one picture to the next, as large
// as the largest picture it encoded: the memory of the filtered and the
// compressed rows (taken anew, each picture's would cost its page faults
// again); png_deflate keeps the compressors.
struct Workspace {
    Bytes filtered, deflated;
    std::array<Bytes, 5> candidates;  // a row filtered by each filter
};

Workspace& workspace() { return perThread<Workspace>(); }

// --- Filters -----------------------------------------------------------------
//
// Each filtered byte is the row's byte less a prediction from the byte
// `kRgbBpp` to its left (a), the byte above (b) and the byte above that left
// one (c), modulo 256; bytes left of the row and above the first row are 0.

// The bytes a pixel of a 24-bit picture: its left neighbour's are `a`.
constexpr std::size_t kRgbBpp = 3;

// Paeth's predictor: whichever of a, b and c is nearest a + b - c, in that
// order on a tie.
std::uint8_t paethOf(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The prediction of byte i of a row for each filter; with i < kRgbBpp the
// bytes to the left are 0.
std::uint8_t predict(Filter filter, const std::uint8_t* row, const std::uint8_t* prior,
                     std::size_t i) {
    const int a = i >= kRgbBpp ? row[i - kRgbBpp] : 0, b = prior[i];
    const int c = i >= kRgbBpp ? prior[i - kRgbBpp] : 0;
    switch (filter) {
        case None: return 0;
        case Sub: return static_cast<std::uint8_t>(a);
        case Up: return static_cast<std::uint8_t>(b);
        case Average: return static_cast<std::uint8_t>((a + b) / 2);
        case Paeth: return paethOf(a, b, c);
    }
    return 0;
}

// How well deflate is likely to do with a filtered row: it codes runs and
// repeats of zero bytes cheaply, so the fewer bytes that are not zero the
// better, and among rows of as many the smaller sum of the bytes' distances
// from zero (a byte v read as v or v - 256).
struct RowCost {
    std::uint64_t zeros = 0;
    std::uint64_t distance = 0;
    void add(std::uint8_t v) {
        zeros += v == 0 ? 1 : 0;
        distance += v < 128 ? v : 256u - v;
    }
    friend bool operator<(const RowCost& x, const RowCost& y) {
        return x.zeros != y.zeros ? x.zeros > y.zeros : x.distance < y.distance;
    }
};

#if GRP_SIMD_SSE2
// The prediction of bytes i to i + 15 (i >= kRgbBpp, i + 16 <= the row's
// length) in 16 lanes.
__m128i predict16(Filter filter, const std::uint8_t* row, const std::uint8_t* prior,
                  std::size_t i) {
    const auto load = [](const std::uint8_t* at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    };
    const __m128i a = load(row + i - kRgbBpp), b = load(prior + i);
    switch (filter) {
        case None: return _mm_setzero_si128();
        case Sub: return a;
        case Up: return b;
        case Average:
            // _mm_avg_epu8 rounds up: less the carry of an odd sum.
            return _mm_sub_epi8(_mm_avg_epu8(a, b),
                                _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
        case Paeth: break;
    }
    const __m128i c = load(prior + i - kRgbBpp), zero = _mm_setzero_si128();
    // In 16-bit lanes, eight bytes at a time: pa = |b - c|, pb = |a - c| and
    // pc = |(b - c) + (a - c)|.
    const auto half = [&](__m128i a16, __m128i b16, __m128i c16) {
        const auto abs16 = [&](__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(zero, x)); };
        const __m128i bc = _mm_sub_epi16(b16, c16), ac = _mm_sub_epi16(a16, c16);
        const __m128i pa = abs16(bc), pb = abs16(ac), pc = abs16(_mm_add_epi16(bc, ac));
        const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        const __m128i cNotB = _mm_cmpgt_epi16(pb, pc);
        const __m128i bOrC = _mm_or_si128(_mm_and_si128(cNotB, c16), _mm_andnot_si128(cNotB, b16));
        return _mm_or_si128(_mm_and_si128(notA, bOrC), _mm_andnot_si128(notA, a16));
    };
    const __m128i low =
        half(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
    const __m128i high =
        half(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
    return _mm_packus_epi16(low, high);
}
#endif

// Filters a row of `n` bytes into `out` (for None, only its cost) and
// returns its cost.
RowCost filterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
                  std::uint8_t* out) {
    RowCost cost;
    std::size_t i = 0;
    const auto one = [&](std::size_t at) {
        const auto v = static_cast<std::uint8_t>(row[at] - predict(filter, row, prior, at));
        if (filter != None) out[at] = v;
        cost.add(v);
    };
    for (; i < std::min(n, kRgbBpp); ++i) one(i);
#if GRP_SIMD_SSE2
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi8(1);
    __m128i zeros = zero, distance = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i)),
                                       predict16(filter, row, prior, i));
        if (filter != None) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
        // Byte sums of eight lanes into each 64-bit half.
        zeros =
            _mm_add_epi64(zeros, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, zero), ones), zero));
        distance =
            _mm_add_epi64(distance, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
    }
    alignas(16) std::uint64_t sums[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), zeros);
    _mm_store_si128(reinterpret_cast<__m128i*>(sums + 2), distance);
    cost.zeros += sums[0] + sums[1];
    cost.distance += sums[2] + sums[3];
#endif
    for (; i < n; ++i) one(i);
    return cost;
}

// The rows of a 24-bit picture, each behind the filter byte of the filter
// that costs least (RowCost; the first of the filters on a tie).
void filterRgbRows(const Picture& picture, std::size_t rowBytes, std::array<Bytes, 5>& candidates,
                   std::uint8_t* out) {
    const Bytes zeros(rowBytes, 0);
    for (std::size_t f = Sub; f <= Paeth; ++f) candidates[f].resize(rowBytes);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels.data() + std::size_t{y} * rowBytes;
        const std::uint8_t* prior = y == 0 ? zeros.data() : row - rowBytes;
        Filter best = None;
        RowCost bestCost = filterRow(None, row, prior, rowBytes, nullptr);
        for (const Filter f : {Sub, Up, Average, Paeth}) {
            const RowCost cost = filterRow(f, row, prior, rowBytes, candidates[f].data());
            if (cost < bestCost) {
                best = f;
                bestCost = cost;
            }
        }
        std::uint8_t* filtered = out + std::size_t{y} * (rowBytes + 1);
        filtered[0] = best;
        std::memcpy(filtered + 1, best == None ? row : candidates[best].data(), rowBytes);
    }
}

// The rows of a paletted picture, unfiltered: neighbouring indices tell
// nothing of each other, and deflate does best with them as they are. Up
// to 8 / depth indices a byte, the leftmost in the highest bits.
void packPaletteRows(const Picture& picture, int depth, std::size_t rowBytes, std::uint8_t* out) {
    const std::uint32_t perByte = 8 / static_cast<std::uint32_t>(depth);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* indices = picture.pixels.data() + std::size_t{y} * picture.width;
        std::uint8_t* filtered = out + std::size_t{y} * (rowBytes + 1);
        filtered[0] = None;
        if (depth == 8) {
            std::memcpy(filtered + 1, indices, rowBytes);
            continue;
        }
        std::memset(filtered + 1, 0, rowBytes);
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const auto shift = static_cast<unsigned>(8 - depth * static_cast<int>(x % perByte + 1));
            filtered[1 + x / perByte] |= static_cast<std::uint8_t>(indices[x] << shift);
        }
    }
}

// The geometry of a picture's PNG, or why it has none.
struct Layout {
    int depth = 8;
    std::uint8_t colourType = kColourRgb;
    std::size_t rowBytes = 0;
};

std::optional<Layout> layoutOf(const Picture& picture, std::string& error) {
    const std::string size = to_string(picture.width) + 'x' + to_string(picture.height);
    if (picture.width == 0 || picture.height == 0 || picture.width > kMaxPngSide ||
        picture.height > kMaxPngSide) {
        error = "the picture is " + size + " pixels";
        return std::nullopt;
    }
    const std::uint64_t pixels = std::uint64_t{picture.width} * picture.height;
    const std::uint64_t bytes = picture.paletted() ? pixels : 3 * pixels;
    if (picture.pixels.size() != bytes) {
        error = "the picture has " + to_string(picture.pixels.size()) + " pixel bytes for " + size +
                " pixels";
        return std::nullopt;
    }
    Layout layout;
    if (!picture.paletted()) {
        layout.rowBytes = std::size_t{picture.width} * 3;
        return layout;
    }
    const std::size_t colours = picture.palette.size();
    if (colours > 256) {
        error = "the picture has " + to_string(colours) + " colours, a PNG palette at most 256";
        return std::nullopt;
    }
    const std::uint8_t highest = *std::max_element(picture.pixels.begin(), picture.pixels.end());
    if (highest >= colours) {
        error = "index " + to_string(highest) + " is past the picture's " + to_string(colours) +
                " colours";
        return std::nullopt;
    }
    layout.colourType = kColourPalette;
    layout.depth = colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
    layout.rowBytes = (std::size_t{picture.width} * static_cast<std::size_t>(layout.depth) + 7) / 8;
    return layout;
}

}  // namespace

std::optional<Bytes> encodePng(const Picture& picture, std::string& error, int level) {
    if (level < kMinPngLevel || level > kMaxPngLevel) {
        error = "the PNG cannot be encoded: there is no compression level " + to_string(level) +
                " (" + to_string(kMinPngLevel) + " to " + to_string(kMaxPngLevel) + ")";
        return std::nullopt;
    }
    std::string why;
    const auto layout = layoutOf(picture, why);
    if (!layout) {
        error = "the PNG cannot be encoded: " + why;
        return std::nullopt;
    }
    Workspace& work = workspace();

    const std::size_t filteredSize = (layout->rowBytes + 1) * picture.height;
    work.filtered.resize(filteredSize);
    if (layout->colourType == kColourRgb) {
        filterRgbRows(picture, layout->rowBytes, work.candidates, work.filtered.data());
    } else {
        packPaletteRows(picture, layout->depth, layout->rowBytes, work.filtered.data());
    }
    const std::size_t compressed =
        zlibCompress({work.filtered.data(), filteredSize}, level, work.deflated);
    if (compressed == 0) {
        error = "the PNG cannot be encoded: not enough memory for the compressor";
        return std::nullopt;
    }
    if (compressed > kMaxPngSide) {
        error = "the PNG cannot be encoded: its compressed rows do not fit a chunk";
        return std::nullopt;
    }

    Bytes png;
    png.reserve(sizeof kSignature + kChunkFrame + 13 + kChunkFrame + 1 + kChunkFrame +
                3 * picture.palette.size() + kChunkFrame + compressed + kChunkFrame);
    png.assign(std::begin(kSignature), std::end(kSignature));
    std::array<std::uint8_t, 13> header{};
    putBigEndian32(header.data(), picture.width);
    putBigEndian32(header.data() + 4, picture.height);
    header[8] = static_cast<std::uint8_t>(layout->depth);
    header[9] = layout->colourType;  // then deflate, filters by row, no interlace: all 0
    appendChunk(png, "IHDR", header);
    // The colours are sRGB, shown as they are (rendering intent 0).
    const std::uint8_t intent = 0;
    appendChunk(png, "sRGB", {&intent, 1});
    if (layout->colourType == kColourPalette) {
        Bytes colours;
        for (const Rgb& c : picture.palette) {
            colours.insert(colours.end(), {c.red, c.green, c.blue});
        }
        appendChunk(png, "PLTE", colours);
    }
    appendChunk(png, "IDAT", {work.deflated.data(), compressed});
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace grptool
