#include "extract/record_check.h"

#include "common/canvas_layout.h"
#include "common/limits.h"
#include "lz/decode_lz.h"

namespace grp {
namespace {

using std::to_string;

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return to_string(width) + "x" + to_string(height);
}

}  // namespace

std::optional<std::string> recordDamage(const ImageHeader& header, ByteView record) {
    if (!record.contains(kImageHeaderSize, std::uint64_t{kTileEntrySize} * header.tileCount)) {
        return "the table of " + to_string(header.tileCount) +
               " tiles reaches past the end of the record (" + to_string(record.size()) + " bytes)";
    }
    const Compression compression = header.compression();
    const auto layout = compression == Compression::Dct ? std::optional(CanvasLayout::Rgb24)
                                                        : layoutOfPixelFormat(header.pixelFormat);
    if (layout && !fitsCanvas(*layout, header.width, header.height)) {
        return "the image " + sizeText(header.width, header.height) + " does not fit the " +
               to_string(kCanvasSize) + "-byte canvas";
    }
    if (const std::uint32_t bytes = header.paletteBytes();
        bytes != 0 && !record.contains(header.paletteOffset, bytes)) {
        return "the palette at offset " + to_string(header.paletteOffset) +
               " reaches past the end of the record (" + to_string(record.size()) + " bytes)";
    }
    for (std::uint32_t i = 0; i < header.tileCount; ++i) {
        const TileEntry tile = *readTileEntry(record, i);
        const std::string label = "tile " + to_string(i) + " ";
        if (std::uint64_t{tile.width} * tile.height > kMaxTilePixels) {
            return label + sizeText(tile.width, tile.height) + " is larger than any image";
        }
        const std::uint64_t needed =
            compression == Compression::Stored
                ? DecodeLZ::sourceBytes(header.pixelFormat, tile.width, tile.height)
            : compression == Compression::Lz ? 4   // outputSize and its spare byte
                                             : 8;  // the DCT tile header
        if (!record.contains(tile.dataOffset, needed)) {
            return label + "data at offset " + to_string(tile.dataOffset) +
                   " reaches past the end of the record (" + to_string(record.size()) + " bytes)";
        }
    }
    return std::nullopt;
}

std::optional<std::string> recordDamage(ByteView record) {
    const auto header = readImageHeader(record);
    if (!header) {
        return "the record of " + to_string(record.size()) + " bytes is shorter than its " +
               to_string(kImageHeaderSize) + "-byte header";
    }
    return recordDamage(*header, record);
}

}  // namespace grp
