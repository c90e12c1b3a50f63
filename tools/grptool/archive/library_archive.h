// An archive grptool has opened (archive_input.h) as libgrp2bmp reads it:
// the library reads the input's own stream, so that standard input, pipes,
// folders and names found ignoring case stay grptool's, and checks the
// directory as the walk does.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "grp2bmp/grp2bmp.h"
#include "grptool/archive/archive_input.h"

namespace grptool {

struct CloseLibraryArchive {
    void operator()(grp2bmp_archive* archive) const { grp2bmp_close(archive); }
};
using LibraryArchive = std::unique_ptr<grp2bmp_archive, CloseLibraryArchive>;

struct FreeLibraryWalk {
    void operator()(grp2bmp_walk* walk) const { grp2bmp_walk_free(walk); }
};
using LibraryWalk = std::unique_ptr<grp2bmp_walk, FreeLibraryWalk>;

// The library's archive over `input`'s stream, which must outlive it. On
// failure nothing, with "error: PATH: not a GRAPH.GRP archive: DAMAGE" on
// `err` for a damaged directory (as readDirectory tells it), PATH being
// `shownPath`.
[[nodiscard]] LibraryArchive openLibraryArchive(const ArchiveInput& input,
                                                const std::string& shownPath, std::ostream& err);

// "error: PATH: WHY" on `err` for a call of the library that failed.
void tellLibraryFailure(const std::string& shownPath, std::ostream& err);

// Whether a call of the library went through: memory that ran out is
// std::bad_alloc, as in grptool's own code; any other failure is told
// (tellLibraryFailure).
[[nodiscard]] bool libraryCallDone(grp2bmp_status status, const std::string& shownPath,
                                   std::ostream& err);

}  // namespace grptool
