// What pack's two ways, from pictures (pack.cpp) and from a manifest
// (pack_manifest.cpp), share: the archive that -o names, the report of what
// becomes of each entry (printed by --dry-run), and the writing of the
// archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "grptool/archive/archive_writer.h"
#include "grptool/archive/record_layout.h"
#include "grptool/commands/pack.h"

namespace grptool {

// What -o names, checked before anything is read: where the archive goes
// (a link is followed, so that it keeps pointing at the archive) and, with
// --append, the archive there and its entries. An archive that is there is
// held (HeldArchive) from before it is read until the new one replaces it,
// so that two runs of pack never both rewrite what one of them read.
struct PackTarget {
    std::filesystem::path path;
    std::shared_ptr<const Bytes> archive;
    std::vector<ArchiveEntry> entries;
    std::optional<HeldArchive> held;  // nothing where there was no file
};

// How long pack waits for another writer's lock of the archive: 60 seconds,
// or GRPTOOL_LOCK_WAIT seconds (0 to 86400) from the environment.
[[nodiscard]] std::chrono::milliseconds lockWait();

// The target, or nothing with `problem` saying why it cannot be written; a
// wait for another writer is told on `err`.
[[nodiscard]] std::optional<PackTarget> checkPackTarget(const PackCommand& command,
                                                        std::ostream& err, std::string& problem);

// Writes the archive to the target: in place of the file held, or where
// there was none, never over one that another writer made meanwhile.
[[nodiscard]] bool writePackTarget(PackTarget& target, const Bytes& archive, std::string& problem);

enum class EntryFate : std::uint8_t {
    Kept,       // its record as it was, byte for byte
    Reencoded,  // a new record for the entry
    Added,      // an entry that was not there
};

struct PlannedEntry {
    std::string name;  // as messages show it
    EntryFate fate = EntryFate::Added;
    std::string how;                    // why, or what kind of record: for the report
    std::optional<std::uint32_t> from;  // its index before, if it was there
    std::optional<std::string> renamedFrom;
    bool moved = false;
};

struct PackPlan {
    std::vector<PlannedEntry> entries;  // in the order of the archive written
    // The entries that are no longer there: their index and name.
    std::vector<std::pair<std::uint32_t, std::string>> removed;
};

// Marks as moved the fewest entries whose leaving out keeps every other one
// in its order before (the rest of a longest run of rising indices).
void markMoved(PackPlan& plan);

// One line an entry, "#1 SHAPES: re-encoded (the picture differs), renamed
// from SHAPE2, moved from #4", then one a removed entry, "#6 OLD: removed".
void printPlan(const PackPlan& plan, std::ostream& out);
// The line of entry `index` alone.
void printPlanLine(const PackPlan& plan, std::size_t index, std::ostream& out);

// "9 entries: 6 kept, 1 re-encoded, 1 added, 1 removed, 1 renamed, 1 moved".
[[nodiscard]] std::string planSummary(const PackPlan& plan);

// The record of `layout` (archive/record_layout.h) holding `picture` (none
// for a record whose pixels never show): a 4-bit or 8-bit record's colours
// fitted to its palette, those outside it taking the nearest entry under
// `nearest` (counted in `mapped`). Nothing, with `problem` saying why, when
// the picture does not fit (how many colours fall outside the palette, and
// the option that maps them).
[[nodiscard]] std::optional<Bytes> recordInLayout(const RecordLayout& layout,
                                                  const Picture* picture, bool nearest,
                                                  std::size_t& mapped, std::string& problem);

// pack --manifest (pack_manifest.cpp): the archive a manifest describes.
[[nodiscard]] ExitCode runManifestPack(const PackCommand& command, std::ostream& out,
                                       std::ostream& err);

// The name of a stored name in messages.
[[nodiscard]] std::string shownName(const std::string& storedName, bool rawNames);

}  // namespace grptool
