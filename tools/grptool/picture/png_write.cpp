#include "grptool/picture/png_write.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <utility>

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

// Closes the chunk that starts at `at` and ends the file: the CRC-32 of its
// type and data.
void closeChunk(Bytes& png, std::size_t at) {
    const std::uint32_t crc = pngCrc32({png.data() + at + 4, png.size() - at - 4});
    png.resize(png.size() + 4);
    putBigEndian32(png.data() + png.size() - 4, crc);
}

// A chunk: the length of its data, its type, the data, and the CRC-32 of
// its type and data.
void appendChunk(Bytes& png, const char (&type)[5], std::span<const std::uint8_t> data) {
    const std::size_t at = png.size();
    png.resize(at + 8);
    putBigEndian32(png.data() + at, static_cast<std::uint32_t>(data.size()));
    std::memcpy(png.data() + at + 4, type, 4);
    png.insert(png.end(), data.begin(), data.end());
    closeChunk(png, at);
}

// What a thread that encodes keeps from one picture to the next, as large
// as the largest picture it encoded: the memory of the filtered rows (taken
// anew, each picture's would cost its page faults again); png_deflate keeps
// the compressors.
struct Workspace {
    Bytes filtered;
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

constexpr Filter kFilters[] = {None, Sub, Up, Average, Paeth};

#if GRP_SIMD_SSE2
__m128i load16(const std::uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// The prediction of 16 bytes from their left (a), above (b) and above-left
// (c) bytes, in 16 lanes.
__m128i predict16(Filter filter, __m128i a, __m128i b, __m128i c) {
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
    const __m128i zero = _mm_setzero_si128();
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

// The zero bytes and the distances from zero of 16 filtered bytes, added to
// the sums of two 64-bit halves each.
void addCost16(__m128i v, __m128i& zeros, __m128i& distance) {
    const __m128i zero = _mm_setzero_si128();
    zeros = _mm_add_epi64(
        zeros, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(v, zero), _mm_set1_epi8(1)), zero));
    distance = _mm_add_epi64(distance, _mm_sad_epu8(_mm_min_epu8(v, _mm_sub_epi8(zero, v)), zero));
}

std::uint64_t sumOf(__m128i halves) {
    alignas(16) std::uint64_t sums[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(sums), halves);
    return sums[0] + sums[1];
}
#endif

// The cost of a row of `n` bytes under each filter, in one pass over it:
// each byte and its neighbours are read once for all five.
std::array<RowCost, 5> costsOfRow(const std::uint8_t* row, const std::uint8_t* prior,
                                  std::size_t n) {
    std::array<RowCost, 5> costs{};
    std::size_t i = 0;
    const auto one = [&](std::size_t at) {
        for (const Filter f : kFilters) {
            costs[f].add(static_cast<std::uint8_t>(row[at] - predict(f, row, prior, at)));
        }
    };
    for (; i < std::min(n, kRgbBpp); ++i) one(i);
#if GRP_SIMD_SSE2
    __m128i zeros[5], distance[5];
    for (const Filter f : kFilters) zeros[f] = distance[f] = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i x = load16(row + i), a = load16(row + i - kRgbBpp), b = load16(prior + i);
        const __m128i c = load16(prior + i - kRgbBpp);
        for (const Filter f : kFilters) {
            addCost16(_mm_sub_epi8(x, predict16(f, a, b, c)), zeros[f], distance[f]);
        }
    }
    for (const Filter f : kFilters) {
        costs[f].zeros += sumOf(zeros[f]);
        costs[f].distance += sumOf(distance[f]);
    }
#endif
    for (; i < n; ++i) one(i);
    return costs;
}

// Filters a row of `n` bytes into `out`.
void filterRow(Filter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
               std::uint8_t* out) {
    if (filter == None) {
        std::memcpy(out, row, n);
        return;
    }
    std::size_t i = 0;
    const auto one = [&](std::size_t at) {
        out[at] = static_cast<std::uint8_t>(row[at] - predict(filter, row, prior, at));
    };
    for (; i < std::min(n, kRgbBpp); ++i) one(i);
#if GRP_SIMD_SSE2
    for (; i + 16 <= n; i += 16) {
        const __m128i predicted = predict16(filter, load16(row + i - kRgbBpp), load16(prior + i),
                                            load16(prior + i - kRgbBpp));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_sub_epi8(load16(row + i), predicted));
    }
#endif
    for (; i < n; ++i) one(i);
}

