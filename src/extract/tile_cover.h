// TileCover: which of a record's tiles show in its image, and the canvas
// bytes that they cover together.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "common/canvas_area.h"

namespace grp {

// The canvas areas of one record's tiles on a grid cut by their edges: a
// record has at most 255 tiles, so at most 510 edges each way and 509 cells
// in each band of rows between two edges, kept as a bitset of kBandWords
// words. The grid thus takes at most 509 * 64 bytes (32 KB), and marking all
// of a record's tiles at most 255 * 509 * 8 word operations, however large
// the tiles are.
//
// Each cell is owned by the last area over it: that tile's bytes are what
// the cell holds once all are placed. Placing every tile's owned cells only
// thus gives the canvas of placing the tiles whole one after another, in any
// order of the tiles, with each byte written once.
class TileCover {
  public:
    static constexpr std::size_t kBandWords = 8;
    static_assert(64 * kBandWords >= 2 * 255 - 1);

    // Cells [first, end) of band `band` (at most 509 cells a band, 509 bands).
    struct OwnedRun {
        std::uint16_t band = 0;
        std::uint16_t first = 0;
        std::uint16_t end = 0;
    };

    // Marks the areas from the last to the first. shown[i] tells whether
    // area i holds a cell that no later area covers: whether any byte that
    // tile i writes stays in the image; ownedBy(i) then lists those cells.
    std::vector<bool> mark(std::span<const CanvasArea> areas) {
        columns.clear();
        rows.clear();
        owned.clear();
        ownedRanges.assign(areas.size(), {});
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
            ownedRanges[i].first = ownedRanges[i].second = owned.size();
            if (area.empty()) continue;
            const std::size_t c0 = edgeIndex(columns, area.left);
            const std::size_t c1 = edgeIndex(columns, area.left + area.bytes);
            for (std::size_t b = edgeIndex(rows, area.top);
                 b < edgeIndex(rows, area.top + area.rows); ++b) {
                std::uint64_t* band = &bits[b * kBandWords];
                // The cells this area is the first to mark are its own;
                // a run of them may go on across a word's end.
                bool inRun = false;
                for (std::size_t w = c0 / 64; w <= (c1 - 1) / 64; ++w) {
                    const std::uint64_t mask = wordMask(w, c0, c1);
                    const std::uint64_t fresh = mask & ~band[w];
                    band[w] |= mask;
                    std::size_t at = 0;
                    while (at < 64) {
                        const std::uint64_t rest = fresh >> at;
                        if (inRun) {
                            const auto ones = static_cast<std::size_t>(std::countr_one(rest));
                            at += ones;
                            if (at >= 64) break;  // the run goes on in the next word
                            owned.back().end = static_cast<std::uint16_t>(64 * w + at);
                            inRun = false;
                        } else {
                            if (rest == 0) break;
                            at += static_cast<std::size_t>(std::countr_zero(rest));
                            const auto cell = static_cast<std::uint16_t>(64 * w + at);
                            owned.push_back({static_cast<std::uint16_t>(b), cell, cell});
                            inRun = true;
                        }
                    }
                }
                if (inRun) owned.back().end = static_cast<std::uint16_t>(c1);
            }
            ownedRanges[i].second = owned.size();
            shown[i] = ownedRanges[i].second > ownedRanges[i].first;
        }
        return shown;
    }

    // The cells that area i of the last mark() owns, band by band from the
    // top, left to right (until forgetOwners()).
    [[nodiscard]] std::span<const OwnedRun> ownedBy(std::size_t i) const {
        const auto [first, end] = ownedRanges[i];
        return std::span(owned).subspan(first, end - first);
    }

    // Drops the runs of the last mark(), which only placing the tiles needs:
    // a cover is kept with its placement, and a record can have a run for
    // each of its 509 * 509 cells (1.5 MB of them).
    void forgetOwners() {
        constexpr std::size_t kKeptRuns = 4096;
        owned.clear();
        ownedRanges.clear();
        if (owned.capacity() > kKeptRuns) {
            owned.shrink_to_fit();
            ownedRanges.shrink_to_fit();
        }
    }

    // The canvas bytes of a run: rows and bytes within its band.
    [[nodiscard]] CanvasArea areaOf(const OwnedRun& run) const {
        return {rows[run.band], rows[run.band + 1u] - rows[run.band], columns[run.first],
                columns[run.end] - columns[run.first]};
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

    // Whether the marked cells are exactly bytes [0, stride) of rows
    // [0, rowCount): an image of rows of `stride` bytes that its areas cover
    // whole, and nothing past it, so that copyMarked copies the image's bytes
    // and no other.
    [[nodiscard]] bool coversExactly(std::uint64_t stride, std::uint64_t rowCount) const {
        if (columns.empty() || columns.front() != 0 || columns.back() != stride ||
            rows.front() != 0 || rows.back() != rowCount) {
            return false;
        }
        const std::size_t cells = columns.size() - 1;
        for (std::size_t b = 0; b < bandCount(); ++b) {
            if (nextCell(&bits[b * kBandWords], 0, cells, false) != cells) return false;
        }
        return true;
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
    std::vector<OwnedRun> owned;         // the areas' runs, the last area's first
    std::vector<std::pair<std::size_t, std::size_t>> ownedRanges;  // area i's runs in owned
};

}  // namespace grp
