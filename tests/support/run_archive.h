// Runs the extractor over an archive built in memory, the way the program
// does, with its output captured.
#pragma once

#include <optional>
#include <string>

#include "extract/graph_extractor.h"
#include "support/archive_builder.h"

namespace grptest {

struct ArchiveRun {
    grp::RunStatus status;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Writes `archive` to a file in `folder`, extracts it with g_outputDir set to
// `folder` (or `outputDir`) and returns what the run printed.
[[nodiscard]] ArchiveRun runArchive(const Bytes& archive, const TempDir& folder,
                                    std::optional<std::string> outputDir = {});

}  // namespace grptest
