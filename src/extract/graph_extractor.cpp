#include "extract/graph_extractor.h"
#include "common/printable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <vector>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "dct/jpeg_load.h"
#include "extract/archive_path.h"
#include "extract/grp_directory.h"
#include "extract/record_check.h"
#include "lz/canvas_area.h"
#include "lz/decode_lz.h"
#include "platform/platform.h"

namespace grp {
namespace {

using std::to_string;

RecordOutcome afterWrite(WriteStatus status, bool damaged) {
    // The writer warned: no file for this entry, and the run goes on.
    if (status == WriteStatus::Refused) return RecordOutcome::Refused;
    if (status != WriteStatus::Written) return RecordOutcome::Fatal;
    return damaged ? RecordOutcome::WrittenDamaged : RecordOutcome::Written;
}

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

// The plain path's own way of telling which tiles show: every byte that each
// area writes, painted with its tile's index in turn (a record has at most
// 255 tiles, so 255 marks a byte that none writes).
std::vector<bool> shownByPainting(std::span<const CanvasArea> areas, std::uint64_t stride,
                                  std::uint64_t imageBytes) {
    std::vector<std::uint8_t> owner(static_cast<std::size_t>(imageBytes), 0xFF);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const CanvasArea& area = areas[i];
        for (std::uint64_t row = area.top; row < area.top + area.rows; ++row) {
            const auto at = owner.begin() + static_cast<std::ptrdiff_t>(row * stride + area.left);
            std::fill(at, at + static_cast<std::ptrdiff_t>(area.bytes),
                      static_cast<std::uint8_t>(i));
        }
    }
    std::vector<bool> shown(areas.size(), false);
    for (const std::uint8_t tile : owner) {
        if (tile != 0xFF) shown[tile] = true;
    }
    return shown;
}

// What the placement of each of the record's tiles writes into `canvas`.
std::vector<CanvasArea> placedAreas(const CheckedRecord& record, std::size_t canvasSize) {
    const ImageHeader& header = record.header();
    std::vector<CanvasArea> areas;
    areas.reserve(record.tiles().size());
    for (const CheckedTile& tile : record.tiles()) {
        const TileEntry& entry = tile.entry;
        // LZ and DCT tiles are placed from the tile buffer of
        // GraphExtractor::tileBuffer, stored tiles from the record.
        const std::size_t buffer = DecodeLZ::bufferBytes(entry.width, entry.height);
        switch (record.compression()) {
            case Compression::Dct:
                areas.push_back(JpegLoad::placedArea(entry.width, entry.height, entry.x, entry.y,
                                                     canvasSize, buffer));
                break;
            case Compression::Stored:
                areas.push_back(DecodeLZ::placedArea(entry.width, entry.height, entry.x, entry.y,
                                                     header.pixelFormat, canvasSize,
                                                     tile.data.size()));
                break;
            case Compression::Lz:
                areas.push_back(DecodeLZ::placedArea(entry.width, entry.height, entry.x, entry.y,
                                                     header.pixelFormat, canvasSize, buffer));
                break;
        }
    }
    return areas;
}

int coloursOf(CanvasLayout layout) {
    switch (layout) {
        case CanvasLayout::Nibbles4: return 16;
        case CanvasLayout::Bytes8: return 256;
        case CanvasLayout::Rgb24: return 0;
    }
    return 0;
}

}  // namespace

// The placements of the last few distinct records of a run, so that an
// entry whose record was decoded just before (the same offset and size, so
// the same bytes) is not decoded again: a directory may point all of its
// entries at one record. A placement is the record's canvas bytes after
// its tiles were placed, with the grid of the areas they cover: replaying
// copies only those areas, so that the rest keeps what the entry before
// left (and a 16-colour canvas the nibble exchange of the last write).
// Memory: kEntries records of at most the canvas (462,848 bytes) and a
// 32 KB grid each, under 2 MB in all, whatever the archive holds; a few
// records rather than one, so that entries taking turns between two or
// three records are not decoded each time either.
class ReplayCache {
  public:
    static constexpr std::size_t kEntries = 4;

    struct Placement {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::vector<std::uint8_t> pixels;  // the image's bytes of the canvas
        TileCover cover;
        std::optional<Damage> warning;
    };

    // The placement of the record at offset and size, moved to the front.
    Placement* find(std::uint32_t offset, std::uint32_t size) {
        for (auto it = placements.begin(); it != placements.end(); ++it) {
            if (it->offset == offset && it->size == size) {
                std::rotate(placements.begin(), it, it + 1);
                return &placements.front();
            }
        }
        return nullptr;
    }

    // A placement at the front, dropping the least recently used when full
    // (its buffers are used again).
    Placement& add(std::uint32_t offset, std::uint32_t size) {
        if (placements.size() < kEntries) placements.emplace_back();
        std::rotate(placements.begin(), placements.end() - 1, placements.end());
        Placement& placement = placements.front();
        placement.offset = offset;
        placement.size = size;
        return placement;
    }

