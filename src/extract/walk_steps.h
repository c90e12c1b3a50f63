// The steps that a walk of the archive takes for each entry, whether it
// handles one entry after another or several at once.
#pragma once

#include <cstdint>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/console.h"
#include "extract/graph_extractor.h"

namespace grp {

// What a writer's status makes of the entry.
[[nodiscard]] RecordOutcome afterWrite(WriteStatus status, bool damaged);

// The countdown before entry `index`: the number of entries after it, as
// "%4d\r", flushed at once.
void printCountdown(Console& console, std::uint32_t index, std::uint32_t entryCount);

}  // namespace grp
