#include "extract/graph_extractor.h"
#include "common/printable.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "common/zeroed_bytes.h"
#include "dct/jpeg_load.h"
#include "extract/archive_path.h"
#include "extract/grp_directory.h"
#include "extract/record_check.h"
#include "extract/record_decode.h"
#include "extract/tile_cover.h"
#include "extract/walk_steps.h"
#include "common/canvas_area.h"
#include "lz/decode_lz.h"
#include "pipeline/thread_count.h"
#include "platform/platform.h"

namespace grp {

using std::to_string;

RecordOutcome afterWrite(WriteStatus status, bool damaged) {
    // The writer warned: no file for this entry, and the run goes on.
    if (status == WriteStatus::Refused) return RecordOutcome::Refused;
    if (status != WriteStatus::Written) return RecordOutcome::Fatal;
    return damaged ? RecordOutcome::WrittenDamaged : RecordOutcome::Written;
}

namespace {

// The plain path's own way of telling which tiles show: every byte that each
// area writes, painted with its tile's index in turn (a record has at most
// 255 tiles, so 255 marks a byte that none writes).
std::vector<bool> shownByPainting(std::span<const CanvasArea> areas, std::uint64_t stride,
                                  std::uint64_t imageBytes) {
    std::vector<std::uint8_t> owner(static_cast<std::size_t>(imageBytes), 0xFF);
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const CanvasArea& area = areas[i];
        for (std::uint64_t row = area.top; row < area.top + area.rows; ++row) {
            const auto at = owner.begin() + static_cast<std::ptrdiff_t>(row * stride + area.left);
            std::fill(at, at + static_cast<std::ptrdiff_t>(area.bytes),
                      static_cast<std::uint8_t>(i));
        }
    }
    std::vector<bool> shown(areas.size(), false);
    for (const std::uint8_t tile : owner) {
        if (tile != 0xFF) shown[tile] = true;
    }
    return shown;
}

}  // namespace

// The placements of the last few distinct records of a run, so that an
// entry whose record was decoded just before (the same offset and size, so
// the same bytes) is not decoded again: a directory may point all of its
// entries at one record. A placement is the record's canvas bytes after
// its tiles were placed, with the grid of the areas they cover: replaying
// copies only those areas, so that the rest keeps what the entry before
// left (and a 16-colour canvas the nibble exchange of the last write).
// Memory: kEntries records of at most the canvas (462,848 bytes) and a
// 32 KB grid each, under 2 MB in all, whatever the archive holds; a few
// records rather than one, so that entries taking turns between two or
// three records are not decoded each time either.
class ReplayCache {
  public:
    static constexpr std::size_t kEntries = 4;

    struct Placement {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        std::vector<std::uint8_t> pixels;  // the image's bytes of the canvas
        TileCover cover;
        std::optional<Damage> warning;
    };

    // The placement of the record at offset and size, moved to the front.
    Placement* find(std::uint32_t offset, std::uint32_t size) {
        for (auto it = placements.begin(); it != placements.end(); ++it) {
            if (it->offset == offset && it->size == size) {
                std::rotate(placements.begin(), it, it + 1);
                return &placements.front();
            }
        }
        return nullptr;
    }

    // Whether the record about to be decoded is met again later in the
    // walk: a placement is kept only then, since keeping one copies the
    // whole image.
    void expectAgain(bool again) { keepNext = again; }
    [[nodiscard]] bool keepsNext() const { return keepNext; }

    // A placement at the front, dropping the least recently used when full
    // (its buffers are used again).
    Placement& add(std::uint32_t offset, std::uint32_t size) {
        if (placements.size() < kEntries) placements.emplace_back();
        std::rotate(placements.begin(), placements.end() - 1, placements.end());
        Placement& placement = placements.front();
        placement.offset = offset;
        placement.size = size;
        return placement;
    }

  private:
    std::vector<Placement> placements;  // the most recently used first
    bool keepNext = true;
};

void warnAbout(Console& console, const std::string& entryName, const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "warning: " << printableName(entryName) << ": " << what << '\n';
}

void reportError(Console& console, const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "error: " << what << '\n';
}

void printCountdown(Console& console, std::uint32_t index, std::uint32_t entryCount) {
    char countdown[16];
    std::snprintf(countdown, sizeof countdown, "%4d\r", static_cast<int>(entryCount - index - 1));
    console.out << countdown << std::flush;
}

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
    std::uint64_t bytes = 0;
    for (std::uint32_t i = 0; i < walk.entries; ++i) bytes += directory.entry(i).recordSize;
    if (walk.entries < kShortWalkEntries && bytes < kShortWalkBytes) return 1;
    return defaultThreads();
}