  private:
    std::vector<Placement> placements;  // the most recently used first
};

void leaveCanvasAsWritten(const FinishedImage& image) {
    if (image.layout != CanvasLayout::Nibbles4) return;
    const std::uint64_t bytes = image.imageBytes();
    if (bytes > image.canvas.size()) return;
    BmpSave::exchangeNibbles(image.canvas.first(static_cast<std::size_t>(bytes)));
}

WriteStatus writeBmp(const FinishedImage& image, Console& console) {
    leaveCanvasAsWritten(image);
    BmpSave bmp;
    if (image.colours == 0) return bmp.writeRgb(image.entryName, image.canvas, console);
    bmp.setPalette(image.palette);
    return bmp.writeIndexed(image.entryName, image.colours, image.canvas, console);
}

void GraphExtractor::warn(const std::string& entryName, const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "warning: " << printableName(entryName) << ": " << what << '\n';
}

void GraphExtractor::error(const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "error: " << what << '\n';
}

std::span<std::uint8_t> GraphExtractor::tileBuffer(std::int32_t width, std::int32_t height) {
    const std::size_t bytes = DecodeLZ::bufferBytes(width, height);
    if (tilePixels.size() < bytes) tilePixels.resize(bytes);
    return std::span(tilePixels).first(bytes);
}

RunStatus GraphExtractor::extractArchive(std::FILE* archive) {
    // Value-initialised: the first image's uncovered pixels start black.
    std::vector<std::uint8_t> canvas(kCanvasSize);
    std::vector<std::uint8_t> recordBuffer(kRecordBufferSize);
    std::vector<std::uint8_t> directoryBuffer(kDirectoryBufferSize);
    ReplayCache replays;

    const auto loaded = loadDirectory(archive, directoryBuffer);
    const Directory* directory = loaded.value();
    if (!directory) {
        error(describe(loaded.damage()));
        return RunStatus::Failed;
    }
    const std::uint32_t entryCount = directory->header.entryCount;

    for (std::uint32_t i = 0; i < entryCount; ++i) {
        char countdown[16];
        std::snprintf(countdown, sizeof countdown, "%4d\r", static_cast<int>(entryCount - i - 1));
        console.out << countdown << std::flush;

        auto finished = [&](RecordOutcome outcome) {
            if (observer) observer(i, entryCount, outcome);
            return outcome;
        };
        const EntryRecord read = readEntryRecord(archive, *directory, i, recordBuffer);
        const std::string name = read.storedName ? makeEntryName(*read.storedName) : std::string();
        const ByteView* record = read.record.value();
        if (!record) {
            warn(read.storedName ? name : "entry " + to_string(i), describe(read.record.damage()));
            finished(RecordOutcome::Refused);
            continue;
        }
        const RecordOutcome outcome = extractRecord(name, *record, canvas, &replays,
                                                    read.entry.recordOffset, read.entry.recordSize);
        if (finished(outcome) == RecordOutcome::Fatal) return RunStatus::Failed;
    }

    console.out << "completed!\n" << std::flush;
    return RunStatus::Completed;
}

RecordOutcome GraphExtractor::extractImage(const std::string& entryName, ByteView record,
                                           std::span<std::uint8_t> canvas) {
    return extractRecord(entryName, record, canvas, nullptr, 0, 0);
}

RecordOutcome GraphExtractor::extractRecord(const std::string& entryName, ByteView record,
                                            std::span<std::uint8_t> canvas, ReplayCache* replays,
                                            std::uint32_t offset, std::uint32_t size) {
    if (isSkippedRecord(record)) return RecordOutcome::Skipped;
    const auto check = checkRecord(record);
    const CheckedRecord* checked = check.value();
    if (!checked) {
        warn(entryName, describe(check.damage()));
        return RecordOutcome::Refused;
    }
    const ImageHeader& header = checked->header();
    g_imageWidth = header.width;
    g_imageHeight = header.height;
    const std::optional<CanvasLayout> placed = checked->layout();
    if (!placed) {
        // Pixel formats without a layout place nothing and write no file;
        // their records are not kept, since they cost nothing to go through
        // again. Nothing of them shows, so they have no warning either.
        (void)placeTiles(entryName, *checked, canvas, nullptr, offset, size);
        return RecordOutcome::NoFile;
    }
    const CanvasLayout layout = *placed;

    std::optional<Damage> warning;
    ReplayCache::Placement* replay = shortcuts && replays ? replays->find(offset, size) : nullptr;
    if (replay) {
        replay->cover.copyMarked(replay->pixels.data(), canvas.data(),
                                 canvasRowBytes(layout, header.width));
        warning = replay->warning;
        if (warning) warn(entryName, describe(*warning));
    } else {
        warning = placeTiles(entryName, *checked, canvas, replays, offset, size);
    }

    const FinishedImage image{entryName,         header.width, header.height,     layout,
                              coloursOf(layout), canvas,       checked->palette()};
    return afterWrite(writer(image, console), warning.has_value());
}

