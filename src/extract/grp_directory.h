// The archive directory at the start of GRAPH.GRP, read whole into memory, so
// that a directory offset is also a file offset. Little-endian throughout.
//
// GrpHeader, 8 bytes at offset 0:
//   0  3  directorySize  bytes of the whole directory, these 8 included
//   3  1  -
//   4  2  entryCount     GrpEntry records that follow
//   6  2  -
// GrpEntry, 12 bytes, entry i at offset 8 + 12 * i:
//   0  2  nameOffset     directory offset of the NUL-terminated name
//   2  2  -
//   4  3  recordSize     bytes of the entry's image record
//   7  1  -
//   8  4  recordOffset   file offset of the image record
// Records are reached only through the directory: their order in the file,
// gaps and overlaps (two entries sharing one record) are not examined.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/byte_view.h"

namespace grp {

struct GrpHeader {
    std::uint32_t directorySize;
    std::uint16_t entryCount;
};

struct GrpEntry {
    std::uint16_t nameOffset;
    std::uint32_t recordSize;
    std::uint32_t recordOffset;
};

[[nodiscard]] std::optional<GrpHeader> readGrpHeader(ByteView directory);

// Entry `index`, when its 12 bytes lie inside the directory.
[[nodiscard]] std::optional<GrpEntry> readGrpEntry(ByteView directory, std::uint32_t index);

// The stored name at `nameOffset`, without its NUL; nothing when the name and
// its NUL do not lie inside the directory.
[[nodiscard]] std::optional<std::string> readStoredName(ByteView directory,
                                                        std::uint16_t nameOffset);

}  // namespace grp
