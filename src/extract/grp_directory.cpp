/*
 * Loads the archive's directory into a caller's buffer, checks it, then reads single entries with
 * their names and image records. loadDirectory comes first and expects the file to be at its
 * start; readEntryRecord then works from the checked Directory and seeks for itself, so entries
 * can be taken in any order. Both results hold views into the caller's buffers, which must stay
 * alive and unchanged while the results are used.
 */
#include "extract/grp_directory.h"

#include <algorithm>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp {

std::optional<GrpHeader> readGrpHeader(ByteView directory) {
    const auto size = directory.u24le(0);
    const auto count = directory.u16le(4);
    // This tests whether the fields could be read, not their values: a count of 0 passes, and a
    // size of 0 is left to loadDirectory's range check.
    if (!size || !count) return std::nullopt;
    return GrpHeader{*size, *count};
}

std::optional<GrpEntry> readGrpEntry(ByteView directory, std::uint32_t index) {
    // The offset is computed in 64 bits: in 32, index 357,913,942 times 12 would wrap to 8 and
    // pass for an early entry.
    const auto entry =
        directory.subview(kGrpHeaderSize + std::uint64_t{kGrpEntrySize} * index, kGrpEntrySize);
    if (!entry) return std::nullopt;
    return GrpEntry{*entry->u16le(0), *entry->u24le(4), *entry->u32le(8)};
}

std::optional<std::string> readStoredName(ByteView directory, std::uint16_t nameOffset) {
    const auto rest = directory.from(nameOffset);
    if (!rest) return std::nullopt;
    const auto bytes = rest->bytes();
    const auto nul = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    if (nul == bytes.end()) return std::nullopt;
    return std::string(bytes.begin(), nul);
}

GrpEntry Directory::entry(std::uint32_t index) const {
    // loadDirectory has checked the whole table; an index past it reads as
    // an entry of zeros.
    return readGrpEntry(bytes, index).value_or(GrpEntry{});
}

OrDamage<Directory> loadDirectory(std::FILE* archive, std::span<std::uint8_t> buffer) {
    if (buffer.size() < kDirectoryBufferSize ||
        std::fread(buffer.data(), 1, kGrpHeaderSize, archive) != kGrpHeaderSize) {
        return Damage{.kind = DamageKind::ArchiveShorterThanHeader};
    }
    const auto header = readGrpHeader(ByteView{buffer.first(kGrpHeaderSize)});
    if (!header) return Damage{.kind = DamageKind::ArchiveShorterThanHeader};
    // The lower bound keeps the subtraction below from wrapping; the upper one keeps the second
    // read inside the buffer.
    if (header->directorySize < kGrpHeaderSize || header->directorySize > kDirectoryBufferSize) {
        return Damage{.kind = DamageKind::DirectorySizeOutOfRange, .size = header->directorySize};
    }
    const std::size_t rest = header->directorySize - kGrpHeaderSize;
    if (std::fread(buffer.data() + kGrpHeaderSize, 1, rest, archive) != rest) {
        return Damage{.kind = DamageKind::DirectoryPastEnd, .size = header->directorySize};
    }
    const ByteView bytes{buffer.first(header->directorySize)};
    // A directory of 100 bytes has room for 7 entries (8 + 84 = 92); a count of 8 needs 104 and is
    // damage.
    if (!bytes.contains(kGrpHeaderSize, std::uint64_t{kGrpEntrySize} * header->entryCount)) {
        return Damage{.kind = DamageKind::EntryTableTooLarge,
                      .size = header->directorySize,
                      .count = header->entryCount};
    }
    return Directory{*header, bytes};
}

EntryRecord readEntryRecord(std::FILE* archive, const Directory& directory, std::uint32_t index,
                            std::span<std::uint8_t> recordBuffer) {
    const GrpEntry entry = directory.entry(index);
    auto storedName = readStoredName(directory.bytes, entry.nameOffset);
    const auto record = [&]() -> OrDamage<ByteView> {
        if (!storedName) {
            return Damage{.kind = DamageKind::NameOutsideDirectory, .offset = entry.nameOffset};
        }
        if (entry.recordSize > kRecordBufferSize || entry.recordSize > recordBuffer.size()) {
            return Damage{.kind = DamageKind::RecordTooLarge, .size = entry.recordSize};
        }
        // The seek and the read share the file's one position, so two calls on the same archive
        // must not overlap.
        if (!platform::seekTo(archive, entry.recordOffset) ||
            std::fread(recordBuffer.data(), 1, entry.recordSize, archive) != entry.recordSize) {
            return Damage{.kind = DamageKind::RecordPastEnd,
                          .offset = entry.recordOffset,
                          .size = entry.recordSize};
        }
        return ByteView{recordBuffer.first(entry.recordSize)};
    }();
    return EntryRecord{entry, std::move(storedName), record};
}

}  // namespace grp
