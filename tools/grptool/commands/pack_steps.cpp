/*
 * Settles where an archive goes, writes it there, and reports what becomes of its entries.
 * checkPackTarget comes first: it resolves the path, takes the lock on a file already there and
 * keeps it in the PackTarget, so that object has to live until writePackTarget has used the same
 * lock. The report functions work on a PackPlan and only read its moved flags, so markMoved has to
 * run before them. recordInLayout builds a single record and fits the picture to the palette first
 * where the layout has indexed pixels.
 */
#include "grptool/commands/pack_steps.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/limits.h"
#include "common/printable.h"
#include "extract/grp_directory.h"
#include "grptool/text/display_text.h"
#include "grptool/text/names.h"
#include "grptool/text/path_text.h"
#include "platform/file_access.h"

namespace grptool {

namespace fs = std::filesystem;
using std::to_string;

std::chrono::milliseconds lockWait() {
    constexpr long kDefault = 60, kLongest = 86400;
    const char* text = std::getenv("GRPTOOL_LOCK_WAIT");
    long seconds = kDefault;
    // Five digits at most, so strtol cannot overflow; 90000 passes this test and is cut to 86400.
    // Anything else, such as "-5", "1.5" or an empty value, leaves the default of 60 without a
    // message.
    if (text != nullptr && *text != '\0' && std::strlen(text) <= 5 &&
        std::strspn(text, "0123456789") == std::strlen(text)) {
        seconds = std::min(std::strtol(text, nullptr, 10), kLongest);
    }
    return std::chrono::seconds(seconds);
}

// `held` is set only if checkPackTarget found a file, so it also decides which kind of write is
// right.
bool writePackTarget(PackTarget& target, const Bytes& archive, std::string& problem) {
    return target.held ? target.held->replaceWith(archive, problem)
                       : writeNewArchive(target.path, archive, problem);
}

std::optional<PackTarget> checkPackTarget(const PackCommand& command, std::ostream& err,
                                          std::string& problem) {
    PackTarget target{pathOf(command.archive), nullptr, {}, std::nullopt};
    if (target.path.filename().empty()) {
        problem = "names no file";
        return std::nullopt;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(target.path, ec);
    if (!fs::exists(status)) {
        // fs::status follows links, so a link whose target is gone looks like a missing file here;
        // symlink_status looks at the link itself.
        if (fs::is_symlink(fs::symlink_status(target.path, ec))) {
            problem = "a link to nothing";
            return std::nullopt;
        }
        // A bare file name has an empty parent path, which is_directory would not accept, so "."
        // stands in for it.
        const fs::path folder = target.path.has_parent_path() ? target.path.parent_path() : ".";
        if (!fs::is_directory(folder, ec)) {
            problem = "the folder " + textOf(folder) + " does not exist";
            return std::nullopt;
        }
        return target;
    }
    if (fs::is_symlink(fs::symlink_status(target.path, ec))) {
        // Resolved before the lock is taken, so that the lock, the read and the later write all
        // use the path of the real file.
        target.path = fs::canonical(target.path, ec);
        if (ec) {
            problem = ec.message();
            return std::nullopt;
        }
    }
    if (!fs::is_regular_file(status)) {
        problem = fs::is_directory(status) ? "is a folder" : "is not a regular file";
        return std::nullopt;
    }
    // Held before it is read, against another run of pack that rewrites it.
    const auto wait = lockWait();
    target.held = HeldArchive::take(
        target.path, wait,
        [&](const std::string& holder) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
            // Flushed at once, so that the note can be seen while the wait is still going on.
            err << "note: " << grp::escapeControlBytes(command.archive) << ": " << holder
                << " is writing it; waiting up to " << seconds
                << (seconds == 1 ? " second" : " seconds") << '\n'
                << std::flush;
        },
        problem);
    if (!target.held) return std::nullopt;
    if (command.append) {
        auto bytes = readWholeFile(target.path, std::uintmax_t{1} << 32, problem);
        if (bytes) target.archive = std::make_shared<const Bytes>(std::move(*bytes));
        // After a failed read this step is passed over, so `problem` still holds the reason of the
        // read; both failures leave through the exit below.
        const auto entries =
            target.archive ? readArchiveEntries(target.archive, problem) : std::nullopt;
        if (!entries) {
            problem = "cannot append: " + problem;
            return std::nullopt;
        }
        target.entries = *entries;
        return target;
    }
    // --force skips only the look at the content: the lock is already held and folders have
    // already been refused.
    if (command.force) return target;
    // An archive is what parses as a directory; anything else is kept.
    const grp::platform::OpenedFile opened = grp::platform::openRegularFile(textOf(target.path));
    std::FILE* file = opened.file;
    if (file == nullptr) {
        problem = opened.reason;
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file, buffer);
    // Closed before the result is looked at, so that both ways out leave no open file.
    std::fclose(file);
    if (!loaded.value()) {
        problem = "exists and is not an archive (" + grp::describe(loaded.damage()) +
                  "); --force replaces it";
        return std::nullopt;
    }
    return target;
}

// Works in O(n log n). Old indices 0, 2, 3, 1: the first three build tails for runs of one, two
// and three entries, then 1 replaces the tail 2. The chain walked back from 3 is still 3, 2, 0, so
// only the last entry is marked as moved. Entries without an old index keep their flag as it was.
void markMoved(PackPlan& plan) {
    // The entries that were there, in the new order, by their index before.
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (plan.entries[i].from) at.push_back(i);
    }
    // A longest rising run of old indices (patience sorting): tails[k] ends
    // the best run of k + 1 entries seen so far, before[] links each entry
    // to the one ahead of it in its run.
    std::vector<std::size_t> tails, before(at.size(), SIZE_MAX);
    const auto from = [&](std::size_t k) { return *plan.entries[at[k]].from; };
    for (std::size_t k = 0; k < at.size(); ++k) {
        // The old indices at `tails` always rise, which the binary search needs. The comparison is
        // strict, so two entries with the same old index never share a run.
        const auto place =
            std::lower_bound(tails.begin(), tails.end(), k,
                             [&](std::size_t t, std::size_t) { return from(t) < from(k); });
        // Linked now, to the tail of the next shorter run, because later steps may overwrite that
        // tail.
        if (place != tails.begin()) before[k] = *(place - 1);
        if (place == tails.end()) {
            tails.push_back(k);
        } else {
            *place = k;
        }
    }
    std::vector<bool> stays(at.size(), false);
    // SIZE_MAX marks the start of a run, and also skips the loop when no entry has an old index.
    for (std::size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k]) {
        stays[k] = true;
    }
    for (std::size_t k = 0; k < at.size(); ++k) plan.entries[at[k]].moved = !stays[k];
}

