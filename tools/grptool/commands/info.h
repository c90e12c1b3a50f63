// `grptool info ARCHIVE NAME`: one entry in full, as text or JSON: its
// directory fields, record header, every tile (placement, data, and whether
// its stream decodes cleanly on its own), the palette, and the pixels no tile
// covers (those show what the previous picture left in the canvas).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/byte_view.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "grptool/commands/exit_code.h"

namespace grptool {

struct InfoCommand {
    std::string archive;
    std::string name;  // file name without extension, stored name, or #N
    bool json = false;
};

// 0 a sound entry, 3 a damaged one (its record is refused, or a tile's
// stream does not decode cleanly), 1 when NAME matches no entry or the
// archive cannot be read.
[[nodiscard]] ExitCode runInfo(const InfoCommand& command, std::ostream& out, std::ostream& err);

// One tile of a record, decoded on its own with fresh buffers.
struct TileReport {
    std::uint32_t index = 0;
    grp::TileEntry tile{};
    // Bytes of the record from the tile's data offset to the next tile's
    // data, the palette, or the end of the record, whichever comes first.
    std::uint64_t recordBytes = 0;
    // Bytes the placement reads from the tile's pixels: what a stored tile
    // holds, what an LZ stream must decode to.
    std::uint64_t tileBytes = 0;
    // Bytes of the record the decoder reads, header included (stored: the
    // pixels); nothing when it was not decoded or runs past the record.
    std::optional<std::uint64_t> streamBytes;
    // The LZ stream's outputSize.
    std::optional<std::uint64_t> outputBytes;
    bool clean = false;
    std::optional<std::string> problem;  // why it is not clean
};

// The tiles of the table that lie inside the record (EntryDetails::tiles),
// each with its data in `record`.
[[nodiscard]] std::vector<TileReport> reportTiles(const grp::ImageHeader& header,
                                                  const std::vector<grp::TileEntry>& tiles,
                                                  grp::ByteView record);

// The pixels of an image that no tile writes when the record is extracted,
// as runs of rows that share the same uncovered column spans.
struct UncoveredRows {
    std::uint32_t y = 0, rows = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // x and width
};
struct Uncovered {
    std::uint64_t pixels = 0;
    std::vector<UncoveredRows> rowGroups;
};
// Placement as the extractor does it (each tile's placed area, from its
// record kind): clipped to the image, a 4-bit tile of whole bytes (an odd x
// lands at x - 1, an odd width loses its last column).
[[nodiscard]] Uncovered uncoveredPixels(const grp::CheckedRecord& record);

}  // namespace grptool
