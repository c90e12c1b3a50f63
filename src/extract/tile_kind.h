// The tile work of one kind of record, in one place: where a tile lands in
// the canvas, how far it is decoded, its decode alone and the decode that
// the tiles on one stream share, and the placing of its pixels. A record's
// kind is chosen once, from its compression byte (tileKindOf); the record's
// decoding (record_decode.h) and grptool's reports ask it rather than
// telling the kinds apart themselves.
//
// Each kind measures how far a tile is decoded in its own terms (a region
// of its own type): an LZ tile by the bytes its stream must write, a DCT
// tile by the columns and rows of it that the image shows. Stored tiles
// are not decoded: they are placed from the record's bytes as they stand.
//
// Each kind also measures a tile's decoding work in a unit of its own (DCT
// macroblocks read, LZ bytes written) and tells how much of it a record can
// need, for the work bound (kWorkBoundFactor in common/limits.h).
//
// Every call is made with g_imageWidth and g_imageHeight holding the
// record's image size (see ScopedImageSize in common/globals.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/canvas_area.h"
#include "extract/damage.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "extract/tile_cover.h"

namespace grp {

// How the decode of one tile serves another of the same stream and size.
enum class Reach : std::uint8_t {
    Short,    // it stops before the other's shown part ends
    Same,     // it is the other's own decode, damage and all
    Further,  // it goes further; where it is clean, so is the other
};

// How much of a tile's data one decode of its stream used.
struct StreamUse {
    std::uint64_t bytes = 0;  // the first bytes of the data, all that the decode depends on
    bool pastEnd = false;     // it read past the record's end, which its result depends on
};

class TileKind {
  public:
    virtual ~TileKind() = default;

    // The canvas bytes that placing tile `index` writes into a canvas of
    // `canvasSize` bytes: empty when it places nothing.
    [[nodiscard]] virtual CanvasArea placedArea(const CheckedRecord& record, std::uint32_t index,
                                                std::size_t canvasSize) const = 0;

    // Bytes that the placement reads from a tile's pixels (stored tiles:
    // what the record holds of it; LZ tiles: what the stream decodes to).
    [[nodiscard]] virtual std::uint64_t tileBytes(const ImageHeader& header,
                                                  const TileEntry& tile) const = 0;

    // Whether tiles are decoded into a tile buffer; stored tiles are placed
    // from their data in the record.
    [[nodiscard]] virtual bool decodes() const { return true; }

    // The work of decode() of tile `index`, known before it runs; none for
    // tiles that are not decoded.
    [[nodiscard]] virtual std::uint64_t decodeWork(const CheckedRecord& record,
                                                   std::uint32_t index) const = 0;

    // The most work that a record of this header and `recordBytes` bytes can
    // need, in the unit of decodeWork: what its encoder's tiles take at most
    // (see kWorkBoundFactor).
    [[nodiscard]] virtual std::uint64_t workNeeded(const ImageHeader& header,
                                                   std::uint64_t recordBytes) const = 0;

    // Decodes tile `index` alone into `pixels` (its tile buffer, of
    // width * height * 3 bytes) as far as its image can show it; the damage
    // of its stream as far as that.
    [[nodiscard]] virtual std::optional<Damage> decode(const CheckedRecord& record,
                                                       std::uint32_t index,
                                                       std::span<std::uint8_t> pixels) const = 0;

    // How the decode of tile `done` serves tile `wanted`, both on one
    // stream and of one size.
    [[nodiscard]] virtual Reach reach(const CheckedRecord& record, std::uint32_t done,
                                      std::uint32_t wanted) const = 0;

    // Decodes the stream that the shown tiles `group` share (indices
    // ascending, at most 255, one stream and size) once into `pixels`, as
    // far as the furthest of them shows; damage[k] is what decode() of
    // tile group[k] alone tells. The pixels under the cells that the tiles
    // own in `cover` are those of each tile's own decode. `scratch` is the
    // kind's to keep between calls. Returns how much of the stream it used.
    virtual StreamUse decodeShared(const CheckedRecord& record,
                                   std::span<const std::uint32_t> group, const TileCover& cover,
                                   std::span<std::uint8_t> pixels,
                                   std::span<std::optional<Damage>> damage,
                                   std::vector<std::uint8_t>& scratch) const = 0;

    // Places `part` (within its placed area; nothing otherwise) of tile
    // `index` from `source`: its decoded pixels, or its data in the record.
    virtual void placePart(const CheckedRecord& record, std::uint32_t index,
                           std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                           const CanvasArea& part) const = 0;

    // Places the whole tile.
    void place(const CheckedRecord& record, std::uint32_t index,
               std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas) const {
        placePart(record, index, source, canvas, placedArea(record, index, canvas.size()));
    }
};

// The kind of the records of this compression.
[[nodiscard]] const TileKind& tileKindOf(Compression compression);

// The tile work of each kind, one file each.
[[nodiscard]] const TileKind& storedTiles();
[[nodiscard]] const TileKind& lzTiles();
[[nodiscard]] const TileKind& dctTiles();

}  // namespace grp
