#include "extract/grp_directory.h"

#include <algorithm>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp {

std::optional<GrpHeader> readGrpHeader(ByteView directory) {
    const auto size = directory.u24le(0);
    const auto count = directory.u16le(4);
    if (!size || !count) return std::nullopt;
    return GrpHeader{*size, *count};
}

std::optional<GrpEntry> readGrpEntry(ByteView directory, std::uint32_t index) {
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

std::optional<Directory> loadDirectory(std::FILE* archive, std::span<std::uint8_t> buffer,
                                       std::string& problem) {
    using std::to_string;
    if (buffer.size() < kDirectoryBufferSize ||
        std::fread(buffer.data(), 1, kGrpHeaderSize, archive) != kGrpHeaderSize) {
        problem = "the archive is shorter than its " + to_string(kGrpHeaderSize) + "-byte header";
        return std::nullopt;
    }
    const GrpHeader header = *readGrpHeader(ByteView{buffer});
    if (header.directorySize < kGrpHeaderSize || header.directorySize > kDirectoryBufferSize) {
        problem = "the directory size " + to_string(header.directorySize) + " is not within " +
                  to_string(kGrpHeaderSize) + " to " + to_string(kDirectoryBufferSize) + " bytes";
        return std::nullopt;
    }
    const std::size_t rest = header.directorySize - kGrpHeaderSize;
    if (std::fread(buffer.data() + kGrpHeaderSize, 1, rest, archive) != rest) {
        problem = "the directory of " + to_string(header.directorySize) +
                  " bytes reaches past the end of the archive";
        return std::nullopt;
    }
    const ByteView bytes{buffer.first(header.directorySize)};
    if (!bytes.contains(kGrpHeaderSize, std::uint64_t{kGrpEntrySize} * header.entryCount)) {
        problem = "the table of " + to_string(header.entryCount) +
                  " entries does not fit into the " + to_string(header.directorySize) +
                  "-byte directory";
        return std::nullopt;
    }
    return Directory{header, bytes};
}

EntryRecord readEntryRecord(std::FILE* archive, const Directory& directory, std::uint32_t index,
                            std::span<std::uint8_t> recordBuffer) {
    using std::to_string;
    EntryRecord result{*readGrpEntry(directory.bytes, index), {}, {}, {}};
    const GrpEntry& entry = result.entry;
    result.storedName = readStoredName(directory.bytes, entry.nameOffset);
    if (!result.storedName) {
        result.problem = "the name at offset " + to_string(entry.nameOffset) +
                         " does not end inside the directory";
    } else if (entry.recordSize > kRecordBufferSize || entry.recordSize > recordBuffer.size()) {
        result.problem = "the record of " + to_string(entry.recordSize) +
                         " bytes is larger than the " + to_string(kRecordBufferSize) +
                         "-byte record buffer";
    } else if (!platform::seekTo(archive, entry.recordOffset) ||
               std::fread(recordBuffer.data(), 1, entry.recordSize, archive) != entry.recordSize) {
        result.problem = "the record at offset " + to_string(entry.recordOffset) + " (" +
                         to_string(entry.recordSize) +
                         " bytes) reaches past the end of the archive";
    } else {
        result.record = ByteView{recordBuffer.first(entry.recordSize)};
    }
    return result;
}

}  // namespace grp
