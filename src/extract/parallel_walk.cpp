// The walk on several threads. Decoding a record never reads the canvas
// (see record_decode.h), so the records of the entries ahead are decoded on
// the pool's threads, each into a placement of its own, while this thread
// places the entries into the canvas strictly in directory order, copying
// each placement's cells in as a replay does (so leftovers, overlaps and the
// nibble exchange are those of the walk in order). A placed image is copied
// and written on the pool as well. Each entry's messages are recorded and
// played back in order once its file is written; a file takes its final
// name only after those of the entries before it (the finish gate of
// output_file.h). When a write fails for good, the entries after it are
// neither told nor renamed into place: the folder holds what a walk in order
// leaves there.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bmp/output_file.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "common/zeroed_bytes.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/record_decode.h"
#include "extract/walk_steps.h"
#include "pipeline/console_recording.h"
#include "pipeline/work_pool.h"

namespace grp {
namespace {

// Entries under way at once. Each holds at most a record (1,176,320
// bytes), a placement and a copy of its image (462,848 bytes each), so 16
// of them stay under 34 MB whatever the archive holds; twice the threads
// keep every thread busy while this one waits for a long record.
unsigned windowFor(unsigned threads) { return std::clamp(2 * threads, 4U, 16U); }

struct Slot {
    explicit Slot(bool clearLine) : recording(clearLine) {}

    EntryAtHand at;
    std::shared_ptr<Decoding> decoding;
    ConsoleRecording recording;
    std::unique_ptr<std::uint8_t[]> image;  // the writer's copy, kCanvasSize bytes
    RecordOutcome outcome = RecordOutcome::Refused;
    bool done = false;  // placed, and written if it is written
};

class ParallelWalk {
  public:
    ParallelWalk(std::FILE* archive, const Directory& directory, const EntryWalk& walk,
                 Console& console, const ImageWriter& writer, const EntryObserver& observer,
                 unsigned threads)
        : archive(archive),
          directory(directory),
          walk(walk),
          console(console),
          writer(writer),
          observer(observer),
          window(windowFor(threads)),
          pool(threads) {
        for (unsigned i = 0; i < window; ++i) {
            slots.push_back(std::make_unique<Slot>(console.clearLineBeforeWarning));
        }
    }

    // Waits until the entries before index are done; false when one of
    // them failed for good.
    class Gate : public FinishGate {
      public:
        Gate(ParallelWalk& walk, std::uint32_t index) : walk(walk), index(index) {}
        bool waitForTurn() override {
            std::unique_lock lock(walk.mutex);
            const auto turn = [&] { return walk.doneThrough >= index || walk.failedAt < index; };
            if (!turn()) {
                // Another task runs in the meantime.
                lock.unlock();
                walk.pool.stepAside();
                lock.lock();
                walk.changed.wait(lock, turn);
                lock.unlock();
                walk.pool.stepBack();
                lock.lock();
            }
            return walk.failedAt > index;
        }

      private:
        ParallelWalk& walk;
        std::uint32_t index;
    };

    RunStatus run() {
        // The countdown of the entry after the last one told goes out at
        // once, as in a walk in order, unless that entry is placed already.
        if (walk.countdown) tellCountdown(0);
        while (committed < walk.entries) {
            while (dispatched < walk.entries && dispatched < committed + window) {
                dispatch(dispatched);
            }
            std::unique_lock lock(mutex);
            if (placed < dispatched && isReady(slot(placed))) {
                lock.unlock();
                place(slot(placed++));
                continue;
            }
            if (committed < placed && slot(committed).done) {
                lock.unlock();
                if (!commit(slot(committed++))) return RunStatus::Failed;
                if (walk.countdown && placed == committed && committed < walk.entries) {
                    tellCountdown(committed);
                }
                continue;
            }
            changed.wait(lock);
        }
        return RunStatus::Completed;
    }

  private:
    Slot& slot(std::uint32_t index) { return *slots[index % window]; }

    void tellCountdown(std::uint32_t index) {
        printCountdown(console, index, directory.header.entryCount);
        countdownsTold = index + 1;
    }

    static bool isReady(const Slot& s) { return !s.decoding || s.decoding->ready; }

    // A decoding that no entry uses any more, or a new one.
    std::shared_ptr<Decoding> freeDecoding() {
        for (const std::shared_ptr<Decoding>& decoding : decodings) {
            if (decoding.use_count() == 1) return decoding;
        }
        decodings.push_back(std::make_shared<Decoding>());
        return decodings.back();
    }

    // Starts entry `index`: reads its record, or finds it among the recent
    // ones, and has it decoded.
    void dispatch(std::uint32_t index) {
        EntryAtHand at = entryAt(directory, index);
        std::shared_ptr<Decoding> decoding;
        if (at.named) {
            decoding = recent.find(recordKeyOf(at.entry));
            if (!decoding) {
                decoding = read(at);
                recent.add(decoding);
            }
        }
        {
            const std::lock_guard lock(mutex);
            Slot& s = slot(index);
            s.at = std::move(at);
            s.decoding = std::move(decoding);
            s.recording.clear();
            s.outcome = RecordOutcome::Refused;
            s.done = false;
            ++dispatched;
        }
    }

