// DCT tiles: a stream of macroblocks per tile (dct/jpeg_load.h), decoded
// into 24-bit pixels and placed as they are.
#include <algorithm>
#include <array>

#include "common/canvas_layout.h"
#include "dct/jpeg_load.h"
#include "dct/vlc_tables.h"
#include "extract/tile_kind.h"
#include "lz/decode_lz.h"

namespace grp {
namespace {

// How far a DCT tile is decoded: the columns and rows of it that lie inside
// the image (a tile may be far larger than its image).
struct DctRegion {
    std::int32_t columns = 0;
    std::int32_t rows = 0;
};

DctRegion regionOf(const CheckedRecord& record, std::uint32_t index) {
    const ImageHeader& header = record.header();
    const TileEntry& e = record.tiles()[index].entry;
    return {std::min<std::int32_t>(std::max(0, header.width - e.x), e.width),
            std::min<std::int32_t>(std::max(0, header.height - e.y), e.height)};
}

// The macroblocks that the decode of tile `index` reads.
std::uint64_t macroblocksRead(const CheckedRecord& record, std::uint32_t index) {
    const TileEntry& e = record.tiles()[index].entry;
    const DctRegion own = regionOf(record, index);
    return JpegLoad::macroblocksRead(e.width, e.height, own.columns, own.rows);
}

// The fewest bits a block can take: its DC (a size code and that many bits
// from version 3 on, a fixed field below) and an end of block.
constexpr int cheapestBlockBits(const std::array<VlcCode, 12>& sizeCodes) {
    int bits = kFixedDcBits;
    for (int size = 0; size <= kMaxDcSize; ++size) {
        bits = std::min(bits, sizeCodes[static_cast<std::size_t>(size)].length + size);
    }
    return bits + kEndOfBlock.length;
}

// The fewest bits a macroblock can take: two chroma blocks and four
// luminance blocks.
constexpr int kCheapestMacroblockBits =
    2 * cheapestBlockBits(kDcSizeChrominance) + 4 * cheapestBlockBits(kDcSizeLuminance);
static_assert(kCheapestMacroblockBits == 28);

Damage ranOut(std::uint32_t index) {
    return Damage{.kind = DamageKind::DctStreamPastEnd, .tile = index};
}

class DctTiles final : public TileKind {
  public:
    CanvasArea placedArea(const CheckedRecord& record, std::uint32_t index,
                          std::size_t canvasSize) const override {
        const TileEntry& e = record.tiles()[index].entry;
        // Placed from the tile buffer of width * height * 3 bytes.
        return JpegLoad::placedArea(e.width, e.height, e.x, e.y, canvasSize,
                                    DecodeLZ::bufferBytes(e.width, e.height));
    }

    std::uint64_t tileBytes(const ImageHeader&, const TileEntry& tile) const override {
        return 3 * std::uint64_t{tile.width} * tile.height;
    }

    // Past the record's end the stream reads as 0 bits, which code
    // macroblocks too: a decode reads all its macroblocks whatever the data.
    std::uint64_t decodeWork(const CheckedRecord& record, std::uint32_t index) const override {
        return macroblocksRead(record, index);
    }

    // Every macroblock that a tile of an encoder reads is coded in its own
    // stream, in the record.
    std::uint64_t workNeeded(const ImageHeader& header, std::uint64_t recordBytes) const override {
        const auto macroblocks = [](std::uint32_t pixels) {
            return (std::uint64_t{pixels} + 15) / 16;
        };
        return macroblocks(header.width) * macroblocks(header.height) +
               8 * recordBytes / kCheapestMacroblockBits;
    }

    std::optional<Damage> decode(const CheckedRecord& record, std::uint32_t index,
                                 std::span<std::uint8_t> pixels) const override {
        const CheckedTile& tile = record.tiles()[index];
        const DctRegion own = regionOf(record, index);
        JpegLoad decoder(tile.entry.width, tile.entry.height, pixels);
        if (!decoder.decodeVisible(tile.data, own.columns, own.rows).streamRanOut) {
            return std::nullopt;
        }
        return ranOut(index);
    }

    Reach reach(const CheckedRecord& record, std::uint32_t done,
                std::uint32_t wanted) const override {
        const DctRegion have = regionOf(record, done);
        const DctRegion want = regionOf(record, wanted);
        if (have.columns == want.columns && have.rows == want.rows) return Reach::Same;
        if (have.columns >= want.columns && have.rows >= want.rows) return Reach::Further;
        return Reach::Short;
    }

    StreamUse decodeShared(const CheckedRecord& record, std::span<const std::uint32_t> group,
                           const TileCover& cover, std::span<std::uint8_t> pixels,
                           std::span<std::optional<Damage>> damage,
                           std::vector<std::uint8_t>& storedMacroblocks) const override {
        const CheckedTile& tile = record.tiles()[group[0]];
        const TileEntry& entry = tile.entry;
        DctRegion wide;
        for (const std::uint32_t index : group) {
            const DctRegion own = regionOf(record, index);
            wide = {std::max(wide.columns, own.columns), std::max(wide.rows, own.rows)};
        }
        // A tile that shows less of the stream ran out where its own decode
        // would have ended.
        std::array<std::uint64_t, 255> stops{};
        std::array<bool, 255> ranOutAt{};
        std::size_t stopCount = 0;
        for (const std::uint32_t index : group) stops[stopCount++] = macroblocksRead(record, index);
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
        const DctResult result = decoder.decodeVisible(
            tile.data, wide.columns, wide.rows,
            DctSharedDecode{sorted, std::span(ranOutAt).first(stopCount), storedMacroblocks});
        for (std::size_t k = 0; k < group.size(); ++k) {
            const auto at =
                std::lower_bound(sorted.begin(), sorted.end(), macroblocksRead(record, group[k]));
            damage[k].reset();
            if (ranOutAt[static_cast<std::size_t>(at - sorted.begin())]) {
                damage[k] = ranOut(group[k]);
            }
        }
        // The header, and the 16-bit words that hold the bits used.
        return {8 + 2 * ((result.bitsUsed + 15) / 16), result.streamRanOut};
    }

    void placePart(const CheckedRecord& record, std::uint32_t index,
                   std::span<const std::uint8_t> source, std::span<std::uint8_t> canvas,
                   const CanvasArea& part) const override {
        const TileEntry& e = record.tiles()[index].entry;
        JpegLoad::putTilePart(e.width, e.height, source, canvas, e.x, e.y, part);
    }
};

}  // namespace

const TileKind& dctTiles() {
    static const DctTiles kind;
    return kind;
}

}  // namespace grp
