// The walk on several threads. Decoding a record never reads the canvas
// (see record_decode.h), so the records of the entries ahead are read and
// decoded each into a placement of its own, while the entries are placed
// into the canvas strictly in directory order, each placement's cells
// copied in as a replay does (so leftovers, overlaps and the nibble
// exchange are those of the walk in order). A placed image is copied and
// written. Each entry's messages are recorded and played back in order on
// the calling thread once its file is written; a file takes its final name
// only after those of the entries before it (the finish gate of
// output_file.h). When a write fails for good, the entries after it are
// neither told nor renamed into place: the folder holds what a walk in order
// leaves there.
//
// Every thread, the calling one among them, runs the same loop and takes
// the first of these that it finds to do, under one mutex:
//  1. the write of a placed entry, oldest first (it frees the entry's
//     buffers and lets it be told);
//  2. the placement, when the next entry to place is decoded and no thread
//     holds the canvas: it then places every entry that is ready, in order;
//  3. the next entry of the directory, within the window: its record found
//     among the recent ones, or read (one read at a time) and decoded with
//     that thread's own buffers; then, as in 2, the placement if it is due.
// The calling thread tells the entries in order between these. A thread
// sleeps only when it finds nothing to do, and each wait has its own
// condition: the pool's threads wait for work and one of them is woken for
// each piece of work that appears while none is awake to take it; the
// calling thread waits for the next entry to tell; a write waiting for its
// turn to rename waits for the entry before it, whose end alone wakes it.
// Writes are taken in the order of their entries, so the earliest write
// under way never waits for one that has not started.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bmp/output_file.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "common/memory_failure.h"
#include "common/zeroed_bytes.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/record_decode.h"
#include "extract/walk_steps.h"
#include "pipeline/console_recording.h"
#include "pipeline/worker_threads.h"

namespace grp {
namespace {

// Entries under way at once: started and not yet told. Each holds at most a
// placement and a copy of its image (462,848 bytes each), so 16 of them stay
// under 15 MB whatever the archive holds (and a writer's early work, kept
// until its entry is told, is as many pictures). Three a thread keep every
// thread at work while some entries wait for their turn, and while the
// calling thread, which tells them, is busy with an entry of its own.
unsigned windowFor(unsigned threads) { return std::clamp(3 * threads, 4U, 16U); }

struct Slot {
    explicit Slot(bool clearLine) : recording(clearLine) {}

