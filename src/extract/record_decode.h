// Decoding an image record's tiles: what a record places into the canvas
// is a function of the record's bytes alone (a tile's decoding never reads
// the canvas), so records can be decoded apart from the walk that places
// them, on other threads, and the placement copied in afterwards.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/byte_view.h"
#include "common/canvas_area.h"
#include "common/canvas_layout.h"
#include "extract/damage.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "extract/tile_cover.h"
#include "extract/tile_kind.h"
#include "lz/decode_lz.h"

namespace grp {

// What the placement of each of the record's tiles writes into a canvas of
// `canvasSize` bytes, for the image g_imageWidth x g_imageHeight.
[[nodiscard]] std::vector<CanvasArea> placedAreas(const CheckedRecord& record,
                                                  std::size_t canvasSize);

// The work bound of a record of this header and size: kWorkBoundFactor
// times what its kind can need (TileKind::workNeeded).
[[nodiscard]] std::uint64_t workBound(const ImageHeader& header, std::uint64_t recordBytes);

// The tiles that a record decodes within its work bound: the first `tiles`
// of its table, whose work comes to `work` (tiles on one stream and of one
// size counted once, as far as the furthest goes, as they are decoded);
// `next` is the work with the tile after them as well, none when every tile
// is in. Which tiles these are follows from the tile table and the record's
// size alone, so both ways of decoding stop at the same tile.
struct TilesInBound {
    std::uint32_t tiles = 0;
    std::uint64_t work = 0;
    std::optional<std::uint64_t> next;
};
[[nodiscard]] TilesInBound tilesInBound(const CheckedRecord& record);

// Sizes of a record, both ends included: none when first > last.
struct RecordSizes {
    std::uint32_t first = 1;
    std::uint32_t last = 0;
    [[nodiscard]] bool holds(std::uint64_t size) const { return first <= size && size <= last; }
};

// Decodes tiles through one pixel buffer, which grows to the largest tile
// met so far (at most kMaxTilePixels pixels, the bound of the record check)
// and keeps what the last decode left in it, so that a tile costs no
// allocation and no clearing of its buffer (a decode writes every byte that
// its placement reads). Tiles of one record with the same stream and size
// decode to the same pixels as far as each is decoded, so they are decoded
// once (decodeShared; placeTile reuses the buffer for a tile like the one
// before it). What a kind of tile does is its TileKind's (tile_kind.h).
class TileDecoder {
  public:
    // A tile's stream (its first byte and length) and size.
    struct Stream {
        const std::uint8_t* data = nullptr;
        std::size_t dataSize = 0;
        std::uint16_t width = 0;
        std::uint16_t height = 0;
        bool operator==(const Stream&) const = default;
    };
    [[nodiscard]] static Stream streamOf(const CheckedRecord& record, std::uint32_t index);

    // Before the first tile of a record: the buffer's pixels are no other
    // record's tile (a record read into the same buffer has the same
    // addresses).
    void startRecord() { last.reset(); }

    // Decodes tile `index` of the record as far as its image can show it
    // (an LZ tile down to the image's last row, a DCT tile to the last
    // macroblock inside the image) and places it whole into `canvas`;
    // returns the damage of its stream as far as it shows. g_imageWidth and
    // g_imageHeight must hold the record's image size.
    [[nodiscard]] std::optional<Damage> placeTile(const CheckedRecord& record, std::uint32_t index,
                                                  std::span<std::uint8_t> canvas);

    // Decodes the stream that the shown tiles `group` of the record share
    // (one Stream; indices ascending, at most 255) once, as far as the
    // furthest of them shows, and returns the buffer holding it; damage[k]
    // is what the decode of tile group[k] alone (placeTile) tells, `use`
    // how much of the stream it used. The pixels under the cells that the
    // tiles own in `cover` are those of each tile's own decode (of a DCT
    // tile, only those are stored). g_imageWidth and g_imageHeight must
    // hold the record's image size.
    [[nodiscard]] std::span<const std::uint8_t> decodeShared(
        const CheckedRecord& record, std::span<const std::uint32_t> group, const TileCover& cover,
        std::span<std::optional<Damage>> damage, StreamUse& use);

