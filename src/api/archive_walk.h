// The walk of the programs over a library archive: GraphExtractor's own
// walk (in order, or on several threads), its writer keeping each picture
// as an image and its observer handing every entry, in directory order,
// with its outcome and the warnings the walk told about it, to a sink.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/archive_source.h"
#include "api/image.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"

namespace grp::api {

struct DecodedEntry {
    std::uint32_t index = 0;
    RecordOutcome outcome = RecordOutcome::Refused;
    std::unique_ptr<grp2bmp_image> image;  // for Written and WrittenDamaged
    std::string warnings;                  // the lines on standard error
};

// Takes each entry; false stops the walk (a picture being made when it
// stops is dropped).
using EntrySink = std::function<bool(DecodedEntry&&)>;

enum class WalkEnd : std::uint8_t { Completed, Stopped, NoMemory };

struct WalkPlan {
    std::uint32_t entries = 0;          // the first `entries` of the directory
    std::optional<std::uint32_t> only;  // the one entry made a picture and told
    // One flag an entry: whether its picture becomes an image (every one
    // when empty); the others are placed and told without one.
    std::vector<std::uint8_t> images;
    unsigned threads = 1;  // 0: GraphExtractor::kEveryCore
};

// Walks the archive on the calling thread (and with more than one thread,
// on a pool besides). std::bad_alloc on this thread goes to the caller.
[[nodiscard]] WalkEnd walkArchive(const std::shared_ptr<const ArchiveSource>& source,
                                  const Directory& directory, const WalkPlan& plan,
                                  const EntrySink& sink);

}  // namespace grp::api