    EntryAtHand at;
    std::shared_ptr<Decoding> decoding;
    ConsoleRecording recording;
    std::unique_ptr<std::uint8_t[]> image;  // the writer's copy, kCanvasSize bytes
    std::uint8_t* imageData = nullptr;      // what the writer gets: the copy or the placement
    std::size_t imageBytes = 0;             // of it, the image's
    // Guarded by the walk's mutex.
    RecordOutcome outcome = RecordOutcome::Refused;
    bool countdown = false;  // its countdown goes into its recording
    bool damaged = false;    // its write follows a warning about a tile
    bool done = false;       // placed, and written if it is written
    bool waitsForTurn = false;
    std::condition_variable turn;  // its write's turn came
};

// Lets go of the files that the walk's files replaced, on a thread of its
// own. The last close of a replaced file frees its blocks, and on a file
// system that discards what it frees (ext4 mounted with `discard`) that
// waits for the disk, about a millisecond a file: a thread of the walk that
// waited there would neither decode nor write. This one sleeps while it
// waits and costs no core. The calling thread starts it (threads are
// started there alone) once a file has been replaced; until then, when it
// cannot start, and while kHeld files wait for it already, each writer
// closes its own (so the files held open stay few).
class ReplacedFiles {
  public:
    explicit ReplacedFiles(const WorkerThreads::Starter& starter) : thread(starter) {}
    ReplacedFiles(const ReplacedFiles&) = delete;
    ReplacedFiles& operator=(const ReplacedFiles&) = delete;
    ~ReplacedFiles() {
        {
            const std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_one();
        thread.join();
    }

    // A file has been replaced and the thread has not been tried yet.
    [[nodiscard]] bool due() const { return wanted.load(std::memory_order_relaxed) && !tried; }
    // On the calling thread, when due: starts the thread, once.
    void start() {
        tried = true;
        const bool running = thread.start([this](unsigned) { closeWhatComes(); });
        const std::lock_guard lock(mutex);
        started = running;
    }

    // Takes the files, which are closed here when they cannot be given to
    // the thread.
    void letGo(std::vector<platform::HeldFile>& files) {
        if (files.empty()) return;
        {
            const std::lock_guard lock(mutex);
            wanted.store(true, std::memory_order_relaxed);
            while (started && !files.empty() && waiting.size() < kHeld) {
                waiting.push_back(std::move(files.back()));
                files.pop_back();
            }
            if (asleep && !waiting.empty()) wake.notify_one();
        }
        files.clear();
    }

  private:
    static constexpr std::size_t kHeld = 32;

    void closeWhatComes() {
        std::unique_lock lock(mutex);
        for (;;) {
            while (!waiting.empty()) {
                platform::HeldFile file = std::move(waiting.front());
                waiting.pop_front();
                lock.unlock();
                file = {};
                lock.lock();
            }
            if (ending) return;
            asleep = true;
            wake.wait(lock);
            asleep = false;
        }
    }

    std::atomic<bool> wanted{false};  // a file has been replaced
    bool tried = false;               // the calling thread's alone
    std::mutex mutex;                 // guards what follows
    std::condition_variable wake;
    std::deque<platform::HeldFile> waiting;
    bool started = false, asleep = false, ending = false;
    // Last: joined (in the destructor) before the rest goes.
    WorkerThreads thread;
};

// What a thread keeps from one record to the next: the buffer it reads
// records into (1,176,320 bytes) and its tile decoder. Used by that thread
// alone, made when it first decodes.
struct ThreadBuffers {
    std::unique_ptr<std::uint8_t[]> record;
    std::unique_ptr<TileDecoder> tiles;
};

class ParallelWalk {
  public:
    ParallelWalk(std::FILE* archive, const Directory& directory, const EntryWalk& walk,
                 Console& console, const ImageWriter& writer, const EntryObserver& observer,
                 const GraphExtractor::EarlyWork& early, unsigned threads,
                 const WorkerThreads::Starter& starter)
        : archive(archive),
          directory(directory),
          walk(walk),
          console(console),
          writer(writer),
          observer(observer),
          early(early),
          threads(threads),
          window(windowFor(threads)),
          buffers(threads),
          replacedFiles(starter),
          pool(starter) {
        for (unsigned i = 0; i < window; ++i) {
            slots.push_back(std::make_unique<Slot>(console.clearLineBeforeWarning));
        }
    }
    ParallelWalk(const ParallelWalk&) = delete;
    ParallelWalk& operator=(const ParallelWalk&) = delete;

    ~ParallelWalk() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        work.notify_all();
        pool.join();
    }

    RunStatus run() {
        // The countdown of the entry after the last one told goes out at
        // once, as in a walk in order, unless that entry's placement has
        // begun (it then goes into the entry's recording).
        if (walk.countdown) printCountdown(console, 0, directory.header.entryCount);
        std::unique_lock lock(mutex);
        countdownsTold = 1;
        lock.unlock();
        for (unsigned i = 1; i < threads; ++i) {
            if (!pool.start([this](unsigned worker) { poolLoop(worker); })) break;
        }
        lock.lock();
        while (committed < walk.entries && !outOfMemory) {
            try {
                if (replacedFiles.due()) {
                    lock.unlock();
                    replacedFiles.start();
                    lock.lock();
                    continue;
                }
                if (committed < dispatched && slot(committed).done) {
                    Slot& s = slot(committed);
                    lock.unlock();
                    const bool goesOn = commit(s);
                    lock.lock();
                    ++committed;
                    if (!goesOn) return RunStatus::Failed;
                    if (walk.countdown && placed == committed && committed < walk.entries) {
                        countdownsTold = committed + 1;
                        lock.unlock();
                        printCountdown(console, committed, directory.header.entryCount);
                        lock.lock();
                    }
                    continue;
                }
                if (takeWork(lock, 0)) continue;
            } catch (const std::bad_alloc&) {
                if (!lock.owns_lock()) lock.lock();
                stopForMemory();
                break;
            }
            callerAsleep = true;
            told.wait(lock);
            callerAsleep = false;
        }
        return outOfMemory ? RunStatus::Failed : RunStatus::Completed;
    }

