// Runs the extractor over an archive built in memory, the way the program
// does, with its output captured.
#pragma once

#include <map>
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
// `folder` (or `outputDir`) on `threads` threads (started by `starter` if
// one is given), through `writer` if one is given, and returns what the run
// printed.
[[nodiscard]] ArchiveRun runArchive(const Bytes& archive, const TempDir& folder,
                                    std::optional<std::string> outputDir = {}, unsigned threads = 1,
                                    grp::ImageWriter writer = {},
                                    grp::WorkerThreads::Starter starter = {});

// A run into a fresh folder, kept as what a user sees of it: the outcome,
// both streams, and every file the folder holds after it.
struct FolderRun {
    grp::RunStatus status = grp::RunStatus::Failed;
    std::string out;
    std::string err;
    std::map<std::string, Bytes> files;  // by name
};

// Extracts `archive` into a fresh folder on `threads` threads (through
// `writer`, and started by `starter`, if given). The folder's path in the
// messages reads "DIR/".
[[nodiscard]] FolderRun runIntoFreshFolder(const Bytes& archive, unsigned threads,
                                           grp::ImageWriter writer = {},
                                           grp::WorkerThreads::Starter starter = {});

}  // namespace grptest
