/*
 * Decodes an image record's header and tile table within the record's bounds, and decides from its
 * first bytes whether it is skipped.
 */
#include "extract/image_record.h"

namespace grp {

std::optional<ImageHeader> readImageHeader(ByteView record) {
    const auto h = record.subview(0, kImageHeaderSize);
    if (!h) return std::nullopt;
    return ImageHeader{*h->u16le(0), *h->u16le(2), *h->u8(4), *h->u8(5),
                       *h->u8(7),    *h->u24le(8), *h->u8(15)};
}

bool isSkippedRecord(ByteView record) {
    const auto widthLow = record.u8(0);
    const auto height = record.u16le(2);
    // A field past the record's end compares unequal, yet a 4-byte record can still match, as
    // width 0x0210 with height 0 does.
    if (widthLow == 0x10 && height == 0) return true;
    const auto skipFlag = record.u8(5);
    return skipFlag && *skipFlag != 0;
}

std::optional<TileEntry> readTileEntry(ByteView record, std::uint32_t index) {
    const auto t =
        record.subview(kImageHeaderSize + std::uint64_t{kTileEntrySize} * index, kTileEntrySize);
    if (!t) return std::nullopt;
    return TileEntry{*t->u16le(0), *t->u16le(2), *t->u16le(4), *t->u16le(6), *t->u24le(8)};
}

std::vector<TileEntry> readTileTable(ByteView record, const ImageHeader& header) {
    std::vector<TileEntry> tiles;
    for (std::uint32_t i = 0; i < header.tileCount; ++i) {
        const auto tile = readTileEntry(record, i);
        // A 60-byte record that claims 3 tiles yields 2, since the third would end at byte 64.
        if (!tile) break;
        tiles.push_back(*tile);
    }
    return tiles;
}

}  // namespace grp