    // Memory ran out on one of the walk's threads (whose work is left
    // undone): the calling thread ends the walk at its first chance.
    [[nodiscard]] bool ranOutOfMemory() {
        const std::lock_guard lock(mutex);
        return outOfMemory;
    }

  private:
    // Waits until the entries before this one are done; false when one of
    // them failed for good.
    class Gate : public FinishGate {
      public:
        Gate(ParallelWalk& walk, Slot& s, std::vector<platform::HeldFile>& replaced)
            : walk(walk), s(s), replaced(replaced) {}
        bool waitForTurn() override {
            const std::uint32_t index = s.at.index;
            std::unique_lock lock(walk.mutex);
            const auto turn = [&] { return walk.doneThrough >= index || walk.failedAt < index; };
            if (!turn()) {
                s.waitsForTurn = true;
                s.turn.wait(lock, turn);
                s.waitsForTurn = false;
            }
            return walk.failedAt > index;
        }
        // The file is renamed already: no memory to keep the replaced one
        // only closes it here, on the writer's thread.
        void keepReplaced(platform::HeldFile file) override {
            try {
                replaced.push_back(std::move(file));
            } catch (const std::bad_alloc&) {
            }
        }

      private:
        ParallelWalk& walk;
        Slot& s;
        std::vector<platform::HeldFile>& replaced;
    };

    Slot& slot(std::uint32_t index) { return *slots[index % window]; }

    // With the mutex held.
    static bool isReady(const Slot& s) { return !s.decoding || s.decoding->ready; }
    [[nodiscard]] bool canStart() const {
        return dispatched < walk.entries && dispatched < committed + window && failedAt == kNone;
    }
    [[nodiscard]] bool canPlace() {
        return !placing && placed < dispatched && isReady(slot(placed));
    }

    void poolLoop(unsigned worker) {
        // Memory that runs out here stops the walk: the calling thread
        // ends it as it ends when memory runs out there.
        const MemoryFailureHandedOn handedOn;
        std::unique_lock lock(mutex);
        while (!stopping) {
            try {
                if (takeWork(lock, worker)) continue;
            } catch (const std::bad_alloc&) {
                if (!lock.owns_lock()) lock.lock();
                stopForMemory();
                continue;
            }
            ++sleeping;
            work.wait(lock);
            --sleeping;
        }
    }

    // With the mutex held: no work is taken from now on, the writes that
    // wait for their turn go without it (their files are not renamed), and
    // the calling thread wakes to end the walk.
    void stopForMemory() {
        outOfMemory = true;
        failedAt = 0;
        for (const std::unique_ptr<Slot>& other : slots) {
            if (other->waitsForTurn) other->turn.notify_one();
        }
        if (callerAsleep) told.notify_one();
    }

    // Does one piece of work, with the mutex held (let go while it works);
    // false when there is none.
    bool takeWork(std::unique_lock<std::mutex>& lock, unsigned worker) {
        if (outOfMemory) return false;
        if (!writes.empty()) {
            Slot& s = *writes.front();
            writes.pop_front();
            // Another thread for what is left, if one sleeps.
            if (!writes.empty()) offerWork();
            lock.unlock();
            write(s);
            lock.lock();
            return true;
        }
        if (canPlace()) {
            placeWhatIsReady(lock);
            return true;
        }
        if (canStart()) {
            start(lock, worker);
            return true;
        }
        return false;
    }

