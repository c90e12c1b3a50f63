#include "extract/record_decode.h"

#include <algorithm>

#include "common/globals.h"
#include "common/limits.h"
#include "extract/tile_kind.h"
#include "lz/decode_lz.h"

namespace grp {

std::vector<CanvasArea> placedAreas(const CheckedRecord& record, std::size_t canvasSize) {
    const ScopedImageSize size(record.header().width, record.header().height);
    const TileKind& kind = tileKindOf(record.compression());
    std::vector<CanvasArea> areas;
    areas.reserve(record.tiles().size());
    for (std::uint32_t i = 0; i < record.tiles().size(); ++i) {
        areas.push_back(kind.placedArea(record, i, canvasSize));
    }
    return areas;
}

std::uint64_t workBound(const ImageHeader& header, std::uint64_t recordBytes) {
    return kWorkBoundFactor * tileKindOf(header.compression()).workNeeded(header, recordBytes);
}

TilesInBound tilesInBound(const CheckedRecord& record) {
    const TileKind& kind = tileKindOf(record.compression());
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());
    if (!kind.decodes()) return {tileCount, 0, std::nullopt};
    const std::uint64_t bound = workBound(record.header(), record.bytes().size());
    // The furthest work asked of each stream so far.
    std::vector<std::pair<TileDecoder::Stream, std::uint64_t>> streams;
    std::uint64_t work = 0;
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        const TileDecoder::Stream stream = TileDecoder::streamOf(record, i);
        const std::uint64_t asked = kind.decodeWork(record, i);
        auto known = std::find_if(streams.begin(), streams.end(),
                                  [&](const auto& s) { return s.first == stream; });
        if (known == streams.end()) known = streams.insert(streams.end(), {stream, 0});
        if (asked <= known->second) continue;
        const std::uint64_t more = work + (asked - known->second);
        if (more > bound) return {i, work, more};
        work = more;
        known->second = asked;
    }
    return {tileCount, work, std::nullopt};
}

std::span<std::uint8_t> TileDecoder::tileBuffer(std::int32_t width, std::int32_t height) {
    const std::size_t bytes = DecodeLZ::bufferBytes(width, height);
    if (tilePixelBytes < bytes) {
        // Not cleared: a decode writes every byte its placement reads. The
        // pixels of the last tile go with the old buffer.
        tilePixels = std::make_unique_for_overwrite<std::uint8_t[]>(bytes);
        tilePixelBytes = bytes;
        last.reset();
    }
    return {tilePixels.get(), bytes};
}

TileDecoder::Stream TileDecoder::streamOf(const CheckedRecord& record, std::uint32_t index) {
    const CheckedTile& tile = record.tiles()[index];
    return {tile.data.data(), tile.data.size(), tile.entry.width, tile.entry.height};
}

std::optional<Damage> TileDecoder::placeTile(const CheckedRecord& record, std::uint32_t index,
                                             std::span<std::uint8_t> canvas) {
    const TileKind& kind = tileKindOf(record.compression());
    const CheckedTile& tile = record.tiles()[index];
    if (!kind.decodes()) {
        kind.place(record, index, tile.data.bytes(), canvas);
        return std::nullopt;
    }

    // The buffer may hold the pixels already: those of the same stream and
    // tile size, decoded as far as this tile shows or further (cleanly, or
    // exactly as far, damage and all).
    const std::span<std::uint8_t> pixels = tileBuffer(tile.entry.width, tile.entry.height);
    const Stream stream = streamOf(record, index);
    const Reach reach =
        last && last->stream == stream ? kind.reach(record, last->index, index) : Reach::Short;
    std::optional<Damage> damage;
    if (reach == Reach::Same) {
        damage = last->damage;
        if (damage) damage->tile = index;
    } else if (reach != Reach::Further || last->damage) {
        damage = kind.decode(record, index, pixels);
        last = Decoded{stream, index, damage};
    }
    kind.place(record, index, pixels, canvas);
    return damage;
}

std::span<const std::uint8_t> TileDecoder::decodeShared(const CheckedRecord& record,
                                                        std::span<const std::uint32_t> group,
                                                        const TileCover& cover,
                                                        std::span<std::optional<Damage>> damage,
                                                        StreamUse& use) {
    const TileEntry& entry = record.tiles()[group[0]].entry;
    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    last.reset();  // the buffer will hold another decode
    use = tileKindOf(record.compression())
              .decodeShared(record, group, cover, pixels, damage, scratch);
    return pixels;
}

