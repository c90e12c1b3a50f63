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
                                             std::span<std::uint8_t> canvas,
                                             std::optional<Region> atLeast) {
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
        const Region wide = atLeast && atLeast->covers(own) ? *atLeast : own;
        clean = decode(record, index, wide);
        // Damage shows only where it lies: decoded only as far as this tile.
        if (!clean && !(wide == own)) clean = decode(record, index, own);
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

std::optional<Damage> placeShownTiles(const CheckedRecord& record, TileCover& cover,
                                      std::span<std::uint8_t> canvas, TileDecoder& tiles) {
    tiles.startRecord();
    const std::vector<bool> shown = cover.mark(placedAreas(record, canvas.size()));
    // One warning an entry, for the first damaged tile: a record can hold
    // 255 tiles that share one cut stream.
    std::optional<Damage> warning;
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());
    // A run of shown tiles on one stream (a record may point 255 tiles at
    // one) is decoded once, as far as the furthest of them shows.
    std::optional<TileDecoder::Region> runRegion;
    std::uint32_t runEnd = 0;
    for (std::uint32_t i = 0; i < tileCount; ++i) {
        if (!shown[i]) continue;
        if (i >= runEnd) {
            runRegion = TileDecoder::regionOf(record, i);
            const TileDecoder::Stream stream = TileDecoder::streamOf(record, i);
            for (runEnd = i + 1; runEnd < tileCount; ++runEnd) {
                if (!shown[runEnd]) continue;
                if (!(TileDecoder::streamOf(record, runEnd) == stream)) break;
                runRegion = runRegion->widest(TileDecoder::regionOf(record, runEnd));
            }
        }
        const auto problem = tiles.placeTile(record, i, canvas, runRegion);
        if (problem && !warning) warning = problem;
    }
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