    // Wakes a thread of the pool that sleeps, or the calling thread when
    // none does and it sleeps, for work that has appeared. With the mutex
    // held.
    void offerWork() {
        if (!writes.empty() || canPlace() || canStart()) {
            if (sleeping > 0) {
                work.notify_one();
            } else if (callerAsleep) {
                told.notify_one();
            }
        }
    }

    // A decoding that no entry uses any more, or a new one. With the mutex
    // held: the slots' and the recent records' references change under it.
    std::shared_ptr<Decoding> freeDecoding() {
        for (const std::shared_ptr<Decoding>& decoding : decodings) {
            if (decoding.use_count() == 1) return decoding;
        }
        decodings.push_back(std::make_shared<Decoding>());
        return decodings.back();
    }

    // Starts the next entry: finds its record among the recent ones, or
    // reads and decodes it here; then places what is ready.
    void start(std::unique_lock<std::mutex>& lock, unsigned worker) {
        const std::uint32_t index = dispatched++;
        Slot& s = slot(index);
        s.at = entryAt(directory, index);
        s.recording.clear();
        s.outcome = RecordOutcome::Refused;
        s.countdown = s.damaged = s.done = false;
        s.decoding.reset();
        bool reads = false;
        if (s.at.named) {
            s.decoding = recent.find(recordKeyOf(s.at.entry));
            if (!s.decoding) {
                s.decoding = freeDecoding();
                s.decoding->key = recordKeyOf(s.at.entry);
                s.decoding->ready = false;
                recent.add(s.decoding);
                reads = true;
            }
        }
        // The entry after it, for another thread that sleeps.
        offerWork();
        if (reads) {
            Decoding& d = *s.decoding;
            const EntryAtHand& at = s.at;
            lock.unlock();
            readAndDecode(at, d, worker);
            lock.lock();
            d.ready = true;
        }
        if (canPlace()) placeWhatIsReady(lock);
    }

    // Without the mutex: the decoding is this thread's until it is ready.
    void readAndDecode(const EntryAtHand& at, Decoding& d, unsigned worker) {
        ThreadBuffers& own = buffers[worker];
        if (!own.record) {
            const MemoryUse use("the record buffer", kRecordBufferSize);
            own.record = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordBufferSize);
            own.tiles = std::make_unique<TileDecoder>();
        }
        std::optional<ByteView> record;
        {
            const std::lock_guard reading(archiveMutex);
            record = readRecord(archive, directory, at, d,
                                std::span(own.record.get(), kRecordBufferSize));
        }
        if (!record) return;
        decodeRecord(*record, *own.tiles, d.record);
        if (early && (!walk.writes || walk.writes(at.index))) workEarlyOn(at, d.record);
    }

    // The writer's early work on an image that its tiles cover whole, here
    // where it was decoded (see GraphExtractor::workEarly).
    void workEarlyOn(const EntryAtHand& at, const DecodedRecord& record) const {
        if (record.skipped || record.refused || !record.layout || !record.pixels) return;
        const FinishedImage image =
            finishedImage(at, record, std::span(record.pixels.get(), kCanvasSize));
        if (image.imageBytes() > kCanvasSize ||
            !record.cover.coversExactly(image.rowBytes(), image.height)) {
            return;
        }
        early(image);
    }

    // Takes the canvas and places the entries that are ready, in order. The
    // check that ends it and the letting go are under the same lock as the
    // end of a decode, so an entry that becomes ready meanwhile is placed by
    // one of the two threads.
    void placeWhatIsReady(std::unique_lock<std::mutex>& lock) {
        placing = true;
        while (placed < dispatched && isReady(slot(placed))) {
            Slot& s = slot(placed++);
            s.countdown = walk.countdown && s.at.index >= countdownsTold;
            lock.unlock();
            const std::optional<RecordOutcome> outcome = place(s);
            lock.lock();
            // Under the lock, where a decoding is taken for reuse.
            letGo.clear();
            if (outcome) {
                s.outcome = *outcome;
                settle(s);
            } else {
                writes.push_back(&s);
                // This thread takes the first write itself, once done here.
                if (writes.size() > 1) offerWork();
            }
        }
        placing = false;
    }

