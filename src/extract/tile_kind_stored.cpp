// Stored tiles: the record holds the pixels in the record's pixel format,
// placed as they stand (lz/put_tile.cpp).
#include "extract/tile_kind.h"
#include "lz/decode_lz.h"

namespace grp {
namespace {

// Needs no decode step: decodes() is false and nothing here writes to a pixel buffer. LzTiles
// calls tileBytes and placePart of this class for its decoded pixels, so a change to either also
// changes how LZ tiles are measured and placed.
class StoredTiles final : public TileKind {
  public:
    CanvasArea placedArea(const CheckedRecord& record, std::uint32_t index,
                          std::size_t canvasSize) const override {
        // The source size is the tile's data in the record, not the width * height * 3 that LZ
        // tiles pass, because placement reads that data directly.
        const CheckedTile& tile = record.tiles()[index];
        const TileEntry& e = tile.entry;
        return DecodeLZ::placedArea(e.width, e.height, e.x, e.y, record.header().pixelFormat,
                                    canvasSize, tile.data.size());
    }

    std::uint64_t tileBytes(const ImageHeader& header, const TileEntry& tile) const override {
        // A 5 x 4 tile takes 2 * 4 = 8 bytes in format 0, which drops the odd pixel, 20 in format
        // 1, 40 in format 2 and 0 in others.
        return DecodeLZ::sourceBytes(header.pixelFormat, tile.width, tile.height);
    }

    bool decodes() const override { return false; }

    std::uint64_t decodeWork(const CheckedRecord&, std::uint32_t) const override { return 0; }

    std::uint64_t workNeeded(const ImageHeader&, std::uint64_t) const override { return 0; }

    std::optional<Damage> decode(const CheckedRecord&, std::uint32_t,
                                 std::span<std::uint8_t>) const override {
        return std::nullopt;
    }

    Reach reach(const CheckedRecord&, std::uint32_t, std::uint32_t) const override {
        return Reach::Same;
    }

    StreamUse decodeShared(const CheckedRecord&, std::span<const std::uint32_t>, const TileCover&,
                           std::span<std::uint8_t>, std::span<std::optional<Damage>> damage,
                           std::vector<std::uint8_t>&) const override {
        // The slots are the caller's and may hold earlier results, so each is emptied.
        for (std::optional<Damage>& d : damage) d.reset();
        return {};
    }

    void placePart(const CheckedRecord& record, std::uint32_t index,
                   std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                   const CanvasArea& part) const override {
        const TileEntry& e = record.tiles()[index].entry;
        DecodeLZ::putTilePart(e.width, e.height, source, canvas, e.x, e.y,
                              record.header().pixelFormat, part);
    }
};

}  // namespace

const TileKind& storedTiles() {
    static const StoredTiles kind;
    return kind;
}

}  // namespace grp