// The rows of a 24-bit picture, each behind the filter byte of the filter
// that costs least (RowCost; the first of the filters on a tie): the costs
// of all five in one pass, then the row filtered once, by that one.
void filterRgbRows(const Picture& picture, std::size_t rowBytes, std::uint8_t* out) {
    const Bytes zeros(rowBytes, 0);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const std::uint8_t* row = picture.pixels.data() + std::size_t{y} * rowBytes;
        const std::uint8_t* prior = y == 0 ? zeros.data() : row - rowBytes;
        const std::array<RowCost, 5> costs = costsOfRow(row, prior, rowBytes);
        Filter best = None;
        for (const Filter f : kFilters) {
            if (costs[f] < costs[best]) best = f;
        }
        std::uint8_t* filtered = out + std::size_t{y} * (rowBytes + 1);
        filtered[0] = best;
        filterRow(best, row, prior, rowBytes, filtered + 1);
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

// A 64-bit hash of a picture's geometry, palette and pixels, to find it
// among those held: four lanes of 8 bytes each multiplied and rotated, so
// that hashing costs little next to encoding. Not made to resist chosen
// pictures: what it finds is compared whole.
std::uint64_t pictureHash(const Picture& picture) {
    constexpr std::uint64_t kOdd1 = 0x9E3779B97F4A7C15u, kOdd2 = 0xC2B2AE3D27D4EB4Fu;
    const auto mix = [](std::uint64_t lane, std::uint64_t word) {
        lane ^= word * kOdd1;
        return ((lane << 31) | (lane >> 33)) * kOdd2;
    };
    std::uint64_t lanes[4] = {picture.width, picture.height, picture.palette.size(),
                              picture.pixels.size()};
    for (const Rgb& c : picture.palette) {
        lanes[0] = mix(lanes[0], std::uint64_t{c.red} << 16 | std::uint64_t{c.green} << 8 | c.blue);
    }
    const std::uint8_t* bytes = picture.pixels.data();
    const std::size_t n = picture.pixels.size();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i + 8 * k, 8);
            lanes[k] = mix(lanes[k], word);
        }
    }
    for (; i < n; ++i) lanes[i % 4] = mix(lanes[i % 4], bytes[i]);
    std::uint64_t hash = 0;
    for (const std::uint64_t lane : lanes) hash = mix(hash, lane);
    return hash ^ (hash >> 29);
}

}  // namespace

const PngMemo::Held* PngMemo::find(std::uint64_t hash, const Picture& picture, int level) const {
    for (const Held& h : held_) {
        if (h.hash == hash && h.level == level && h.picture.width == picture.width &&
            h.picture.height == picture.height && h.picture.palette == picture.palette &&
            h.picture.pixels == picture.pixels) {
            return &h;
        }
    }
    return nullptr;
}

template <typename P>
std::optional<Bytes> PngMemo::encodeKept(P&& picture, std::string& error, int level) {
    const std::uint64_t hash = pictureHash(picture);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        if (const Held* h = find(hash, picture, level)) {
            ++found_;
            return h->png;
        }
    }
    auto png = encodePng(picture, error, level);
    const std::size_t size =
        picture.pixels.size() + 3 * picture.palette.size() + (png ? png->size() : 0) + sizeof(Held);
    if (!png || size > budget_) return png;
    // Holding is a saving, never a failure: without the memory for it the
    // file is still made.
    try {
        Held held{hash, level, std::forward<P>(picture), *png};
        const std::lock_guard<std::mutex> guard(lock_);
        // Another thread may have encoded the same picture meanwhile.
        if (find(hash, held.picture, level) != nullptr) return png;
        while (!held_.empty() && bytes_ + size > budget_) {
            const Held& oldest = held_.front();
            bytes_ -= oldest.picture.pixels.size() + 3 * oldest.picture.palette.size() +
                      oldest.png.size() + sizeof(Held);
            held_.pop_front();
        }
        held_.push_back(std::move(held));
        bytes_ += size;
    } catch (const std::bad_alloc&) {
    }
    return png;
}

std::optional<Bytes> PngMemo::encode(const Picture& picture, std::string& error, int level) {
    return encodeKept(picture, error, level);
}

std::optional<Bytes> PngMemo::encode(Picture&& picture, std::string& error, int level) {
    return encodeKept(std::move(picture), error, level);
}

std::size_t PngMemo::found() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return found_;
}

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
        filterRgbRows(picture, layout->rowBytes, work.filtered.data());
    } else {
        packPaletteRows(picture, layout->depth, layout->rowBytes, work.filtered.data());
    }
    const std::span<const std::uint8_t> rows{work.filtered.data(), filteredSize};
    const std::size_t bound = zlibBound(rows.size(), level);
    if (bound == 0) {
        error = "the PNG cannot be encoded: not enough memory for the compressor";
        return std::nullopt;
    }

    // One buffer for the file, sized from the compressor's bound: the rows
    // are compressed straight into their IDAT chunk and never copied.
    Bytes png;
    png.reserve(sizeof kSignature + kChunkFrame + 13 + kChunkFrame + 1 + kChunkFrame +
                3 * picture.palette.size() + kChunkFrame + bound + kChunkFrame);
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
    const std::size_t at = png.size();
    png.resize(at + 8 + bound);
    const std::size_t compressed = zlibCompressInto(rows, level, {png.data() + at + 8, bound});
    if (compressed == 0) {
        error = "the PNG cannot be encoded: not enough memory for the compressor";
        return std::nullopt;
    }
    if (compressed > kMaxPngSide) {
        error = "the PNG cannot be encoded: its compressed rows do not fit a chunk";
        return std::nullopt;
    }
    png.resize(at + 8 + compressed);
    putBigEndian32(png.data() + at, static_cast<std::uint32_t>(compressed));
    std::memcpy(png.data() + at + 4, "IDAT", 4);
    closeChunk(png, at);
    appendChunk(png, "IEND", {});
    return png;
}

}  // namespace grptool
