// The pictures that extraction writes of some entries of an archive held in
// memory, as pictures rather than files: the archive is walked as `extract`
// walks it, in directory order up to the last entry asked for, so that each
// picture shows what the earlier ones left.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grptool/picture/picture.h"

namespace grptool {

// One picture an entry of the directory, for those `wanted` (one flag an
// entry; the entries past the flags are not walked); nothing for the others
// and for entries that give no picture (damaged, skipped, a format that
// places nothing). Nothing at all, with `error` saying why, when the
// directory cannot be read. The walk's warnings are not told.
[[nodiscard]] std::optional<std::vector<std::optional<Picture>>> picturesOfArchive(
    const Bytes& archive, const std::vector<bool>& wanted, std::string& error);

}  // namespace grptool
