#include "extract/graph_extractor.h"

#include <memory>
#include <utility>
#include <vector>

#include "common/limits.h"
#include "common/memory_failure.h"
#include "common/zeroed_bytes.h"
#include "extract/grp_directory.h"
#include "extract/record_decode.h"
#include "extract/walk_steps.h"
#include "pipeline/thread_count.h"

namespace grp {

RunStatus GraphExtractor::extractArchive(std::FILE* archive) {
    std::vector<std::uint8_t> directoryBuffer(kDirectoryBufferSize);
    const auto loaded = loadDirectory(archive, directoryBuffer);
    const Directory* directory = loaded.value();
    if (!directory) {
        reportError(console, describe(loaded.damage()));
        return RunStatus::Failed;
    }
    EntryWalk walk;
    walk.entries = directory->header.entryCount;
    return walkEntries(archive, *directory, walk);
}

RunStatus GraphExtractor::walkEntries(std::FILE* archive, const Directory& directory,
                                      const EntryWalk& walk) {
    const unsigned count = threadsFor(directory, walk);
    const RunStatus status = count > 1 && shortcuts && walk.entries > 1
                                 ? walkInParallel(archive, directory, walk, count)
                                 : walkInOrder(archive, directory, walk);
    if (status == RunStatus::Completed && walk.countdown) {
        console.out << "completed!\n" << std::flush;
    }
    return status;
}

unsigned GraphExtractor::threadsFor(const Directory& directory, const EntryWalk& walk) const {
    if (threads != kEveryCore) return threads;
    // Starting the threads and their buffers costs a few milliseconds: a
    // walk of fewer than 64 entries and 1 MiB of records, a few milliseconds
    // of work in all, is over sooner on one thread.
    constexpr std::uint32_t kShortWalkEntries = 64;
    constexpr std::uint64_t kShortWalkBytes = std::uint64_t{1} << 20;
    // What the threads share is an entry's decoding and the copying of its
    // file into the system, about as much as its record holds; its file's
    // creation and rename the file system does one at a time in a folder,
    // and an entry handed from thread to thread costs a few wake-ups. Of
    // records under 16 KiB on average (small pictures, tens of
    // microseconds of work each) there is too little to share: one thread
    // writes their files sooner.
    constexpr std::uint64_t kSmallRecordBytes = 16 * 1024;
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < walk.entries; ++i) bytes += directory.entry(i).recordSize;
    if (walk.entries < kShortWalkEntries && bytes < kShortWalkBytes) return 1;
    if (bytes < kSmallRecordBytes * walk.entries) return 1;
    return defaultThreads();
}

RunStatus GraphExtractor::walkInOrder(std::FILE* archive, const Directory& directory,
                                      const EntryWalk& walk) {
    // Zeroed: the first image's uncovered pixels start black. The pages are
    // the system's zero pages until a tile writes them, so a small run
    // touches only what its images cover.
    const ZeroedBytes canvas = [] {
        const MemoryUse use("the canvas", kCanvasSize);
        return ZeroedBytes(kCanvasSize);
    }();
    // Only the bytes read into it are used.
    const auto recordBuffer = [] {
        const MemoryUse use("the record buffer", kRecordBufferSize);
        return std::make_unique_for_overwrite<std::uint8_t[]>(kRecordBufferSize);
    }();
    const std::span<std::uint8_t> buffer(recordBuffer.get(), kRecordBufferSize);
    const std::uint32_t entryCount = directory.header.entryCount;
    // A record is kept for a replay only when a later entry of the walk
    // points at the same offset, told from the directory before any record
    // is read: keeping one places it apart from the canvas and copies it in.
    const std::vector<bool> metAgain =
        shortcuts ? recordsMetAgain(directory, walk.entries) : std::vector<bool>(walk.entries);
    RecentRecords recent;
    const auto inPlace = std::make_shared<Decoding>();  // a record placed straight into the canvas
    std::shared_ptr<Decoding> spare;                    // a kept one dropped, for reuse

    for (std::uint32_t i = 0; i < walk.entries; ++i) {
        if (walk.countdown) printCountdown(console, i, entryCount);
        const EntryAtHand at = entryAt(directory, i);
        std::shared_ptr<Decoding> decoding;
        if (at.named && shortcuts) decoding = recent.find(recordKeyOf(at.entry));
        if (at.named && !decoding) {
            const bool keep = metAgain[i];
            decoding = keep ? (spare ? std::move(spare) : std::make_shared<Decoding>()) : inPlace;
            decoding->key = recordKeyOf(at.entry);
            if (const auto record = readRecord(archive, directory, at, *decoding, buffer)) {
                decodeRecord(*record, tiles, decoding->record,
                             shortcuts ? TileWork::ShownOnly : TileWork::Every,
                             keep ? std::span<std::uint8_t>() : canvas.span());
            }
            decoding->ready = true;
            if (keep) spare = recent.add(decoding);
        }
        const RecordOutcome outcome =
            finishEntry(at, decoding.get(), !walk.writes || walk.writes(i), canvas.span());
        if (observer) observer(i, entryCount, outcome);
        if (outcome == RecordOutcome::Fatal) return RunStatus::Failed;
    }
    return RunStatus::Completed;
}

RecordOutcome GraphExtractor::finishEntry(const EntryAtHand& at, const Decoding* decoding,
                                          bool writes, std::span<std::uint8_t> canvas) {
    const EntryStep step = placeEntry(at, decoding, writes, canvas, console);
    if (!step.write) return step.outcome;
    return afterWrite(writer(finishedImage(at, decoding->record, canvas), console), step.damaged);
}

RecordOutcome GraphExtractor::extractImage(const std::string& entryName, ByteView record,
                                           std::span<std::uint8_t> canvas) {
    EntryAtHand at;
    at.named = true;
    at.name = entryName;
    Decoding decoding;
    decodeRecord(record, tiles, decoding.record, shortcuts ? TileWork::ShownOnly : TileWork::Every,
                 canvas);
    return finishEntry(at, &decoding, true, canvas);
}

}  // namespace grp
