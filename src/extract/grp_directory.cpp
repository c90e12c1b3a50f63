#include "extract/grp_directory.h"

#include <algorithm>

#include "common/limits.h"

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

}  // namespace grp
