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
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "common/byte_view.h"
#include "extract/damage.h"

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

// The directory read from the start of `archive` into `buffer` (at least
// kDirectoryBufferSize bytes) and checked: its size within 8 to 32,768
// bytes and inside the file, its entry table inside it. Its damage is
// directory damage, which ends the run: nothing in such a directory can be
// trusted.
struct Directory {
    GrpHeader header;
    ByteView bytes;  // the whole directory, header included

    // Entry `index`; the entry table lies inside the directory, so every
    // index below header.entryCount has one.
    [[nodiscard]] GrpEntry entry(std::uint32_t index) const;
};
[[nodiscard]] OrDamage<Directory> loadDirectory(std::FILE* archive, std::span<std::uint8_t> buffer);

// Entry `index` (below entryCount) of a loaded directory with its record
// read into `recordBuffer` (at least kRecordBufferSize bytes). When the name
// does not end inside the directory, or the record is larger than the buffer
// or reaches past the end of the file, `record` holds that entry damage;
// `storedName` is empty only when the name cannot be read.
struct EntryRecord {
    GrpEntry entry;
    std::optional<std::string> storedName;
    OrDamage<ByteView> record;
};
[[nodiscard]] EntryRecord readEntryRecord(std::FILE* archive, const Directory& directory,
                                          std::uint32_t index,
                                          std::span<std::uint8_t> recordBuffer);

}  // namespace grp