    // Places the entry into the canvas and has its image ready for its
    // writer; the entry's outcome when it writes nothing. An image that its
    // tiles cover whole is its placement's bytes alone, whatever the canvas
    // holds: it is not copied into the canvas but kept over it (`over`)
    // until a later image needs what lies under it, and it needs no copy for
    // its writer either (but a 16-colour one, whose writer exchanges the
    // nibbles of what it gets). A later image covered whole and no smaller
    // hides it, so that of an archive of such images the canvas costs no
    // copy at all.
    std::optional<RecordOutcome> place(Slot& s) {
        Console& recorded = s.recording.console();
        const std::uint32_t index = s.at.index;
        if (s.countdown) printCountdown(recorded, index, directory.header.entryCount);
        const Decoding* d = s.decoding.get();
        const bool writes = !walk.writes || walk.writes(index);
        const EntryStep step = stepFor(s.at, d, writes, recorded);
        if (!step.places) return step.outcome;

        // The record check made sure that the image fits the canvas.
        const DecodedRecord& record = d->record;
        const FinishedImage image = finishedImage(s.at, record, canvas.span());
        const auto bytes = static_cast<std::size_t>(image.imageBytes());
        s.imageBytes = bytes;
        s.damaged = step.damaged;
        if (record.cover.coversExactly(image.rowBytes(), image.height)) {
            if (over && overBytes > bytes) putOverIntoCanvas();
            letGo.push_back(std::exchange(over, s.decoding));
            overBytes = bytes;
            if (!step.write) return step.outcome;
            s.imageData = record.layout == CanvasLayout::Nibbles4
                              ? copyForWriter(s, record.pixels.get(), bytes)
                              : record.pixels.get();
            return std::nullopt;
        }
        if (over) putOverIntoCanvas();
        record.cover.copyMarked(record.pixels.get(), canvas.span().data(), image.rowBytes());
        if (step.write) s.imageData = copyForWriter(s, canvas.span().data(), bytes);
        leaveCanvasAsWritten(image);
        if (!step.write) return step.outcome;
        return std::nullopt;
    }

    // The slot's own copy of an image, for its writer.
    static std::uint8_t* copyForWriter(Slot& s, const std::uint8_t* from, std::size_t bytes) {
        if (!s.image) {
            const MemoryUse use("a copy of the canvas", kCanvasSize);
            s.image = std::make_unique_for_overwrite<std::uint8_t[]>(kCanvasSize);
        }
        std::memcpy(s.image.get(), from, bytes);
        return s.image.get();
    }

    // Puts the image kept over the canvas into it, as its placement and its
    // writer leave it.
    void putOverIntoCanvas() {
        const DecodedRecord& record = over->record;
        const FinishedImage image = finishedImage(EntryAtHand{}, record, canvas.span());
        record.cover.copyMarked(record.pixels.get(), canvas.span().data(), image.rowBytes());
        leaveCanvasAsWritten(image);
        letGo.push_back(std::move(over));
    }

    void write(Slot& s) {
        // The files its files replaced, let go once the entry is done and
        // the next one's turn has come: freeing a replaced file's blocks can
        // be most of a rename's cost (see ReplacedFiles).
        std::vector<platform::HeldFile> replaced;
        RecordOutcome outcome = RecordOutcome::Refused;
        {
            Gate gate(*this, s, replaced);
            const ScopedFinishGate scoped(gate);
            const FinishedImage copy =
                finishedImage(s.at, s.decoding->record, std::span(s.imageData, s.imageBytes));
            outcome = afterWrite(writer(copy, s.recording.console()), s.damaged);
        }
        {
            const std::lock_guard lock(mutex);
            s.outcome = outcome;
            if (outcome == RecordOutcome::Fatal && s.at.index < failedAt) {
                failedAt = s.at.index;
                // The writes after it wait for a turn that never comes.
                for (const std::unique_ptr<Slot>& other : slots) {
                    if (other->waitsForTurn) other->turn.notify_one();
                }
            }
            settle(s);
        }
        replacedFiles.letGo(replaced);
    }

