#include "extract/record_decode.h"

#include <algorithm>

#include "common/globals.h"
#include "common/limits.h"
#include "dct/jpeg_load.h"
#include "lz/decode_lz.h"

namespace grp {

std::vector<CanvasArea> placedAreas(const CheckedRecord& record, std::size_t canvasSize) {
    const ImageHeader& header = record.header();
    std::vector<CanvasArea> areas;
    areas.reserve(record.tiles().size());
    for (const CheckedTile& tile : record.tiles()) {
        const TileEntry& entry = tile.entry;
        // LZ and DCT tiles are placed from the tile buffer of
        // TileDecoder::tileBuffer, stored tiles from the record.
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

TileDecoder::Region TileDecoder::regionOf(const CheckedRecord& record, std::uint32_t index) {
    const ImageHeader& header = record.header();
    const TileEntry& entry = record.tiles()[index].entry;
    if (record.compression() == Compression::Dct) {
        // Only the part inside the image is decoded: a tile may be far
        // larger than its image.
        return {std::min<std::uint64_t>(std::max(0, header.width - entry.x), entry.width),
                std::min<std::uint64_t>(std::max(0, header.height - entry.y), entry.height)};
    }
    // Only the rows inside the image are decoded: the rows below never
    // show, and a tile may be far taller than its image.
    const std::uint32_t rows = entry.y < header.height
                                   ? std::min<std::uint32_t>(entry.height, header.height - entry.y)
                                   : 0;
    return {std::min<std::uint64_t>(DecodeLZ::bufferBytes(entry.width, entry.height),
                                    DecodeLZ::sourceBytes(header.pixelFormat, entry.width, rows)),
            0};
}

TileDecoder::Stream TileDecoder::streamOf(const CheckedRecord& record, std::uint32_t index) {
    const CheckedTile& tile = record.tiles()[index];
    return {tile.data.data(), tile.data.size(), tile.entry.width, tile.entry.height};
}

bool TileDecoder::decode(const CheckedRecord& record, std::uint32_t index, Region region) {
    const CheckedTile& tile = record.tiles()[index];
    const TileEntry& entry = tile.entry;
    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    bool clean = true;
    if (record.compression() == Compression::Dct) {
        JpegLoad decoder(entry.width, entry.height, pixels);
        clean = !decoder
                     .decodeVisible(tile.data, static_cast<std::int32_t>(region.a),
                                    static_cast<std::int32_t>(region.b))
                     .streamRanOut;
    } else {
        DecodeLZ decoder(entry.width, entry.height, pixels);
        const auto wanted = static_cast<std::size_t>(region.a);
        lastLz = decoder.decode(tile.data, pixels, wanted);
        // What the stream did not write is 0, as in a fresh buffer: only
        // the bytes that the placement reads are cleared.
        if (lastLz.written < wanted) {
            std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(lastLz.written),
                      pixels.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
        }
        clean = lastLz.stop == LzStop::None;
    }
    last = Decoded{streamOf(record, index), region, clean};
    return clean;
}

std::optional<Damage> TileDecoder::placeTile(const CheckedRecord& record, std::uint32_t index,
                                             std::span<std::uint8_t> canvas) {
    const ImageHeader& header = record.header();
    const CheckedTile& tile = record.tiles()[index];
    const TileEntry& entry = tile.entry;
    if (record.compression() == Compression::Stored) {
        const DecodeLZ decoder(entry.width, entry.height, {});
        decoder.putTile(tile.data.bytes(), canvas, entry.x, entry.y, header.pixelFormat);
        return std::nullopt;
    }

    // The buffer may hold the pixels already: those of the same stream and
    // tile size, decoded as far as this tile shows or further (cleanly, or
    // exactly as far, damage and all).
    const Region own = regionOf(record, index);
    const Stream stream = streamOf(record, index);
    bool clean = false;
    if (last && last->stream == stream && last->region == own) {
        clean = last->clean;
    } else if (last && last->stream == stream && last->clean && last->region.covers(own)) {
        clean = true;
    } else {
        clean = decode(record, index, own);
    }

    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    if (record.compression() == Compression::Dct) {
        const JpegLoad placer(entry.width, entry.height, pixels);
        placer.putTile(pixels, canvas, entry.x, entry.y);
        if (clean) return std::nullopt;
        return Damage{.kind = DamageKind::DctStreamPastEnd, .tile = index};
    }
    const DecodeLZ placer(entry.width, entry.height, {});
    placer.putTile(pixels, canvas, entry.x, entry.y, header.pixelFormat);
    if (clean) return std::nullopt;
    return Damage{.kind = DamageKind::LzStreamStopped,
                  .size = lastLz.outputSize,
                  .tile = index,
                  .written = lastLz.written,
                  .lzStop = lastLz.stop};
}

std::span<const std::uint8_t> TileDecoder::decodeShared(const CheckedRecord& record,
                                                        std::span<const std::uint32_t> group,
                                                        const TileCover& cover,
                                                        std::span<std::optional<Damage>> damage) {
    const CheckedTile& tile = record.tiles()[group[0]];
    const TileEntry& entry = tile.entry;
    Region wide;
    for (const std::uint32_t index : group) wide = wide.widest(regionOf(record, index));
    const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
    last.reset();  // the buffer will hold another decode

    if (record.compression() == Compression::Dct) {
        // A tile that shows less of the stream ran out where its own decode
        // would have ended.
        std::array<std::uint64_t, 255> stops{};
        std::array<bool, 255> ranOut{};
        const auto readBy = [&](std::uint32_t index) {
            const Region own = regionOf(record, index);
            return JpegLoad::macroblocksRead(entry.width, entry.height,
                                             static_cast<std::int32_t>(own.a),
                                             static_cast<std::int32_t>(own.b));
        };
        std::size_t stopCount = 0;
        for (const std::uint32_t index : group) stops[stopCount++] = readBy(index);
        std::sort(stops.begin(), stops.begin() + static_cast<std::ptrdiff_t>(stopCount));
        const std::span<const std::uint64_t> sorted(stops.data(), stopCount);
        // Only the macroblocks under the cells that the tiles own are
        // transformed and stored: the others are read, never shown.
        const std::uint64_t columns = (std::uint64_t{entry.width} + 15) / 16;
        const std::uint64_t rows = (std::uint64_t{entry.height} + 15) / 16;
        storedMacroblocks.assign(static_cast<std::size_t>(columns * rows), 0);
        for (const std::uint32_t index : group) {
            const TileEntry& at = record.tiles()[index].entry;
            for (const TileCover::OwnedRun& run : cover.ownedBy(index)) {
                const CanvasArea part = cover.areaOf(run);
                // Canvas bytes to tile pixels: three bytes a pixel.
                const std::uint64_t left = part.left / 3 - std::uint64_t{at.x};
                const std::uint64_t right = (part.left + part.bytes) / 3 - std::uint64_t{at.x};
                const std::uint64_t top = part.top - std::uint64_t{at.y};
                for (std::uint64_t c = left / 16; c <= (right - 1) / 16; ++c) {
                    for (std::uint64_t r = top / 16; r <= (top + part.rows - 1) / 16; ++r) {
                        storedMacroblocks[static_cast<std::size_t>(c * rows + r)] = 1;
                    }
                }
            }
        }
        JpegLoad decoder(entry.width, entry.height, pixels);
        (void)decoder.decodeVisible(
            tile.data, static_cast<std::int32_t>(wide.a), static_cast<std::int32_t>(wide.b),
            DctSharedDecode{sorted, std::span(ranOut).first(stopCount), storedMacroblocks});
        for (std::size_t k = 0; k < group.size(); ++k) {
            const auto at = std::lower_bound(sorted.begin(), sorted.end(), readBy(group[k]));
            damage[k].reset();
            if (ranOut[static_cast<std::size_t>(at - sorted.begin())]) {
                damage[k] = Damage{.kind = DamageKind::DctStreamPastEnd, .tile = group[k]};
            }
        }
        return pixels;
    }

    DecodeLZ decoder(entry.width, entry.height, pixels);
    const auto wanted = static_cast<std::size_t>(wide.a);
    const LzResult result = decoder.decode(tile.data, pixels, wanted);
    if (result.written < wanted) {
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(result.written),
                  pixels.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
    }
    // The decode of a tile that wants fewer bytes runs the same way up to
    // them: it stops where this one did if that was before them, and is
    // whole otherwise.
    for (std::size_t k = 0; k < group.size(); ++k) {
        damage[k].reset();
        if (result.stop != LzStop::None && result.written < regionOf(record, group[k]).a) {
            damage[k] = Damage{.kind = DamageKind::LzStreamStopped,
                               .size = result.outputSize,
                               .tile = group[k],
                               .written = result.written,
                               .lzStop = result.stop};
        }
    }
    return pixels;
}

namespace {

// Places the cells that tile `index` owns in `cover` from its pixels `source`
// (the tile's decode, or its stored bytes).
void placeOwnedCells(const CheckedRecord& record, std::uint32_t index, const TileCover& cover,
                     std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas) {
    const TileEntry& entry = record.tiles()[index].entry;
    if (record.compression() == Compression::Dct) {
        const JpegLoad placer(entry.width, entry.height, {});
        for (const TileCover::OwnedRun& run : cover.ownedBy(index)) {
            placer.putTilePart(source, canvas, entry.x, entry.y, cover.areaOf(run));
        }
        return;
    }
    const DecodeLZ placer(entry.width, entry.height, {});
    for (const TileCover::OwnedRun& run : cover.ownedBy(index)) {
        placer.putTilePart(source, canvas, entry.x, entry.y, record.header().pixelFormat,
                           cover.areaOf(run));
    }
}

}  // namespace

std::optional<Damage> placeShownTiles(const CheckedRecord& record, TileCover& cover,
                                      std::span<std::uint8_t> canvas, TileDecoder& tiles) {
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
        if (record.compression() == Compression::Stored) {
            placeOwnedCells(record, i, cover, record.tiles()[i].data.bytes(), canvas);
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
            placeOwnedCells(record, group[k], cover, pixels, canvas);
            if (damage[k] && (!warning || damage[k]->tile < warning->tile)) warning = damage[k];
        }
    }
    cover.forgetOwners();
    return warning;
}

void decodeRecord(ByteView record, TileDecoder& tiles, DecodedRecord& decoded) {
    decoded.skipped = isSkippedRecord(record);
    decoded.refused.reset();
    decoded.layout.reset();
    decoded.paletteBytes = 0;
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
    g_imageWidth = decoded.header.width;
    g_imageHeight = decoded.header.height;
    // Without a layout nothing is placed (no tile has an area) and nothing
    // shows, so such a record has no warning either.
    if (!decoded.layout) return;
    const ByteView palette = checked->palette();
    decoded.paletteBytes = std::min(palette.size(), decoded.palette.size());
    std::copy_n(palette.data(), decoded.paletteBytes, decoded.palette.begin());
    // Not cleared: only the cells of the cover are read, and the tiles
    // write all of them.
    if (!decoded.pixels)
        decoded.pixels = std::make_unique_for_overwrite<std::uint8_t[]>(kCanvasSize);
    decoded.warning = placeShownTiles(*checked, decoded.cover,
                                      std::span(decoded.pixels.get(), kCanvasSize), tiles);
}

}  // namespace grp