  private:
    // The first width * height * 3 bytes of the buffer.
    std::span<std::uint8_t> tileBuffer(std::int32_t width, std::int32_t height);

    // What the buffer holds: the decode of tile `index` of this stream.
    struct Decoded {
        Stream stream;
        std::uint32_t index = 0;
        std::optional<Damage> damage;
    };

    std::unique_ptr<std::uint8_t[]> tilePixels;
    std::size_t tilePixelBytes = 0;
    std::optional<Decoded> last;
    std::vector<std::uint8_t> scratch;  // the kind's, between shared decodes
};

// Marks the first `tileCount` of the record's tiles in `cover` and places
// the cells that each owns, decoding only the tiles that show; returns the
// damage of the first damaged one (one warning an entry). `reads` tells the
// record's bytes that the decodes used (from the record's first byte).
[[nodiscard]] std::optional<Damage> placeShownTiles(const CheckedRecord& record,
                                                    std::uint32_t tileCount, TileCover& cover,
                                                    std::span<std::uint8_t> canvas,
                                                    TileDecoder& tiles, StreamUse& reads);

// How a record's tiles are decoded: only those of which some byte stays in
// the image, each placing only the cells it owns, tiles on one stream
// sharing one decode (see GraphExtractor::useShortcuts); or every tile
// decoded and placed whole in order, the plain path that the shortcuts must
// equal.
enum class TileWork : std::uint8_t { ShownOnly, Every };

// One record decoded on its own: whether it is skipped or refused, and
// otherwise its image header, palette and placement. The placement is the
// canvas bytes that its tiles write: either straight into the walk's canvas
// (inCanvas), or into a buffer of the canvas's size of which only the cells
// of `cover` are written; copying those cells into the canvas is placing the
// record's tiles in order, since each marked byte holds what the last tile
// over it wrote.
struct DecodedRecord {
    bool skipped = false;
    std::optional<Damage> refused;  // record damage: a warning, no file
    ImageHeader header{};
    std::optional<CanvasLayout> layout;  // nothing for formats that write no file
    std::array<std::uint8_t, 512> palette{};
    std::size_t paletteBytes = 0;
    bool inCanvas = false;                   // placed into the canvas already
    std::unique_ptr<std::uint8_t[]> pixels;  // kCanvasSize bytes, written in the cover
    TileCover cover;
    // Only the tiles within the work bound (tilesInBound) are decoded and
    // placed. The work bound's damage when it left tiles undecoded;
    // otherwise the damage of the first damaged tile that shows, if any.
    std::optional<Damage> warning;

    [[nodiscard]] ByteView paletteView() const {
        return ByteView(std::span<const std::uint8_t>(palette).first(paletteBytes));
    }

    // The sizes of a record at this one's offset whose decode is this one,
    // byte for byte (the file holding the bytes): none until decodeRecord is
    // done with it, then at least its own. Safe to ask on another thread
    // while it is decoded.
    [[nodiscard]] RecordSizes sameDecodeSizes() const {
        const std::uint64_t sizes = sameDecode.load(std::memory_order_acquire);
        return {static_cast<std::uint32_t>(sizes >> 32), static_cast<std::uint32_t>(sizes)};
    }
    void setSameDecodeSizes(RecordSizes sizes) {
        sameDecode.store(std::uint64_t{sizes.first} << 32 | sizes.last, std::memory_order_release);
    }

  private:
    std::atomic<std::uint64_t> sameDecode{std::uint64_t{1} << 32};  // first, last: none
};

// Decodes `record` into `decoded`. The tiles are placed into `canvas` when
// one is given (the plain path always needs one), into decoded's own buffer
// otherwise. The record's image size is that of the tile work's thread while
// it runs (ScopedImageSize).
//
// Of the tiles only those within the work bound are decoded and placed; the
// damage that it gives is the entry's warning. With the shortcuts, it also
// tells the other sizes of a record at the same offset that decode alike
// (sameDecodeSizes): those that hold every byte the check and the decodes
// read, that none of its decodes ran past the end of, and whose work bound
// lets the same tiles in.
void decodeRecord(ByteView record, TileDecoder& tiles, DecodedRecord& decoded,
                  TileWork work = TileWork::ShownOnly, std::span<std::uint8_t> canvas = {});

}  // namespace grp
