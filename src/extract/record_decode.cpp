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
                                                        std::span<std::optional<Damage>> damage) {
    const TileEntry& entry = record.tiles()[group[0]].entry;
    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    last.reset();  // the buffer will hold another decode
    tileKindOf(record.compression()).decodeShared(record, group, cover, pixels, damage, scratch);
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

std::optional<Damage> placeShownTiles(const CheckedRecord& record, TileCover& cover,
                                      std::span<std::uint8_t> canvas, TileDecoder& tiles) {
    const TileKind& kind = tileKindOf(record.compression());
    tiles.startRecord();
    const std::vector<bool> shown = cover.mark(placedAreas(record, canvas.size()));
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());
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
        const std::span<const std::uint8_t> pixels =
            tiles.decodeShared(record, group, cover, std::span(damage).first(group.size()));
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

// Every tile decoded and placed whole in order; the damage of the first
// damaged tile of which some byte stays in the image.
std::optional<Damage> placeEveryTile(const CheckedRecord& record, CanvasLayout layout,
                                     std::span<std::uint8_t> canvas, TileDecoder& tiles) {
    const ImageHeader& header = record.header();
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());
    std::vector<std::optional<Damage>> problems(tileCount);
    tiles.startRecord();
    for (std::uint32_t i = 0; i < tileCount; ++i) problems[i] = tiles.placeTile(record, i, canvas);
    // Every area lies in the image, which lies in the canvas.
    const std::vector<bool> shown =
        shownByPainting(placedAreas(record, canvas.size()), canvasRowBytes(layout, header.width),
                        std::min<std::uint64_t>(
                            canvasImageBytes(layout, header.width, header.height), canvas.size()));
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        if (problems[i] && shown[i]) return problems[i];
    }
    return std::nullopt;
}

}  // namespace

void decodeRecord(ByteView record, TileDecoder& tiles, DecodedRecord& decoded, TileWork work,
                  std::span<std::uint8_t> canvas) {
    decoded.skipped = isSkippedRecord(record);
    decoded.refused.reset();
    decoded.layout.reset();
    decoded.paletteBytes = 0;
    decoded.inCanvas = !canvas.empty();
    decoded.warning.reset();
    if (decoded.skipped) return;
    const auto check = checkRecord(record);
    const CheckedRecord* checked = check.value();
    if (!checked) {
        decoded.refused = check.damage();
        return;
    }
    decoded.header = checked->header();
    decoded.layout = checked->layout();
    // Without a layout nothing is placed (no tile has an area) and nothing
    // shows, so such a record has no warning either.
    if (!decoded.layout) return;
    const ByteView palette = checked->palette();
    decoded.paletteBytes = std::min(palette.size(), decoded.palette.size());
    std::copy_n(palette.data(), decoded.paletteBytes, decoded.palette.begin());

    const ScopedImageSize size(decoded.header.width, decoded.header.height);
    if (work == TileWork::Every) {
        decoded.warning = placeEveryTile(*checked, *decoded.layout, canvas, tiles);
        return;
    }
    if (canvas.empty()) {
        // Not cleared: only the cells of the cover are read, and the tiles
        // write all of them.
        if (!decoded.pixels) {
            decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(kCanvasSize);
        }
        canvas = std::span(decoded.pixels.get(), kCanvasSize);
    }
    decoded.warning = placeShownTiles(*checked, decoded.cover, canvas, tiles);
}

}  // namespace grp
