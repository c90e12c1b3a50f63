/*
 * Parses a record in one pass that stops at the first broken bound, and measures afterwards how
 * many leading bytes that pass relied on. checkRecord fills the private fields of a CheckedRecord
 * as a friend and returns it only once its last tile has passed. Both the check and checkedBytes
 * take a tile's demand from checkedDataBytes, so the sizes that decodeRecord reports as decoding
 * alike stay in step with what is refused.
 */
#include "extract/record_check.h"

#include <algorithm>

#include "common/limits.h"
#include "lz/decode_lz.h"

namespace grp {

OrDamage<CheckedRecord> checkRecord(ByteView record) {
    const std::uint64_t size = record.size();
    const auto header = readImageHeader(record);
    if (!header) return Damage{.kind = DamageKind::RecordShorterThanHeader, .size = size};
    CheckedRecord checked(*header, record);

    if (!record.contains(kImageHeaderSize, std::uint64_t{kTileEntrySize} * header->tileCount)) {
        return Damage{
            .kind = DamageKind::TileTablePastEnd, .size = size, .count = header->tileCount};
    }
    const Compression compression = header->compression();
    // A DCT image takes Rgb24 whatever its pixelFormat says. Without a layout the canvas check is
    // skipped and the record can still pass.
    checked.canvasLayout = compression == Compression::Dct
                               ? std::optional(CanvasLayout::Rgb24)
                               : layoutOfPixelFormat(header->pixelFormat);
    if (checked.canvasLayout && !fitsCanvas(*checked.canvasLayout, header->width, header->height)) {
        return Damage{
            .kind = DamageKind::ImageTooLarge, .width = header->width, .height = header->height};
    }
    // With no palette bytes, paletteOffset is not checked and the palette view stays empty.
    if (const std::uint32_t bytes = header->paletteBytes(); bytes != 0) {
        const auto palette = record.subview(header->paletteOffset, bytes);
        if (!palette) {
            return Damage{
                .kind = DamageKind::PalettePastEnd, .offset = header->paletteOffset, .size = size};
        }
        checked.paletteWords = *palette;
    }
    checked.checkedTiles.reserve(header->tileCount);
    for (std::uint32_t i = 0; i < header->tileCount; ++i) {
        const auto tile = readTileEntry(record, i);
        if (!tile) {
            return Damage{
                .kind = DamageKind::TileTablePastEnd, .size = size, .count = header->tileCount};
        }
        if (std::uint64_t{tile->width} * tile->height > kMaxTilePixels) {
            return Damage{.kind = DamageKind::TileTooLarge,
                          .tile = i,
                          .width = tile->width,
                          .height = tile->height};
        }
        const std::uint64_t needed = checkedDataBytes(*header, *tile);
        const auto data = record.from(tile->dataOffset);
        // In a record of 100 bytes, an LZ tile at offset 96 just passes with 4 bytes left; at 97
        // it is refused.
        if (!data || !data->contains(0, needed)) {
            return Damage{.kind = DamageKind::TileDataPastEnd,
                          .offset = tile->dataOffset,
                          .size = size,
                          .tile = i};
        }
        // Pushed in table order, so an index into tiles() is also the tile's index in the table
        // and in Damage.
        checked.checkedTiles.push_back(CheckedTile{*tile, *data});
    }
    return checked;
}

std::uint64_t checkedDataBytes(const ImageHeader& header, const TileEntry& tile) {
    switch (header.compression()) {
        case Compression::Stored:
            return DecodeLZ::sourceBytes(header.pixelFormat, tile.width, tile.height);
        case Compression::Lz: return 4;  // outputSize and its spare byte
        case Compression::Dct: break;
    }
    return 8;  // the DCT tile header
}

std::uint64_t checkedBytes(const CheckedRecord& record) {
    const ImageHeader& header = record.header();
    // The parts may overlap or come in any order, so the furthest end counts, not the sum of their
    // sizes.
    std::uint64_t end = kImageHeaderSize + std::uint64_t{kTileEntrySize} * header.tileCount;
    if (header.paletteBytes() != 0) {
        end = std::max<std::uint64_t>(end,
                                      std::uint64_t{header.paletteOffset} + header.paletteBytes());
    }
    for (const CheckedTile& tile : record.tiles()) {
        end = std::max(end, tile.entry.dataOffset + checkedDataBytes(header, tile.entry));
    }
    return end;
}

}  // namespace grp
