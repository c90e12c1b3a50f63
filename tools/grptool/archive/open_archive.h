// Opening the archive a command names, and reading its directory: the same
// for every command that reads an archive, each error told once on `err`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract/grp_directory.h"
#include "grptool/archive/archive_input.h"

namespace grptool {

// The archive named on the command line (see archive_input.h); when it
// cannot be opened, "error: PATH: why" is on `err`, PATH being what was
// read, and the result holds no file.
[[nodiscard]] ArchiveInput openArchive(const std::string& argument, std::ostream& err);

// The directory of an open archive, read and checked as the extractor reads
// it, into `buffer` (which the directory's bytes view). On failure
// "error: PATH: not a GRAPH.GRP archive: DAMAGE" is on `err`, PATH being
// `shownPath`.
[[nodiscard]] std::optional<grp::Directory> readDirectory(std::FILE* file,
                                                          const std::string& shownPath,
                                                          std::vector<std::uint8_t>& buffer,
                                                          std::ostream& err);

}  // namespace grptool