RunStatus GraphExtractor::walkInOrder(std::FILE* archive, const Directory& directory,
                                      const EntryWalk& walk) {
    // Zeroed: the first image's uncovered pixels start black. The pages are
    // the system's zero pages until a tile writes them, so a small run
    // touches only what its images cover.
    const ZeroedBytes canvas(kCanvasSize);
    // Only the bytes read into it are used.
    const auto recordBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordBufferSize);
    ReplayCache replays;
    const std::uint32_t entryCount = directory.header.entryCount;
    // Whether a later entry of the walk points at the same record (the same
    // offset and size), told from the directory before any record is read.
    std::vector<bool> metAgain(walk.entries, false);
    {
        std::set<std::pair<std::uint32_t, std::uint32_t>> later;
        for (std::uint32_t i = walk.entries; i-- > 0;) {
            const GrpEntry entry = directory.entry(i);
            metAgain[i] = !later.emplace(entry.recordOffset, entry.recordSize).second;
        }
    }

    for (std::uint32_t i = 0; i < walk.entries; ++i) {
        if (walk.countdown) printCountdown(console, i, entryCount);
        auto finished = [&](RecordOutcome outcome) {
            if (observer) observer(i, entryCount, outcome);
            return outcome;
        };
        const EntryRecord read = readEntryRecord(archive, directory, i,
                                                 std::span(recordBuffer.get(), kRecordBufferSize));
        const std::string name = read.storedName ? makeEntryName(*read.storedName) : std::string();
        const ByteView* record = read.record.value();
        if (!record) {
            warnAbout(console, read.storedName ? name : "entry " + to_string(i),
                      describe(read.record.damage()));
            finished(RecordOutcome::Refused);
            continue;
        }
        const bool write = !walk.writes || walk.writes(i);
        replays.expectAgain(metAgain[i]);
        const RecordOutcome outcome =
            extractRecord(name, *record, canvas.span(), &replays, read.entry.recordOffset,
                          read.entry.recordSize, i, write);
        if (finished(outcome) == RecordOutcome::Fatal) return RunStatus::Failed;
    }
    return RunStatus::Completed;
}

RecordOutcome GraphExtractor::extractImage(const std::string& entryName, ByteView record,
                                           std::span<std::uint8_t> canvas) {
    return extractRecord(entryName, record, canvas, nullptr, 0, 0, 0, true);
}

RecordOutcome GraphExtractor::extractRecord(const std::string& entryName, ByteView record,
                                            std::span<std::uint8_t> canvas, ReplayCache* replays,
                                            std::uint32_t offset, std::uint32_t size,
                                            std::uint32_t index, bool write) {
    if (isSkippedRecord(record)) return RecordOutcome::Skipped;
    const auto check = checkRecord(record);
    const CheckedRecord* checked = check.value();
    if (!checked) {
        warnAbout(console, entryName, describe(check.damage()));
        return RecordOutcome::Refused;
    }
    const ImageHeader& header = checked->header();
    g_imageWidth = header.width;
    g_imageHeight = header.height;
    const std::optional<CanvasLayout> placed = checked->layout();
    if (!placed) {
        // Pixel formats without a layout place nothing and write no file;
        // their records are not kept, since they cost nothing to go through
        // again. Nothing of them shows, so they have no warning either.
        (void)placeTiles(entryName, *checked, canvas, nullptr, offset, size);
        return RecordOutcome::NoFile;
    }
    const CanvasLayout layout = *placed;

    std::optional<Damage> warning;
    ReplayCache::Placement* replay = shortcuts && replays ? replays->find(offset, size) : nullptr;
    if (replay) {
        replay->cover.copyMarked(replay->pixels.data(), canvas.data(),
                                 canvasRowBytes(layout, header.width));
        warning = replay->warning;
        if (warning) warnAbout(console, entryName, describe(*warning));
    } else {
        warning = placeTiles(entryName, *checked, canvas, replays, offset, size);
    }

    const FinishedImage image{entryName,         header.width, header.height,      layout,
                              coloursOf(layout), canvas,       checked->palette(), index};
    if (!write) {
        leaveCanvasAsWritten(image);
        return afterWrite(WriteStatus::Written, warning.has_value());
    }
    return afterWrite(writer(image, console), warning.has_value());
}

std::optional<Damage> GraphExtractor::placeTiles(const std::string& entryName,
                                                 const CheckedRecord& record,
                                                 std::span<std::uint8_t> canvas,
                                                 ReplayCache* keepIn, std::uint32_t offset,
                                                 std::uint32_t size) {
    const ImageHeader& header = record.header();
    const std::vector<CanvasArea> areas = placedAreas(record, canvas.size());
    const auto layout = record.layout();
    // Every area lies in the image, which lies in the canvas (or there are none).
    const std::uint64_t stride = layout ? canvasRowBytes(*layout, header.width) : 0;
    const std::uint64_t imageBytes =
        layout ? std::min<std::uint64_t>(canvasImageBytes(*layout, header.width, header.height),
                                         canvas.size())
               : 0;
    const auto tileCount = static_cast<std::uint32_t>(record.tiles().size());

    // One warning an entry, for the first damaged tile: a record can hold
    // 255 tiles that share one cut stream.
    std::optional<Damage> warning;
    if (!shortcuts) {
        std::vector<std::optional<Damage>> problems(tileCount);
        tiles.startRecord();
        for (std::uint32_t i = 0; i < tileCount; ++i)
            problems[i] = tiles.placeTile(record, i, canvas);
        const std::vector<bool> shown = shownByPainting(areas, stride, imageBytes);
        for (std::uint32_t i = 0; i < tileCount && !warning; ++i) {
            if (problems[i] && shown[i]) warning = problems[i];
        }
        if (warning) warnAbout(console, entryName, describe(*warning));
        return warning;
    }

    // Only the tiles of which some byte stays in the image are decoded.
    TileCover cover;
    warning = placeShownTiles(record, cover, canvas, tiles);
    if (warning) warnAbout(console, entryName, describe(*warning));
    if (keepIn && keepIn->keepsNext()) {
        ReplayCache::Placement& placement = keepIn->add(offset, size);
        placement.pixels.assign(canvas.begin(),
                                canvas.begin() + static_cast<std::ptrdiff_t>(imageBytes));
        placement.cover = std::move(cover);
        placement.warning = warning;
    }
    return warning;
}

}  // namespace grp
