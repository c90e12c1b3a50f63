// LZ tiles: a stream per tile (lz/decode_lz.h) that decodes to the pixels
// of a stored tile, placed as those are.
#include <algorithm>

#include "extract/tile_kind.h"
#include "lz/decode_lz.h"

namespace grp {
namespace {

// How far an LZ tile is decoded: the bytes its stream must write.
struct LzRegion {
    std::uint64_t bytes = 0;
};

// Only the rows inside the image are decoded: the rows below never show,
// and a tile may be far taller than its image.
LzRegion regionOf(const CheckedRecord& record, std::uint32_t index) {
    const ImageHeader& header = record.header();
    const TileEntry& e = record.tiles()[index].entry;
    const std::uint32_t rows =
        e.y < header.height ? std::min<std::uint32_t>(e.height, header.height - e.y) : 0;
    return {std::min<std::uint64_t>(DecodeLZ::bufferBytes(e.width, e.height),
                                    DecodeLZ::sourceBytes(header.pixelFormat, e.width, rows))};
}

// Expands a tile's stream into `pixels` up to `wanted` bytes. What the
// stream did not write is 0, as in a fresh buffer: only the bytes that the
// placement reads are cleared.
LzResult expand(const CheckedRecord& record, std::uint32_t index, std::span<std::uint8_t> pixels,
                std::size_t wanted) {
    const CheckedTile& tile = record.tiles()[index];
    DecodeLZ decoder(tile.entry.width, tile.entry.height, pixels);
    const LzResult result = decoder.decode(tile.data, pixels, wanted);
    if (result.written < wanted) {
        std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(result.written),
                  pixels.begin() + static_cast<std::ptrdiff_t>(wanted), std::uint8_t{0});
    }
    return result;
}

Damage stopped(const LzResult& result, std::uint32_t index) {
    return Damage{.kind = DamageKind::LzStreamStopped,
                  .size = result.outputSize,
                  .tile = index,
                  .written = result.written,
                  .lzStop = result.stop};
}

class LzTiles final : public TileKind {
  public:
    CanvasArea placedArea(const CheckedRecord& record, std::uint32_t index,
                          std::size_t canvasSize) const override {
        const TileEntry& e = record.tiles()[index].entry;
        // Placed from the tile buffer of width * height * 3 bytes.
        return DecodeLZ::placedArea(e.width, e.height, e.x, e.y, record.header().pixelFormat,
                                    canvasSize, DecodeLZ::bufferBytes(e.width, e.height));
    }

    // The decoded pixels are those of a stored tile, placed as those are.
    std::uint64_t tileBytes(const ImageHeader& header, const TileEntry& tile) const override {
        return storedTiles().tileBytes(header, tile);
    }

    // Every token writes a byte at least, so the bytes wanted bound the
    // tokens read as well.
    std::uint64_t decodeWork(const CheckedRecord& record, std::uint32_t index) const override {
        return regionOf(record, index).bytes;
    }

    // A tile of an encoder lies in its picture, so it writes at most the
    // picture's rows (a pixel wider for the even widths of 4-bit tiles), and
    // a byte of the record codes at most a token.
    std::uint64_t workNeeded(const ImageHeader& header, std::uint64_t recordBytes) const override {
        return std::uint64_t{header.tileCount} *
                   DecodeLZ::sourceBytes(header.pixelFormat, header.width + 1U, header.height) +
               recordBytes;
    }

    std::optional<Damage> decode(const CheckedRecord& record, std::uint32_t index,
                                 std::span<std::uint8_t> pixels) const override {
        const LzResult result =
            expand(record, index, pixels, static_cast<std::size_t>(regionOf(record, index).bytes));
        if (result.stop == LzStop::None) return std::nullopt;
        return stopped(result, index);
    }

    Reach reach(const CheckedRecord& record, std::uint32_t done,
                std::uint32_t wanted) const override {
        const std::uint64_t have = regionOf(record, done).bytes;
        const std::uint64_t want = regionOf(record, wanted).bytes;
        return have == want ? Reach::Same : have > want ? Reach::Further : Reach::Short;
    }

    StreamUse decodeShared(const CheckedRecord& record, std::span<const std::uint32_t> group,
                           const TileCover&, std::span<std::uint8_t> pixels,
                           std::span<std::optional<Damage>> damage,
                           std::vector<std::uint8_t>&) const override {
        std::uint64_t wanted = 0;
        for (const std::uint32_t index : group) {
            wanted = std::max(wanted, regionOf(record, index).bytes);
        }
        const LzResult result = expand(record, group[0], pixels, static_cast<std::size_t>(wanted));
        // The decode of a tile that wants fewer bytes runs the same way up to
        // them: it stops where this one did if that was before them, and is
        // whole otherwise.
        for (std::size_t k = 0; k < group.size(); ++k) {
            damage[k].reset();
            if (result.stop != LzStop::None && result.written < regionOf(record, group[k]).bytes) {
                damage[k] = stopped(result, group[k]);
            }
        }
        return {result.read, result.stop == LzStop::StreamPastEnd};
    }

    void placePart(const CheckedRecord& record, std::uint32_t index,
                   std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                   const CanvasArea& part) const override {
        storedTiles().placePart(record, index, source, canvas, part);
    }
};

}  // namespace

const TileKind& lzTiles() {
    static const LzTiles kind;
    return kind;
}

}  // namespace grp
