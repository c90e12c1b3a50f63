#include "api/archive_walk.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <sstream>

#include "bmp/finished_image.h"
#include "common/console.h"

namespace grp::api {
namespace {

// What the writer, on whichever thread writes, leaves for the observer,
// which tells the entries in order on the walk's thread.
struct Made {
    std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<grp2bmp_image>> images;  // guarded by mutex
    std::atomic<bool> stop{false};
    std::atomic<bool> outOfMemory{false};
};

}  // namespace

WalkEnd walkArchive(const std::shared_ptr<const ArchiveSource>& source, const Directory& directory,
                    const WalkPlan& plan, const EntrySink& sink) {
    const Stream stream = openStream(source);
    std::ostringstream out, err;
    Console console{out, err};
    Made made;
    GraphExtractor extractor(console, [&made](const FinishedImage& image, Console&) {
        // A Failed write ends the walk, as a file that cannot be written
        // ends the programs' runs.
        if (made.stop) return WriteStatus::Failed;
        try {
            // Later pictures show what a written one leaves in the canvas.
            leaveCanvasAsWritten(image);
            std::unique_ptr<grp2bmp_image> kept = imageOf(image);
            if (!kept) return WriteStatus::Failed;
            const std::lock_guard lock(made.mutex);
            made.images[image.entryIndex] = std::move(kept);
            return WriteStatus::Written;
        } catch (const std::bad_alloc&) {
            made.outOfMemory = true;
            made.stop = true;
            return WriteStatus::Failed;
        }
    });
    extractor.setThreads(plan.threads == 0 ? GraphExtractor::kEveryCore : plan.threads);
    extractor.observeEntries([&](std::uint32_t index, std::uint32_t, RecordOutcome outcome) {
        DecodedEntry entry;
        entry.index = index;
        entry.outcome = outcome;
        entry.warnings = err.str();
        err.str({});
        out.str({});
        {
            const std::lock_guard lock(made.mutex);
            const auto kept = made.images.find(index);
            if (kept != made.images.end()) {
                entry.image = std::move(kept->second);
                made.images.erase(kept);
            }
        }
        if (made.stop || outcome == RecordOutcome::Fatal) return;
        if (plan.only && *plan.only != index) return;
        if (!sink(std::move(entry))) made.stop = true;
    });
    EntryWalk walk;
    walk.entries = plan.entries;
    walk.countdown = false;
    if (plan.only) {
        walk.writes = [only = *plan.only](std::uint32_t i) { return i == only; };
    } else if (!plan.images.empty()) {
        walk.writes = [&images = plan.images](std::uint32_t i) {
            return i < images.size() && images[i] != 0;
        };
    }
    const RunStatus status = extractor.walkEntries(stream.get(), directory, walk);
    if (made.outOfMemory) return WalkEnd::NoMemory;
    return status == RunStatus::Completed && !made.stop ? WalkEnd::Completed : WalkEnd::Stopped;
}

}  // namespace grp::api
