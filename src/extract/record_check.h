// The bounds an image record must keep before any of it is decoded, checked
// once: checkRecord parses the record (see image_record.h) into a
// CheckedRecord, whose views are known to lie inside the record, so that
// nothing downstream reads a field of the record again or checks a bound a
// second time.
//
// A record is refused (DamageKind in damage.h) when it is shorter than its
// header, its tile table or palette reach past its end, its image does not
// fit the canvas in its layout, a tile is larger than any image, or a tile's
// data does not hold what its decoder reads first: a stored tile's pixels,
// an LZ stream's 4-byte head, a DCT tile's 8-byte header. The checks run in
// this order and the first that fails is the record's damage. A refused
// record leaves the canvas as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "extract/damage.h"
#include "extract/image_record.h"

namespace grp {

// One tile of a checked record.
struct CheckedTile {
    TileEntry entry;
    // The record from the tile's dataOffset to its end (a stream is read as
    // far as it goes): at least the bytes its decoder reads first.
    ByteView data;
};

class CheckedRecord {
  public:
    [[nodiscard]] const ImageHeader& header() const { return imageHeader; }
    [[nodiscard]] Compression compression() const { return imageHeader.compression(); }
    // The whole record.
    [[nodiscard]] ByteView bytes() const { return recordBytes; }
    // header().paletteBytes() bytes of Color15 words: 32, 512 or none.
    [[nodiscard]] ByteView palette() const { return paletteWords; }
    [[nodiscard]] std::span<const CheckedTile> tiles() const { return checkedTiles; }
    // How the image stands in the canvas, which it fits whole; nothing for
    // pixel formats that place nothing and write no file.
    [[nodiscard]] std::optional<CanvasLayout> layout() const { return canvasLayout; }

  private:
    friend OrDamage<CheckedRecord> checkRecord(ByteView record);
    CheckedRecord(const ImageHeader& header, ByteView bytes)
        : imageHeader(header), recordBytes(bytes) {}

    ImageHeader imageHeader;
    ByteView recordBytes;
    ByteView paletteWords;
    std::optional<CanvasLayout> canvasLayout;
    std::vector<CheckedTile> checkedTiles;
};

// The record parsed and checked, or its damage (record damage: a warning
// for its entry, no file).
[[nodiscard]] OrDamage<CheckedRecord> checkRecord(ByteView record);

// The bytes from a tile's dataOffset on that the check asks the record to
// hold: a stored tile's pixels, an LZ stream's head, a DCT tile's header.
[[nodiscard]] std::uint64_t checkedDataBytes(const ImageHeader& header, const TileEntry& tile);

// The first bytes of a checked record that its check read or asked it to
// hold: header, tile table, palette and each tile's checkedDataBytes. A
// record that holds them checks alike whatever follows.
[[nodiscard]] std::uint64_t checkedBytes(const CheckedRecord& record);

}  // namespace grp