    // With the mutex held: the entry is done (placed, and written if it is
    // written). Wakes the one write that waits for it, and the calling
    // thread when it waits to tell it.
    void settle(Slot& s) {
        s.done = true;
        const std::uint32_t before = doneThrough;
        while (doneThrough < dispatched && slot(doneThrough).done) ++doneThrough;
        if (doneThrough == before) return;
        if (doneThrough < dispatched && slot(doneThrough).waitsForTurn) {
            slot(doneThrough).turn.notify_one();
        }
        if (callerAsleep && before == committed) told.notify_one();
    }

    // Tells the entry: its messages and the observer. False when the walk
    // ends with it.
    bool commit(Slot& s) {
        s.recording.playBack(console);
        if (observer) observer(s.at.index, directory.header.entryCount, s.outcome);
        const std::lock_guard lock(mutex);
        s.decoding.reset();
        return s.outcome != RecordOutcome::Fatal;
    }

    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    std::FILE* archive;
    std::mutex archiveMutex;  // one read at a time
    const Directory& directory;
    const EntryWalk& walk;
    Console& console;
    const ImageWriter& writer;
    const EntryObserver& observer;
    const GraphExtractor::EarlyWork& early;
    const unsigned threads;
    const unsigned window;
    // Zeroed: the first image's uncovered pixels start black. Only the
    // thread that holds it (placing) touches it and `over`.
    const ZeroedBytes canvas{kCanvasSize};
    // An image covered whole, over the canvas's first overBytes bytes (see
    // place); its decoding is not used again while it is there.
    std::shared_ptr<Decoding> over;
    std::size_t overBytes = 0;
    std::vector<std::shared_ptr<Decoding>> letGo;  // by the placement, dropped under the lock
    std::vector<std::unique_ptr<Slot>> slots;
    std::vector<ThreadBuffers> buffers;  // one a thread, the calling thread's first
    ReplacedFiles replacedFiles;         // after the pool's threads are joined, it goes

    std::mutex mutex;  // guards what follows, the slots' state and the decodings' references
    std::condition_variable work;                      // the pool's threads, while they sleep
    std::condition_variable told;                      // the calling thread, while it sleeps
    std::vector<std::shared_ptr<Decoding>> decodings;  // every one made, for reuse
    RecentRecords recent;
    std::deque<Slot*> writes;  // placed entries whose images wait for a writer, in order
    unsigned sleeping = 0;     // threads of the pool waiting on `work`
    bool callerAsleep = false;
    bool placing = false;              // a thread holds the canvas
    bool stopping = false;             // the walk is over: the pool's threads go
    std::uint32_t dispatched = 0;      // entries started
    std::uint32_t placed = 0;          // entries whose placement has begun
    std::uint32_t committed = 0;       // entries told
    std::uint32_t countdownsTold = 0;  // those of the entries before it went out
    std::uint32_t doneThrough = 0;     // every entry before it is done
    std::uint32_t failedAt = kNone;    // the first entry whose write failed for good
    bool outOfMemory = false;          // memory ran out on a thread: the walk stops
    // Last: its threads are joined (in the destructor) before the rest goes.
    WorkerThreads pool;
};

}  // namespace

RunStatus GraphExtractor::walkInParallel(std::FILE* archive, const Directory& directory,
                                         const EntryWalk& walk, unsigned count) {
    RunStatus status = RunStatus::Completed;
    bool outOfMemory = false;
    {
        ParallelWalk parallel(archive, directory, walk, console, writer, observer, early, count,
                              threadStarter);
        status = parallel.run();
        outOfMemory = parallel.ranOutOfMemory();
    }
    // Every thread joined: memory that ran out ends the run here, as on one
    // thread (std::bad_alloc to the library's caller).
    if (outOfMemory) memoryRanOut();
    return status;
}

}  // namespace grp