namespace {

const char* fateWord(EntryFate fate) {
    switch (fate) {
        case EntryFate::Kept: return "kept";
        case EntryFate::Reencoded: return "re-encoded";
        case EntryFate::Added: return "added";
    }
    return "?";
}

}  // namespace

void printPlanLine(const PackPlan& plan, std::size_t index, std::ostream& out) {
    const PlannedEntry& e = plan.entries[index];
    out << '#' << index << ' ' << e.name << ": " << fateWord(e.fate);
    if (!e.how.empty()) out << " (" << e.how << ')';
    if (e.renamedFrom) out << ", renamed from " << *e.renamedFrom;
    // A changed number alone is not a move: if #0 is removed, the old #1 becomes #0 but keeps its
    // order, and nothing is said.
    if (e.moved && e.from) out << ", moved from #" << *e.from;
    out << '\n';
}

void printPlan(const PackPlan& plan, std::ostream& out) {
    for (std::size_t i = 0; i < plan.entries.size(); ++i) printPlanLine(plan, i, out);
    // These are indices from before, while the lines above count in the new order, so one number
    // can appear in both.
    for (const auto& [index, name] : plan.removed) {
        out << '#' << index << (name.empty() ? "" : " ") << name << ": removed\n";
    }
}

// Kept, re-encoded and added sum to the entry count. Renamed and moved overlap with them, and
// removed entries lie outside the total.
std::string planSummary(const PackPlan& plan) {
    std::size_t kept = 0, reencoded = 0, added = 0, renamed = 0, moved = 0;
    for (const PlannedEntry& e : plan.entries) {
        kept += e.fate == EntryFate::Kept ? 1 : 0;
        reencoded += e.fate == EntryFate::Reencoded ? 1 : 0;
        added += e.fate == EntryFate::Added ? 1 : 0;
        renamed += e.renamedFrom ? 1 : 0;
        moved += e.moved ? 1 : 0;
    }
    return counted(plan.entries.size(), "entry", "entries") + ": " + to_string(kept) + " kept, " +
           to_string(reencoded) + " re-encoded, " + to_string(added) + " added, " +
           to_string(plan.removed.size()) + " removed, " + to_string(renamed) + " renamed, " +
           to_string(moved) + " moved";
}

std::optional<Bytes> recordInLayout(const RecordLayout& layout, const Picture* picture,
                                    bool nearest, std::size_t& mapped, std::string& problem) {
    mapped = 0;
    const bool indexed =
        layout.codec() != grp::Compression::Dct && layout.pixelFormat < 2 && picture != nullptr;
    if (!indexed) return encodeRecord(layout, picture, problem);
    // Tested ahead of the palette fit, so that a picture of the wrong size is refused for its size
    // and not for its colours.
    if (picture->width != layout.width || picture->height != layout.height) {
        return encodeRecord(layout, picture, problem);  // which says so
    }
    const PaletteFit fit = fitToPalette(*picture, layout.palette, nearest);
    if (!fit.picture) {
        // `outside` is filled in on a refusal too: there it is the count in the message, on
        // success it becomes `mapped`.
        problem = to_string(fit.outside) + (fit.outside == 1 ? " colour" : " colours") +
                  " of the picture " + (fit.outside == 1 ? "is" : "are") + " not in its " +
                  to_string(layout.palette.size()) +
                  "-colour palette; --nearest-colours maps them to the nearest";
        return std::nullopt;
    }
    mapped = fit.outside;
    return encodeRecord(layout, &*fit.picture, problem);
}

// printableName comes last, so that it works on the text fileNameOf has produced.
std::string shownName(const std::string& storedName, bool rawNames) {
    return grp::printableName(fileNameOf(storedName, rawNames));
}

}  // namespace grptool