namespace {

// Places the cells that tile `index` owns in `cover` from its pixels `source`
// (the tile's decode, or its stored bytes).
void placeOwnedCells(const TileKind& kind, const CheckedRecord& record, std::uint32_t index,
                     const TileCover& cover, std::span<const std::uint8_t> source,
                     std::span<std::uint8_t> canvas) {
    for (const TileCover::OwnedRun& run : cover.ownedBy(index)) {
        kind.placePart(record, index, source, canvas, cover.areaOf(run));
    }
}

}  // namespace

std::optional<Damage> placeShownTiles(const CheckedRecord& record, std::uint32_t tileCount,
                                      TileCover& cover, std::span<std::uint8_t> canvas,
                                      TileDecoder& tiles, StreamUse& reads) {
    const TileKind& kind = tileKindOf(record.compression());
    tiles.startRecord();
    reads = {};
    std::vector<CanvasArea> areas = placedAreas(record, canvas.size());
    tileCount = std::min(tileCount, static_cast<std::uint32_t>(areas.size()));
    // The tiles after them place nothing.
    std::fill(areas.begin() + tileCount, areas.end(), CanvasArea{});
    const std::vector<bool> shown = cover.mark(areas);
    // One warning an entry, for the first damaged tile: a record can hold
    // 255 tiles that share one cut stream.
    std::optional<Damage> warning;
    // Each cell is placed from the tile that owns it, so the tiles can be
    // placed in any order: those on one stream (a record may point its 255
    // tiles at a few streams, in any order) one after another from a single
    // decode, as far as the furthest of them shows.
    std::vector<bool> placed(tileCount, false);
    std::vector<std::uint32_t> group;
    std::array<std::optional<Damage>, 255> damage;
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        if (!shown[i] || placed[i]) continue;
        if (!kind.decodes()) {
            placeOwnedCells(kind, record, i, cover, record.tiles()[i].data.bytes(), canvas);
            continue;
        }
        const TileDecoder::Stream stream = TileDecoder::streamOf(record, i);
        group.assign(1, i);
        for (std::uint32_t j = i + 1; j < tileCount; ++j) {
            if (shown[j] && !placed[j] && TileDecoder::streamOf(record, j) == stream) {
                group.push_back(j);
                placed[j] = true;
            }
        }
        StreamUse use;
        const std::span<const std::uint8_t> pixels =
            tiles.decodeShared(record, group, cover, std::span(damage).first(group.size()), use);
        const std::uint64_t dataOffset = record.tiles()[i].entry.dataOffset;
        reads.bytes = std::max(reads.bytes, dataOffset + use.bytes);
        reads.pastEnd = reads.pastEnd || use.pastEnd;
        for (std::size_t k = 0; k < group.size(); ++k) {
            placeOwnedCells(kind, record, group[k], cover, pixels, canvas);
            if (damage[k] && (!warning || damage[k]->tile < warning->tile)) warning = damage[k];
        }
    }
    cover.forgetOwners();
    return warning;
}

namespace {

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

// The first `tileCount` tiles decoded and placed whole in order; the damage
// of the first damaged tile of which some byte stays in the image.
std::optional<Damage> placeEveryTile(const CheckedRecord& record, std::uint32_t tileCount,
                                     CanvasLayout layout, std::span<std::uint8_t> canvas,
                                     TileDecoder& tiles) {
    const ImageHeader& header = record.header();
    std::vector<std::optional<Damage>> problems(tileCount);
    tiles.startRecord();
    for (std::uint32_t i = 0; i < tileCount; ++i) problems[i] = tiles.placeTile(record, i, canvas);
    // Every area lies in the image, which lies in the canvas.
    std::vector<CanvasArea> areas = placedAreas(record, canvas.size());
    areas.resize(tileCount);
    const std::vector<bool> shown =
        shownByPainting(areas, canvasRowBytes(layout, header.width),
                        std::min<std::uint64_t>(
                            canvasImageBytes(layout, header.width, header.height), canvas.size()));
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        if (problems[i] && shown[i]) return problems[i];
    }
    return std::nullopt;
}

