// TileCover: which of a record's tiles show in its image, and the canvas
// bytes that they cover together.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "lz/canvas_area.h"

namespace grp {

// The canvas areas of one record's tiles on a grid cut by their edges: a
// record has at most 255 tiles, so at most 510 edges each way and 509 cells
// in each band of rows between two edges, kept as a bitset of kBandWords
// words. The grid thus takes at most 509 * 64 bytes (32 KB), and marking all
// of a record's tiles at most 255 * 509 * 8 word operations, however large
// the tiles are.
class TileCover {
  public:
    static constexpr std::size_t kBandWords = 8;
    static_assert(64 * kBandWords >= 2 * 255 - 1);

    // Marks the areas from the last to the first. shown[i] tells whether
    // area i holds a cell that no later area covers: whether any byte that
    // tile i writes stays in the image.
    std::vector<bool> mark(std::span<const CanvasArea> areas) {
        columns.clear();
        rows.clear();
        for (const CanvasArea& area : areas) {
            if (area.empty()) continue;
            columns.insert(columns.end(), {area.left, area.left + area.bytes});
            rows.insert(rows.end(), {area.top, area.top + area.rows});
        }
        const auto sortedUnique = [](std::vector<std::uint64_t>& edges) {
            std::sort(edges.begin(), edges.end());
            edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        };
        sortedUnique(columns);
        sortedUnique(rows);
        bits.assign(bandCount() * kBandWords, 0);

        std::vector<bool> shown(areas.size(), false);
        for (std::size_t i = areas.size(); i-- > 0;) {
            const CanvasArea& area = areas[i];
            if (area.empty()) continue;
            const std::size_t c0 = edgeIndex(columns, area.left);
            const std::size_t c1 = edgeIndex(columns, area.left + area.bytes);
            bool uncovered = false;
            for (std::size_t b = edgeIndex(rows, area.top);
                 b < edgeIndex(rows, area.top + area.rows); ++b) {
                std::uint64_t* band = &bits[b * kBandWords];
                for (std::size_t w = c0 / 64; w <= (c1 - 1) / 64; ++w) {
                    const std::uint64_t mask = wordMask(w, c0, c1);
                    uncovered = uncovered || (band[w] & mask) != mask;
                    band[w] |= mask;
                }
            }
            shown[i] = uncovered;
        }
        return shown;
    }

    // Copies the bytes of the marked cells (all that the areas cover) from
    // `from` to `to`, both images with rows of `stride` bytes.
    void copyMarked(const std::uint8_t* from, std::uint8_t* to, std::uint64_t stride) const {
        const std::size_t cells = columns.empty() ? 0 : columns.size() - 1;
        for (std::size_t b = 0; b < bandCount(); ++b) {
            const std::uint64_t* band = &bits[b * kBandWords];
            const std::uint64_t top = rows[b];
            const std::uint64_t height = rows[b + 1] - top;
            for (std::size_t c = nextCell(band, 0, cells, true); c < cells;) {
                const std::size_t end = nextCell(band, c, cells, false);
                const std::uint64_t left = columns[c];
                const std::uint64_t bytes = columns[end] - left;
                if (bytes == stride) {
                    std::memcpy(to + top * stride, from + top * stride, height * stride);
                } else {
                    for (std::uint64_t row = top; row < top + height; ++row) {
                        std::memcpy(to + row * stride + left, from + row * stride + left, bytes);
                    }
                }
                c = nextCell(band, end, cells, true);
            }
        }
    }

  private:
    [[nodiscard]] std::size_t bandCount() const { return rows.empty() ? 0 : rows.size() - 1; }

    static std::size_t edgeIndex(const std::vector<std::uint64_t>& edges, std::uint64_t edge) {
        return static_cast<std::size_t>(std::lower_bound(edges.begin(), edges.end(), edge) -
                                        edges.begin());
    }

    // The bits of cells [c0, c1) that lie in word w.
    static std::uint64_t wordMask(std::size_t w, std::size_t c0, std::size_t c1) {
        const std::size_t low = std::max(c0, 64 * w) - 64 * w;
        const std::size_t high = std::min(c1, 64 * w + 64) - 64 * w;
        const std::uint64_t below = high == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << high) - 1;
        return below & ~((std::uint64_t{1} << low) - 1);
    }

    // The first cell from `from` on whose bit is `marked`, or `cells`.
    static std::size_t nextCell(const std::uint64_t* band, std::size_t from, std::size_t cells,
                                bool marked) {
        for (std::size_t c = from; c < cells; c = (c / 64 + 1) * 64) {
            const std::uint64_t word = (marked ? band[c / 64] : ~band[c / 64]) >> (c % 64);
            if (word != 0) {
                return std::min(cells, c + static_cast<std::size_t>(std::countr_zero(word)));
            }
        }
        return cells;
    }

    std::vector<std::uint64_t> columns;  // left and right edges, in canvas bytes
    std::vector<std::uint64_t> rows;     // top and bottom edges
    std::vector<std::uint64_t> bits;     // kBandWords words a band, a bit a cell
};

}  // namespace grp
