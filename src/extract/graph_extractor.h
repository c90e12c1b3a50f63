// GraphExtractor: walks the archive directory and turns each image record
// into a BMP file in g_outputDir.
//
// A run reads the directory (see grp_directory.h) whole, then, entry by entry
// in directory order, prints the count of entries still to come ("%4d\r"),
// reads the entry's record and extracts it; at the end it prints
// "completed!". A damaged directory ends the run; damage to one entry is a
// warning on standard error and the run goes on with the next entry.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/bmp_save.h"
#include "bmp/finished_image.h"
#include "common/byte_view.h"
#include "common/canvas_layout.h"
#include "common/console.h"
#include "extract/damage.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "extract/record_decode.h"
#include "pipeline/worker_threads.h"

namespace grp {

enum class RunStatus : std::uint8_t {
    Completed,  // every entry walked, "completed!" printed
    Failed,     // the run ended early with its message
};

enum class RecordOutcome : std::uint8_t {
    Written,         // the BMP file was written
    WrittenDamaged,  // written, after a warning about a tile's stream
    NoFile,          // a pixel format that writes no file
    Skipped,         // the record's skip rule holds
    Refused,         // damaged record: warning, no file
    Fatal,           // the BMP file could not be written: the run ends
};

// Told after each entry of a walk: its index, the number of entries and what
// became of it. An entry whose name or record cannot be read is Refused.
using EntryObserver =
    std::function<void(std::uint32_t index, std::uint32_t entryCount, RecordOutcome outcome)>;

// Which entries a walk takes, and what it says.
struct EntryWalk {
    std::uint32_t entries = 0;  // the first `entries` of the directory
    bool countdown = true;      // the "%4d\r" lines and "completed!"
    // The entries whose images go to the writer; the others are placed and
    // leave the canvas as a written image does, for those that follow.
    // Everything when empty.
    std::function<bool(std::uint32_t index)> writes;
};

// Our own warning about an entry, and our own error, on the console's
// standard error, each on a line of its own.
void warnAbout(Console& console, const std::string& entryName, const std::string& what);
void reportError(Console& console, const std::string& what);

struct EntryAtHand;
struct Decoding;

class GraphExtractor {
  public:
    explicit GraphExtractor(Console& console, ImageWriter writer = writeBmp)
        : console(console), writer(std::move(writer)) {}

    void observeEntries(EntryObserver entryObserver) { observer = std::move(entryObserver); }

    // Work that a writer does ahead of its image's turn (grptool encodes its
    // PNG files there). With more than one thread, each image that goes to
    // the writer and that its tiles cover whole (its bytes are its record's
    // alone, whatever the canvas holds) is given to `work` on the thread
    // that decoded it, before it is placed: its canvas holds the bytes as
    // placed (16-colour pairs not yet exchanged) and must not be changed.
    // An image may be given to it and then not written (a record refused
    // after its decode); an image may be written without it. Whatever the
    // work keeps is for the writer to find, on another thread, after it.
    using EarlyWork = std::function<void(const FinishedImage&)>;
    void workEarly(EarlyWork work) { early = std::move(work); }

    // Shortcuts (on unless turned off) skip work whose result no file shows:
    //  - a tile that the later tiles of its image cover completely, within
    //    the image and the canvas, is neither decoded nor placed, so damage
    //    to its stream goes unreported;
    //  - an entry of extractArchive whose record (the same offset and size,
    //    or the same offset and a size that decodes alike) was decoded a few
    //    records before gets that record's placement replayed onto the
    //    canvas, and its warning repeated under the entry's name, instead of
    //    a second decode.
    // Off, every tile of every entry (within the record's work bound, which
    // holds either way) is decoded and placed in order, and the damage of
    // tiles of which no byte stays in the image is left out of the warnings:
    // the plain path, which must give the same canvases, files, outcomes and
    // messages. Only the tests and the fuzzer turn them off.
    void useShortcuts(bool on) { shortcuts = on; }

    // Threads for a walk: 1 (the default), a count, or kEveryCore. With one,
    // entries are read, decoded, placed and written one after another. With
    // more, records are read, decoded, placed into the canvas in directory
    // order and their images written on that many threads, the calling
    // thread among them; the files, the messages on each stream (bytes,
    // order and flushes), the observer's calls (on the calling thread) and
    // the outcome are those of one thread. Only with the shortcuts on.
    static constexpr unsigned kEveryCore = 0;
    void setThreads(unsigned count) { threads = count; }
    // How the walk starts its threads (std::thread unless told). A thread
    // that cannot start leaves the walk with fewer; with none, the calling
    // thread does all the work. The tests give one that fails.
    void startThreadsWith(WorkerThreads::Starter starter) { threadStarter = std::move(starter); }

    // Walks the archive from its first byte. The run's work buffers live for
    // this call only.
    [[nodiscard]] RunStatus extractArchive(std::FILE* archive);

    // Walks the first walk.entries entries of a directory read from the
    // archive; Failed when a file could not be written.
    [[nodiscard]] RunStatus walkEntries(std::FILE* archive, const Directory& directory,
                                        const EntryWalk& walk);

    // Decodes one record (exactly the bytes read for the entry) into the
    // canvas and writes its file. Pixels no tile covers keep what an earlier
    // image left in the canvas. A tile is decoded only as far as its image
    // can show it (an LZ tile down to the image's last row, a DCT tile to
    // the last macroblock inside the image), so damage to the rest of its
    // stream goes unreported; so does that of tiles of which nothing shows.
    [[nodiscard]] RecordOutcome extractImage(const std::string& entryName, ByteView record,
                                             std::span<std::uint8_t> canvas);

  private:
    // Tells an entry whose record is decoded (see placeEntry in
    // walk_steps.h) and writes its image.
    RecordOutcome finishEntry(const EntryAtHand& at, const Decoding* decoding, bool writes,
                              std::span<std::uint8_t> canvas);
    // walkEntries one entry after another, and on several threads.
    RunStatus walkInOrder(std::FILE* archive, const Directory& directory, const EntryWalk& walk);
    RunStatus walkInParallel(std::FILE* archive, const Directory& directory, const EntryWalk& walk,
                             unsigned count);
    // The threads for this walk: under kEveryCore every core the process
    // may use, but one for a walk too short to gain from more.
    [[nodiscard]] unsigned threadsFor(const Directory& directory, const EntryWalk& walk) const;

    Console& console;
    ImageWriter writer;
    EntryObserver observer;
    EarlyWork early;
    bool shortcuts = true;
    unsigned threads = 1;
    WorkerThreads::Starter threadStarter = WorkerThreads::startThread;
    TileDecoder tiles;
};

}  // namespace grp