std::optional<Damage> GraphExtractor::placeTiles(const std::string& entryName,
                                                 const CheckedRecord& record,
                                                 std::span<std::uint8_t> canvas,
                                                 ReplayCache* keepIn, std::uint32_t offset,
                                                 std::uint32_t size) {
    const ImageHeader& header = record.header();
    const std::vector<CanvasArea> areas = placedAreas(record, canvas.size());
    const auto layout = record.layout();
    // Every area lies in the image, which lies in the canvas (or there are none).
    const std::uint64_t stride = layout ? canvasRowBytes(*layout, header.width) : 0;
    const std::uint64_t imageBytes =
        layout ? std::min<std::uint64_t>(canvasImageBytes(*layout, header.width, header.height),
                                         canvas.size())
               : 0;
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());

    // One warning an entry, for the first damaged tile: a record can hold
    // 255 tiles that share one cut stream.
    std::optional<Damage> warning;
    if (!shortcuts) {
        std::vector<std::optional<Damage>> problems(tileCount);
        for (std::uint32_t i = 0; i < tileCount; ++i) problems[i] = placeTile(record, i, canvas);
        const std::vector<bool> shown = shownByPainting(areas, stride, imageBytes);
        for (std::uint32_t i = 0; i < tileCount && !warning; ++i) {
            if (problems[i] && shown[i]) warning = problems[i];
        }
        if (warning) warn(entryName, describe(*warning));
        return warning;
    }

    // Only the tiles of which some byte stays in the image are decoded.
    TileCover cover;
    const std::vector<bool> shown = cover.mark(areas);
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        if (!shown[i]) continue;
        const auto problem = placeTile(record, i, canvas);
        if (problem && !warning) {
            warn(entryName, describe(*problem));
            warning = problem;
        }
    }
    if (keepIn) {
        ReplayCache::Placement& placement = keepIn->add(offset, size);
        placement.pixels.assign(canvas.begin(),
                                canvas.begin() + static_cast<std::ptrdiff_t>(imageBytes));
        placement.cover = std::move(cover);
        placement.warning = warning;
    }
    return warning;
}

std::optional<Damage> GraphExtractor::placeTile(const CheckedRecord& record, std::uint32_t index,
                                                std::span<std::uint8_t> canvas) {
    const ImageHeader& header = record.header();
    const CheckedTile& tile = record.tiles()[index];
    const TileEntry& entry = tile.entry;
    switch (record.compression()) {
        case Compression::Dct: {
            JpegLoad decoder(entry.width, entry.height, tileBuffer(entry.width, entry.height));
            // Only the part inside the image is decoded: a tile may be far
            // larger than its image.
            const std::int32_t visibleWidth = std::max(0, header.width - entry.x);
            const std::int32_t visibleHeight = std::max(0, header.height - entry.y);
            const DctResult result = decoder.decodeVisible(tile.data, visibleWidth, visibleHeight);
            decoder.putTile(decoder.tilePixels(), canvas, entry.x, entry.y);
            if (result.streamRanOut)
                return Damage{.kind = DamageKind::DctStreamPastEnd, .tile = index};
            return std::nullopt;
        }
        case Compression::Stored: {
            const DecodeLZ decoder(entry.width, entry.height, {});
            decoder.putTile(tile.data.bytes(), canvas, entry.x, entry.y, header.pixelFormat);
            return std::nullopt;
        }
        case Compression::Lz: break;
    }
    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    DecodeLZ decoder(entry.width, entry.height, pixels);
    // Only the rows inside the image are decoded: the rows below never show,
    // and a tile may be far taller than its image.
    const std::uint32_t rows = entry.y < header.height
                                   ? std::min<std::uint32_t>(entry.height, header.height - entry.y)
                                   : 0;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(
        pixels.size(), DecodeLZ::sourceBytes(header.pixelFormat, entry.width, rows)));
    const LzResult result = decoder.decode(tile.data, pixels, wanted);
    // What the stream did not write is 0, as in a fresh buffer: only the
    // bytes that the placement reads are cleared.
    if (result.written < wanted) {
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(result.written),
                  pixels.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
    }
    decoder.putTile(decoder.tilePixels(), canvas, entry.x, entry.y, header.pixelFormat);
    if (result.stop == LzStop::None) return std::nullopt;
    return Damage{.kind = DamageKind::LzStreamStopped,
                  .size = result.outputSize,
                  .tile = index,
                  .written = result.written,
                  .lzStop = result.stop};
}

}  // namespace grp