    std::shared_ptr<Decoding> read(const EntryAtHand& at) {
        std::shared_ptr<Decoding> decoding = freeDecoding();
        Decoding& d = *decoding;
        if (!d.bytes) d.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordBufferSize);
        const auto record =
            readRecord(archive, directory, at, d, std::span(d.bytes.get(), kRecordBufferSize));
        if (!record) {
            d.ready = true;
            return decoding;
        }
        pool.submit(WorkPool::Queue::Decode, [this, &d, record = *record](unsigned) {
            if (!stopping()) {
                std::unique_ptr<TileDecoder> tiles = takeTileDecoder();
                decodeRecord(record, *tiles, d.record);
                const std::lock_guard lock(mutex);
                spareTileDecoders.push_back(std::move(tiles));
            }
            {
                const std::lock_guard lock(mutex);
                d.ready = true;
            }
            changed.notify_all();
        });
        return decoding;
    }

    // A tile decoder with its buffer, kept for the next record: there are
    // as many as records were decoded at once, however many threads run.
    std::unique_ptr<TileDecoder> takeTileDecoder() {
        const std::lock_guard lock(mutex);
        if (spareTileDecoders.empty()) return std::make_unique<TileDecoder>();
        std::unique_ptr<TileDecoder> tiles = std::move(spareTileDecoders.back());
        spareTileDecoders.pop_back();
        return tiles;
    }

    bool stopping() {
        const std::lock_guard lock(mutex);
        return failedAt != kNone;
    }

    // Places the entry into the canvas and has its image written.
    void place(Slot& s) {
        Console& told = s.recording.console();
        const std::uint32_t index = s.at.index;
        if (walk.countdown && index >= countdownsTold) {
            printCountdown(told, index, directory.header.entryCount);
        }
        const Decoding* d = s.decoding.get();
        const bool writes = !walk.writes || walk.writes(index);
        const EntryStep step = placeEntry(s.at, d, writes, canvas.span(), told);
        if (!step.write) return finish(s, step.outcome);

        // The writer gets a copy of the image's bytes, which the record
        // check made sure fit the canvas.
        const FinishedImage image = finishedImage(s.at, d->record, canvas.span());
        const auto bytes = static_cast<std::size_t>(image.imageBytes());
        if (!s.image) s.image = std::make_unique_for_overwrite<std::uint8_t[]>(kCanvasSize);
        std::memcpy(s.image.get(), canvas.span().data(), bytes);
        leaveCanvasAsWritten(image);
        const bool damaged = step.damaged;
        pool.submit(WorkPool::Queue::Write, [this, &s, d, bytes, damaged](unsigned) {
            Gate gate(*this, s.at.index);
            const ScopedFinishGate scoped(gate);
            const FinishedImage copy =
                finishedImage(s.at, d->record, std::span(s.image.get(), bytes));
            finish(s, afterWrite(writer(copy, s.recording.console()), damaged));
        });
    }

    void finish(Slot& s, RecordOutcome outcome) {
        {
            const std::lock_guard lock(mutex);
            s.outcome = outcome;
            s.done = true;
            if (outcome == RecordOutcome::Fatal) failedAt = std::min(failedAt, s.at.index);
            while (doneThrough < dispatched && slot(doneThrough).at.index == doneThrough &&
                   slot(doneThrough).done) {
                ++doneThrough;
            }
        }
        changed.notify_all();
    }

    // Tells the entry: its messages and the observer. False when the walk
    // ends with it.
    bool commit(Slot& s) {
        s.recording.playBack(console);
        s.decoding.reset();
        if (observer) observer(s.at.index, directory.header.entryCount, s.outcome);
        return s.outcome != RecordOutcome::Fatal;
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::FILE* archive;
    const Directory& directory;
    const EntryWalk& walk;
    Console& console;
    const ImageWriter& writer;
    const EntryObserver& observer;
    const unsigned window;
    // Zeroed: the first image's uncovered pixels start black.
    const ZeroedBytes canvas{kCanvasSize};
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<std::shared_ptr<Decoding>> decodings;  // every one made, for reuse
    RecentRecords recent;
    std::vector<std::unique_ptr<TileDecoder>> spareTileDecoders;  // guarded by mutex

    std::mutex mutex;
    std::condition_variable changed;
    std::uint32_t dispatched = 0;  // guarded by mutex where the pool reads it
    std::uint32_t placed = 0;      // this thread's own, as are the next two
    std::uint32_t committed = 0;
    std::uint32_t countdownsTold = 0;  // those of the entries before it went out
    std::uint32_t doneThrough = 0;     // every entry before it is done
    std::uint32_t failedAt = kNone;    // the first entry whose write failed for good
    // Last: its threads stop (running what is queued) before the rest goes.
    WorkPool pool;
};

}  // namespace

RunStatus GraphExtractor::walkInParallel(std::FILE* archive, const Directory& directory,
                                         const EntryWalk& walk, unsigned count) {
    ParallelWalk parallel(archive, directory, walk, console, writer, observer, count);
    return parallel.run();
}

}  // namespace grp