// The sizes of a record at this one's offset that decode as this one did,
// whose decodes read its first `reads.bytes` bytes: none of them past its end,
// every byte that they and the check read there, and a work bound that lets
// the same tiles in (it grows with the record's size).
RecordSizes sizesDecodingAlike(const CheckedRecord& record, const TilesInBound& bounded,
                               const StreamUse& reads) {
    const auto size = static_cast<std::uint32_t>(record.bytes().size());
    if (reads.pastEnd) return {size, size};
    const ImageHeader& header = record.header();
    // The first size from `low` to `high` that `fits`, which holds of every
    // size after one it holds of (`high` when it holds of none before).
    const auto firstWhere = [&](std::uint32_t low, std::uint32_t high, auto&& fits) {
        while (low < high) {
            const std::uint32_t middle = low + (high - low) / 2;
            if (fits(middle)) {
                high = middle;
            } else {
                low = middle + 1;
            }
        }
        return low;
    };
    constexpr auto kLargest = static_cast<std::uint32_t>(kRecordBufferSize);
    // All inside the record, since no decode ran past its end.
    const auto read = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(checkedBytes(record), reads.bytes), size));
    const std::uint32_t first = firstWhere(
        read, size, [&](std::uint32_t s) { return workBound(header, s) >= bounded.work; });
    std::uint32_t last = kLargest;
    if (bounded.next) {
        last = firstWhere(size, kLargest, [&](std::uint32_t s) {
            return workBound(header, s + 1) >= *bounded.next;
        });
    }
    return {first, last};
}

}  // namespace

void decodeRecord(ByteView record, TileDecoder& tiles, DecodedRecord& decoded, TileWork work,
                  std::span<std::uint8_t> canvas) {
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(record.size(), UINT32_MAX));
    // Until the tiles are decoded only the record's own size gives the same.
    RecordSizes alike{size, size};
    decoded.skipped = isSkippedRecord(record);
    decoded.refused.reset();
    decoded.layout.reset();
    decoded.paletteBytes = 0;
    decoded.inCanvas = !canvas.empty();
    decoded.warning.reset();
    const auto done = [&] { decoded.setSameDecodeSizes(alike); };
    if (decoded.skipped) return done();
    const auto check = checkRecord(record);
    const CheckedRecord* checked = check.value();
    if (!checked) {
        decoded.refused = check.damage();
        return done();
    }
    decoded.header = checked->header();
    decoded.layout = checked->layout();
    // Without a layout nothing is placed (no tile has an area) and nothing
    // shows, so such a record has no warning either.
    if (!decoded.layout) return done();
    const ByteView palette = checked->palette();
    decoded.paletteBytes = std::min(palette.size(), decoded.palette.size());
    std::copy_n(palette.data(), decoded.paletteBytes, decoded.palette.begin());

    const TilesInBound bounded = tilesInBound(*checked);
    const auto boundDamage = [&]() -> std::optional<Damage> {
        const auto tileCount = static_cast<std::uint32_t>(checked->tiles().size());
        if (bounded.tiles == tileCount) return std::nullopt;
        return Damage{
            .kind = DamageKind::WorkBoundReached, .count = tileCount, .tile = bounded.tiles};
    };
    const ScopedImageSize imageSize(decoded.header.width, decoded.header.height);
    if (work == TileWork::Every) {
        decoded.warning = placeEveryTile(*checked, bounded.tiles, *decoded.layout, canvas, tiles);
        if (const auto damage = boundDamage()) decoded.warning = damage;
        return done();
    }
    if (canvas.empty()) {
        // Not cleared: only the cells of the cover are read, and the tiles
        // write all of them.
        if (!decoded.pixels) {
            decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(kCanvasSize);
        }
        canvas = std::span(decoded.pixels.get(), kCanvasSize);
    }
    StreamUse reads;
    decoded.warning = placeShownTiles(*checked, bounded.tiles, decoded.cover, canvas, tiles, reads);
    if (const auto damage = boundDamage()) decoded.warning = damage;
    alike = sizesDecodingAlike(*checked, bounded, reads);
    done();
}

}  // namespace grp
