// The C interface of libgrp2bmp (include/grp2bmp/grp2bmp.h) over the
// programs' code: the directory check, the record check and the walk of
// src/extract, the BMP writer of src/bmp, grptool's PNG encoder. Every
// function catches what the code below it throws: nothing leaves through the
// C boundary.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "api/archive_source.h"
#include "api/archive_walk.h"
#include "api/image.h"
#include "common/limits.h"
#include "common/shift_jis.h"
#include "extract/archive_path.h"
#include "extract/damage.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "extract/walk_steps.h"
#include "grp2bmp/grp2bmp.h"
#include "grptool/picture/png_write.h"
#include "pipeline/thread_count.h"

// The documented limits are the programs' own.
static_assert(GRP2BMP_CANVAS_BYTES == grp::kCanvasSize);
static_assert(GRP2BMP_MAX_RECORD_BYTES == grp::kRecordBufferSize);
static_assert(GRP2BMP_MAX_DIRECTORY_BYTES == grp::kDirectoryBufferSize);
// The most entries that fit in a directory buffer: the header's bytes come off first, and the rest
// is divided by the size of one entry, rounded down.
static_assert(GRP2BMP_MAX_ENTRIES ==
              (grp::kDirectoryBufferSize - grp::kGrpHeaderSize) / grp::kGrpEntrySize);
static_assert(GRP2BMP_MAX_THREADS == grp::kMaxThreads);
static_assert(GRP2BMP_PNG_LEVEL_MIN == grptool::kMinPngLevel);
static_assert(GRP2BMP_PNG_LEVEL_MAX == grptool::kMaxPngLevel);
static_assert(GRP2BMP_PNG_LEVEL_DEFAULT == grptool::kDefaultPngLevel);

namespace {

using grp::api::ArchiveSource;

// One entry: its names from the directory, told when the archive opens;
// what its record says, read the first time it is asked for.
struct EntryData {
    // Empty when the name cannot be read from the directory; fileName then stays an empty string
    // and shiftJis stays true.
    std::optional<std::string> storedName;
    std::optional<std::string> utf8;
    std::string fileName;
    bool shiftJis = true;
    // Set by describeEntry once the record has been read, so that later questions about the entry
    // are answered from info and tiles.
    bool described = false;
    std::optional<std::string> damage;
    std::vector<grp2bmp_tile> tiles;  // of the table, inside the record
    // What callers get a copy of. Its pointers lead into the strings of this same EntryData, so
    // they hold until the archive is closed and only while the element stays where it is.
    grp2bmp_entry_info info{};
};

}  // namespace

// Behind the opaque handle of the C interface. What openSource fills in, the source, the directory
// and the names, stays as it is until closing and is read without the lock; what describeEntry
// adds, and the stream and buffer it reads through, need the mutex.
struct grp2bmp_archive {
    // Declared first and so destroyed last, after the entryStream opened on it.
    std::shared_ptr<const ArchiveSource> source;
    std::vector<std::uint8_t> directoryBytes;
    grp::Directory directory{};
    // Atomic because grp2bmp_set_threads writes it and the starts of walks and decodes read it
    // without taking the mutex.
    std::atomic<unsigned> threads{1};

    // The entries' records are read through a stream and a buffer of their
    // own, under this lock.
    std::mutex mutex;
    // Sized once in openSource and never resized after: moving an element could move its strings
    // and leave the pointers in its info dangling.
    std::vector<EntryData> entries;
    grp::api::Stream entryStream;
    std::unique_ptr<std::uint8_t[]> recordBuffer;
};

namespace {

// The words of the calling thread's last failure, cut to the buffer at a
// character's start. A buffer, not a std::string: the C library registers a
// thread_local's destructor by allocating at the thread's first use, and
// aborts when that fails, where a run out of memory must end with its
// status.
constexpr std::size_t kLastErrorBytes = 1024;
thread_local char t_lastError[kLastErrorBytes] = {};

// Kept as a constant so that reporting a lack of memory needs no allocation.
constexpr std::string_view kOutOfMemory = "out of memory";

// Records the words for grp2bmp_last_error and returns the status, so that a caller can report and
// leave in one statement. It allocates nothing and cannot throw, which lets guarded call it from
// its handlers.
grp2bmp_status fail(grp2bmp_status status, std::string_view words) noexcept {
    // One byte is kept for the terminator, so at most 1023 bytes of words are stored.
    std::size_t size = std::min(words.size(), kLastErrorBytes - 1);
    if (size < words.size()) {
        // Back to the first byte of the character that does not fit whole.
        while (size > 0 && (static_cast<unsigned char>(words[size]) & 0xC0) == 0x80) --size;
    }
    // With a three-byte character at bytes 1022 to 1024, size starts at 1023, where a continuation
    // byte stands, and steps back to 1022, the lead byte; bytes 0 to 1021 are copied and the
    // character is dropped whole.
    std::copy_n(words.data(), size, t_lastError);
    t_lastError[size] = '\0';
    return status;
}

// Runs `body`, turning whatever it throws into a status.
template <typename Body>
grp2bmp_status guarded(Body&& body) noexcept {
    // The order of the handlers matters: std::bad_alloc is itself a std::exception and would be
    // reported as an internal error if the general handler came first.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(GRP2BMP_ERROR_NO_MEMORY, kOutOfMemory);
    } catch (const std::exception& e) {
        return fail(GRP2BMP_ERROR_INTERNAL, e.what());
    } catch (...) {
        return fail(GRP2BMP_ERROR_INTERNAL, "an unknown exception");
    }
}

grp2bmp_status argumentError(const char* what) { return fail(GRP2BMP_ERROR_ARGUMENT, what); }

// Builds the archive behind all three ways of opening. The unique_ptr owns it until the last step,
// so a damaged directory or an exception frees everything and leaves *archive at the null its
// caller put there.
grp2bmp_status openSource(std::shared_ptr<const ArchiveSource> source, grp2bmp_archive** archive) {
    auto opened = std::make_unique<grp2bmp_archive>();
    opened->source = std::move(source);
    opened->directoryBytes.resize(grp::kDirectoryBufferSize);
    {
        // This stream serves the directory alone and is gone at the end of the block; readRecordOf
        // opens another when a record is first asked for.
        const grp::api::Stream stream = grp::api::openStream(opened->source);
        const auto loaded = grp::loadDirectory(stream.get(), opened->directoryBytes);
        const grp::Directory* directory = loaded.value();
        if (directory == nullptr) {
            return fail(GRP2BMP_ERROR_DIRECTORY, grp::describe(loaded.damage()));
        }
        opened->directory = *directory;
    }
    const std::uint32_t count = opened->directory.header.entryCount;
    // All elements are made before the loop takes pointers into their strings; growing the vector
    // inside the loop could move them.
    opened->entries.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        EntryData& data = opened->entries[i];
        const grp::GrpEntry entry = opened->directory.entry(i);
        data.storedName = grp::readStoredName(opened->directory.bytes, entry.nameOffset);
        // An entry without a readable name is kept, not refused: its index and record stay
        // reachable, and only its name fields are empty.
        if (data.storedName) {
            data.utf8 = grp::shiftJisToUtf8(*data.storedName);
            grp::EntryName name = grp::entryNameOf(*data.storedName);
            data.fileName = std::move(name.name);
            data.shiftJis = name.shiftJis;
        }
        grp2bmp_entry_info& info = data.info;
        info.index = i;
        // Null tells a caller that the name could not be read, which an empty name would not. The
        // size goes along with it, so that a caller need not rely on the terminator; file_name is
        // never null.
        info.stored_name = data.storedName ? data.storedName->c_str() : nullptr;
        info.stored_name_size = data.storedName ? data.storedName->size() : 0;
        info.name_utf8 = data.utf8 ? data.utf8->c_str() : nullptr;
        info.file_name = data.fileName.c_str();
        info.name_is_shift_jis = data.shiftJis ? 1 : 0;
        info.record_offset = entry.recordOffset;
        info.record_size = entry.recordSize;
    }
    *archive = opened.release();
    return GRP2BMP_OK;
}

// The format an entry's picture is told to have. Dct is tested first because it settles the format
// whatever the pixel format says: a Dct header with pixelFormat 1 gives 24BIT, while
// info.pixel_format still shows the 1.
grp2bmp_format entryFormat(const grp::ImageHeader& header) {
    if (header.compression() == grp::Compression::Dct) return GRP2BMP_FORMAT_24BIT;
    switch (header.pixelFormat) {
        case 0: return GRP2BMP_FORMAT_4BIT;
        case 1: return GRP2BMP_FORMAT_8BIT;
        case 2: return GRP2BMP_FORMAT_15BIT;
        // Any other number comes straight from the record, possibly a damaged one, so it is
        // answered and not treated as an error.
        default: return GRP2BMP_FORMAT_NONE;
    }
}

grp2bmp_codec codecOf(grp::Compression compression) {
    switch (compression) {
        case grp::Compression::Stored: return GRP2BMP_CODEC_STORED;
        case grp::Compression::Lz: return GRP2BMP_CODEC_LZ;
        case grp::Compression::Dct: return GRP2BMP_CODEC_DCT;
    }
    // Reached only by a value that is none of the enumerators; the switch has no default, so that
    // a compiler can warn about a codec added later.
    return GRP2BMP_CODEC_STORED;
}

// Entry `index`'s record, read as the walk reads it into the archive's own
// record buffer. Under the archive's lock.
grp::EntryRecord readRecordOf(grp2bmp_archive& archive, std::uint32_t index) {
    // Made on the first call and kept for the later ones. Each call reads into the same buffer, so
    // a caller must be done with the record, or have copied it, before it gives up the lock.
    if (!archive.recordBuffer) {
        archive.recordBuffer =
            std::make_unique_for_overwrite<std::uint8_t[]>(grp::kRecordBufferSize);
    }
    if (!archive.entryStream) archive.entryStream = grp::api::openStream(archive.source);
    return grp::readEntryRecord(archive.entryStream.get(), archive.directory, index,
                                std::span(archive.recordBuffer.get(), grp::kRecordBufferSize));
}

// What the record of entry `index` says: read and checked as the walk
// checks it, the fields of a damaged one as far as they lie inside it.
// Under the archive's lock.
void describeEntry(grp2bmp_archive& archive, std::uint32_t index) {
    // Runs once per entry, from grp2bmp_entry or grp2bmp_entry_tiles, whichever asks first.
    EntryData& data = archive.entries[index];
    const grp::EntryRecord read = readRecordOf(archive, index);
    grp2bmp_entry_info& info = data.info;
    std::optional<grp::ImageHeader> header;
    // Both branches below collect tiles through this, the sound record from its checked tiles and
    // the damaged one from its raw table.
    const auto keep = [&data](const grp::TileEntry& tile) {
        data.tiles.push_back({tile.x, tile.y, tile.width, tile.height});
    };
    if (const grp::ByteView* record = read.record.value()) {
        // Decided before the check, because the failure branch needs it to tell a skipped record
        // from a damaged one.
        info.skipped = grp::isSkippedRecord(*record) ? 1 : 0;
        const auto check = grp::checkRecord(*record);
        if (const grp::CheckedRecord* checked = check.value()) {
            header = checked->header();
            for (const grp::CheckedTile& tile : checked->tiles()) keep(tile.entry);
        } else {
            // A record that is marked as skipped may fail the check without being damaged, so no
            // damage is noted for it.
            if (info.skipped == 0) data.damage = grp::describe(check.damage());
            // The check gave no header, so it is read once more without the check; an empty result
            // leaves the entry without header fields.
            header = grp::readImageHeader(*record);
            if (header) {
                for (const grp::TileEntry& tile : grp::readTileTable(*record, *header)) keep(tile);
            }
        }
    } else {
        // The record could not be read at all: there is damage to tell but no header and no tiles,
        // and has_header stays 0.
        data.damage = grp::describe(read.record.damage());
    }
    if (header) {
        info.has_header = 1;
        info.width = header->width;
        info.height = header->height;
        info.format = entryFormat(*header);
        info.pixel_format = header->pixelFormat;
        info.codec = codecOf(header->compression());
        // The two counts can differ on a damaged record: a header that claims 10 tiles over a
        // table of which 6 could be read gives tiles 6 and header_tiles 10.
        info.tiles = static_cast<std::uint32_t>(data.tiles.size());
        info.header_tiles = header->tileCount;
    }
    // Taken only now, when data.damage has its final value; an earlier c_str() would be left
    // dangling by the assignment.
    info.damage = data.damage ? data.damage->c_str() : nullptr;
    data.described = true;
}

grp2bmp_outcome outcomeOf(grp::RecordOutcome outcome) {
    switch (outcome) {
        case grp::RecordOutcome::Written: return GRP2BMP_OUTCOME_PICTURE;
        case grp::RecordOutcome::WrittenDamaged: return GRP2BMP_OUTCOME_PICTURE_DAMAGED;
        case grp::RecordOutcome::NoFile: return GRP2BMP_OUTCOME_NO_PICTURE;
        case grp::RecordOutcome::Skipped: return GRP2BMP_OUTCOME_SKIPPED;
        // Both outcomes leave the switch and are told as refused; the C interface has no separate
        // value for a fatal one.
        case grp::RecordOutcome::Refused:
        case grp::RecordOutcome::Fatal: break;
    }
    return GRP2BMP_OUTCOME_REFUSED;
}

// Hands a decoded entry over to the caller's struct.
void handOver(grp::api::DecodedEntry&& entry, grp2bmp_decoded& decoded) {
    // Taken with malloc because grp2bmp_decoded_clear gives it back with free. It also comes
    // first, as the only step that can fail: if it throws, decoded is untouched and the entry
    // still owns its image.
    char* warnings = static_cast<char*>(std::malloc(entry.warnings.size() + 1));
    if (warnings == nullptr) throw std::bad_alloc();
    std::memcpy(warnings, entry.warnings.c_str(), entry.warnings.size() + 1);
    decoded.index = entry.index;
    decoded.outcome = outcomeOf(entry.outcome);
    decoded.warnings = warnings;
    // From here the caller owns the image and frees it through grp2bmp_decoded_clear or
    // grp2bmp_image_free.
    decoded.image = entry.image.release();
}

// Turns the result of an encoder into a block the caller frees with grp2bmp_bytes_free. An empty
// optional means the encoder refused, and `why` then holds its reason.
grp2bmp_status bytesOut(std::optional<std::vector<std::uint8_t>> made, const std::string& why,
                        uint8_t** bytes, size_t* size) {
    if (!made) return fail(GRP2BMP_ERROR_ENCODE, why);
    // At least one byte is asked for, because malloc(0) may return null and would then look like a
    // lack of memory.
    auto* copy = static_cast<uint8_t*>(std::malloc(std::max<std::size_t>(made->size(), 1)));
    if (copy == nullptr) throw std::bad_alloc();
    if (!made->empty()) std::memcpy(copy, made->data(), made->size());
    *bytes = copy;
    *size = made->size();
    return GRP2BMP_OK;
}

}  // namespace

// The walk of grp2bmp_walk_start: GraphExtractor's walk on a thread of its
// own, which hands each entry over here and waits until it is taken before
// it tells the next, so that a walk holds at most an entry ahead of its
// caller (and, on several threads, the entries the walk has under way).
struct grp2bmp_walk {
    // The archive is held by reference and not kept alive, so a walk must be freed before its
    // archive is closed.
    grp2bmp_walk(grp2bmp_archive& archive, grp::api::WalkPlan plan)
        : archive(archive), plan(std::move(plan)) {
        // The parameter has been moved from by now and hides the member of the same name, hence
        // this->plan.
        progress.entries = this->plan.entries;
        for (std::uint32_t i = 0; i < this->plan.entries; ++i) {
            // The total counts the record sizes the directory states, as next does for bytes_told,
            // so the two can be compared.
            progress.bytes += archive.directory.entry(i).recordSize;
        }
    }

    void start() {
        try {
            // Started here and not in the constructor, so that the new thread meets an object that
            // is complete.
            producer = std::thread([this] { produce(); });
        } catch (const std::system_error&) {
            // No thread to be had (a limit on threads, or on the address
            // space for its stack): the walk runs here and now, and keeps
            // every entry it tells until it is taken.
            unbounded = true;
            // Nobody can take an entry while this runs. Without unbounded, the second entry would
            // wait for the first to be taken and the wait would never end.
            produce();
        }
    }

    // Ends the walk early if need be. The flag is set under the mutex so that the producer cannot
    // test it, miss the change and then sleep through the notification.
    ~grp2bmp_walk() {
        {
            const std::lock_guard lock(mutex);
            cancelled = true;
        }
        changed.notify_all();
        // Waits until the walk has returned, since its thread uses the members and the archive.
        // There is nothing to join when the walk ran inside start.
        if (producer.joinable()) producer.join();
    }

    // Blocks until the producer has told an entry or has finished. The entry is moved out under
    // the lock, and the copying for the caller happens after it, so the producer can go on
    // meanwhile.
    grp2bmp_status next(grp2bmp_decoded& decoded) {
        std::optional<grp::api::DecodedEntry> taken;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !waiting.empty() || finished; });
            // Entries come before the end: a walk that has finished or failed still gives out what
            // is waiting. Once the queue is empty, each further call returns the same final
            // status.
            if (waiting.empty()) {
                if (end == GRP2BMP_END) return GRP2BMP_END;
                return fail(end, endWords);
            }
            taken = std::move(waiting.front());
            waiting.pop_front();
        }
        // Wakes the producer, which waits for the queue to be empty before it tells its next
        // entry.
        changed.notify_all();
        ++progress.entries_told;
        progress.bytes_told += archive.directory.entry(taken->index).recordSize;
        handOver(std::move(*taken), decoded);
        return GRP2BMP_OK;
    }

    [[nodiscard]] const grp2bmp_progress& told() const { return progress; }

  private:
    void produce() noexcept {
        try {
            // The lambda is called for each entry the walk tells, and its result says whether to
            // go on: false, after a cancel, stops the walk.
            const auto end = grp::api::walkArchive(
                archive.source, archive.directory, plan, [this](grp::api::DecodedEntry&& entry) {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return waiting.empty() || unbounded || cancelled; });
                    if (cancelled) return false;
                    waiting.push_back(std::move(entry));
                    // Released before the notification, so that the woken caller does not run into
                    // a mutex still held here.
                    lock.unlock();
                    changed.notify_all();
                    return true;
                });
            // The walk reports this kind of failure by its result, not by an exception, so it is
            // turned into the same status as the bad_alloc below.
            if (end == grp::api::WalkEnd::NoMemory)
                return finish(GRP2BMP_ERROR_NO_MEMORY, kOutOfMemory);
            finish(GRP2BMP_END, {});
        } catch (const std::bad_alloc&) {
            finish(GRP2BMP_ERROR_NO_MEMORY, kOutOfMemory);
        } catch (const std::exception& e) {
            finish(GRP2BMP_ERROR_INTERNAL, e.what());
        } catch (...) {
            finish(GRP2BMP_ERROR_INTERNAL, "an unknown exception");
        }
    }

    // The producer's last act, on every path out of produce; without it a caller waiting in next
    // would never wake.
    void finish(grp2bmp_status status, std::string_view words) noexcept {
        {
            const std::lock_guard lock(mutex);
            finished = true;
            end = status;
            try {
                // Copying long words may need memory. The fallback has 13 characters, which the
                // common standard libraries keep inside the string itself, so it needs no
                // allocation in a function that must not throw.
                endWords.assign(words);
            } catch (...) {
                endWords.assign(kOutOfMemory);
            }
        }
        changed.notify_all();
    }

    grp2bmp_archive& archive;
    const grp::api::WalkPlan plan;
    grp2bmp_progress progress{};  // on the caller's thread
    // Guards the queue, the cancelled and finished flags, and the end status with its words;
    // progress is left out, as the producer never touches it.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<grp::api::DecodedEntry> waiting;  // told, not yet taken: at most one
    bool unbounded = false;                      // but for a walk without its own thread
    bool cancelled = false;
    bool finished = false;
    grp2bmp_status end = GRP2BMP_END;
    std::string endWords;
    std::thread producer;  // last: it starts once the rest is made
};

extern "C" {

const char* grp2bmp_version(void) { return GRP2BMP_VERSION; }

const char* grp2bmp_status_message(grp2bmp_status status) {
    switch (status) {
        case GRP2BMP_OK: return "no error";
        case GRP2BMP_END: return "the walk has told its last entry";
        case GRP2BMP_ERROR_ARGUMENT: return "a null pointer or a value out of its range";
        case GRP2BMP_ERROR_OPEN: return "the archive cannot be opened or read";
        case GRP2BMP_ERROR_DIRECTORY: return "the archive's directory is damaged";
        case GRP2BMP_ERROR_NO_ENTRY: return "no such entry";
        case GRP2BMP_ERROR_ENCODE: return "the image cannot be written in that form";
        case GRP2BMP_ERROR_NO_MEMORY: return "not enough memory";
        case GRP2BMP_ERROR_INTERNAL: return "an internal error of the library";
    }
    // For a number that is none of the statuses, which a C caller can pass; the answer is a usable
    // string in every case, never null.
    return "unknown status";
}

// The buffer belongs to the calling thread, so a failure must be asked about on the thread that
// met it. The next failure there overwrites the words; a success does not clear them.
const char* grp2bmp_last_error(void) { return t_lastError; }

void grp2bmp_bytes_free(uint8_t* bytes) { std::free(bytes); }

grp2bmp_status grp2bmp_open_path(const char* path, grp2bmp_archive** archive) {
    return guarded([&] {
        // Checked before anything is written through it. The null stored next means that after any
        // later failure the caller holds no stale handle.
        if (archive == nullptr) return argumentError("no place for the archive");
        *archive = nullptr;
        if (path == nullptr) return argumentError("no path");
        std::string why;
        auto source = ArchiveSource::openPath(path, why);
        if (!source) return fail(GRP2BMP_ERROR_OPEN, why);
        return openSource(std::move(source), archive);
    });
}

grp2bmp_status grp2bmp_open_memory(const void* bytes, size_t size, grp2bmp_archive** archive) {
    return guarded([&] {
        if (archive == nullptr) return argumentError("no place for the archive");
        *archive = nullptr;
        // No bytes at all are allowed with a null pointer; that case goes on to fromMemory with
        // size 0.
        if (bytes == nullptr && size != 0) return argumentError("no bytes");
        std::string why;
        auto source = ArchiveSource::fromMemory(bytes, size, why);
        if (!source) return fail(GRP2BMP_ERROR_OPEN, why);
        return openSource(std::move(source), archive);
    });
}

grp2bmp_status grp2bmp_open_reader(const grp2bmp_reader* reader, grp2bmp_archive** archive) {
    return guarded([&] {
        if (archive == nullptr) return argumentError("no place for the archive");
        *archive = nullptr;
        if (reader == nullptr || reader->read_at == nullptr || reader->size == nullptr) {
            return argumentError("no reader");
        }
        // The struct is copied into both lambdas, so the caller's own may go away after this call.
        // What its context points to must stay valid as long as the archive or a walk can read,
        // and read_at may be called on a walk's thread.
        const grp2bmp_reader copy = *reader;
        std::string why;
        auto source = ArchiveSource::fromReader(
            [copy](std::uint64_t offset, void* into, std::size_t n) {
                return copy.read_at(copy.context, offset, into, n);
            },
            [copy] { return copy.size(copy.context); }, why);
        if (!source) return fail(GRP2BMP_ERROR_OPEN, why);
        return openSource(std::move(source), archive);
    });
}

// Each handle was made by std::make_unique and handed over by release(): its
// owner again here, for the moment of freeing it.
void grp2bmp_close(grp2bmp_archive* archive) { std::unique_ptr<grp2bmp_archive> freed(archive); }

// Needs no lock, as the directory does not change after opening.
uint32_t grp2bmp_entry_count(const grp2bmp_archive* archive) {
    return archive == nullptr ? 0 : archive->directory.header.entryCount;
}

grp2bmp_status grp2bmp_set_threads(grp2bmp_archive* archive, unsigned threads) {
    if (archive == nullptr) return argumentError("no archive");
    if (threads > GRP2BMP_MAX_THREADS) return argumentError("more threads than a walk uses");
    // Read when a walk or a decode begins, so one already under way keeps its number. 0 is
    // accepted and handed to the walk as it is.
    archive->threads = threads;
    return GRP2BMP_OK;
}

grp2bmp_status grp2bmp_entry(grp2bmp_archive* archive, uint32_t index, grp2bmp_entry_info* info) {
    return guarded([&] {
        if (archive == nullptr || info == nullptr) return argumentError("no archive or no info");
        // The size never changes after opening, so it can be compared before the lock is taken.
        if (index >= archive->entries.size()) {
            return fail(GRP2BMP_ERROR_NO_ENTRY, "entry " + std::to_string(index) + " of " +
                                                    std::to_string(archive->entries.size()));
        }
        const std::lock_guard lock(archive->mutex);
        // The first question about an entry reads its record and may take a while; the later ones
        // only copy the stored info.
        if (!archive->entries[index].described) describeEntry(*archive, index);
        *info = archive->entries[index].info;
        return GRP2BMP_OK;
    });
}

grp2bmp_status grp2bmp_entry_stored_name(grp2bmp_archive* archive, uint32_t index,
                                         const char** name, size_t* size) {
    if (archive == nullptr || name == nullptr || size == nullptr) {
        return argumentError("no archive, name or size");
    }
    *name = nullptr;
    *size = 0;
    if (index >= archive->entries.size()) {
        // Building the message can throw, and this function is not guarded as a whole, so the
        // guard stands around this part alone.
        return guarded([&] {
            return fail(GRP2BMP_ERROR_NO_ENTRY, "entry " + std::to_string(index) + " of " +
                                                    std::to_string(archive->entries.size()));
        });
    }
    // Told when the archive opened, never changed after.
    const EntryData& data = archive->entries[index];
    // Without a readable name the call still succeeds, with a null name and size 0. The pointer
    // belongs to the archive and holds until it is closed.
    if (data.storedName) {
        *name = data.storedName->c_str();
        *size = data.storedName->size();
    }
    return GRP2BMP_OK;
}

grp2bmp_status grp2bmp_entry_record(grp2bmp_archive* archive, uint32_t index, uint8_t** bytes,
                                    size_t* size) {
    return guarded([&] {
        if (archive == nullptr || bytes == nullptr || size == nullptr) {
            return argumentError("no archive or no place for the bytes");
        }
        *bytes = nullptr;
        *size = 0;
        if (index >= archive->entries.size()) {
            return fail(GRP2BMP_ERROR_NO_ENTRY, "entry " + std::to_string(index) + " of " +
                                                    std::to_string(archive->entries.size()));
        }
        const std::lock_guard lock(archive->mutex);
        const grp::EntryRecord read = readRecordOf(*archive, index);
        const grp::ByteView* record = read.record.value();
        // A record that cannot be read is no failure of the call: the caller gets OK with null
        // bytes and size 0, and grp2bmp_entry tells the damage.
        if (record == nullptr) return GRP2BMP_OK;
        const auto view = record->bytes();
        // Copied while the lock is held, since the next read goes into the same buffer. bytesOut
        // would give an empty record a non-null pointer, which keeps it apart from an unreadable
        // one.
        return bytesOut(std::vector<std::uint8_t>(view.begin(), view.end()), {}, bytes, size);
    });
}

grp2bmp_status grp2bmp_entry_tiles(grp2bmp_archive* archive, uint32_t index, grp2bmp_tile* tiles,
                                   uint32_t capacity, uint32_t* count) {
    return guarded([&] {
        // Null tiles with capacity 0 are allowed: such a call only asks for the count, to size the
        // array for a second one.
        if (archive == nullptr || count == nullptr || (tiles == nullptr && capacity != 0)) {
            return argumentError("no archive, tiles or count");
        }
        if (index >= archive->entries.size()) {
            return fail(GRP2BMP_ERROR_NO_ENTRY, "entry " + std::to_string(index) + " of " +
                                                    std::to_string(archive->entries.size()));
        }
        const std::lock_guard lock(archive->mutex);
        EntryData& data = archive->entries[index];
        if (!data.described) describeEntry(*archive, index);
        *count = static_cast<std::uint32_t>(data.tiles.size());
        // The count is that of all tiles, whatever the capacity: with 5 tiles and room for 3,
        // count is 5 and the first 3 are copied.
        std::copy_n(data.tiles.begin(), std::min<std::size_t>(capacity, data.tiles.size()), tiles);
        return GRP2BMP_OK;
    });
}

grp2bmp_status grp2bmp_find_entry(grp2bmp_archive* archive, const char* name, uint32_t* index) {
    return guarded([&] {
        if (archive == nullptr || name == nullptr || index == nullptr) {
            return argumentError("no archive, name or index");
        }
        // Only the letters A to Z are folded, without the locale; all other bytes have to match
        // exactly.
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        const std::string_view wanted(name);
        for (std::uint32_t i = 0; i < archive->entries.size(); ++i) {
            const std::string& candidate = archive->entries[i].fileName;
            // Entries without a readable name have an empty fileName and would otherwise match an
            // empty search. The four-iterator form of std::equal also compares the lengths, so a
            // mere prefix does not match. Of several equal names the lowest index wins.
            if (archive->entries[i].storedName &&
                std::equal(candidate.begin(), candidate.end(), wanted.begin(), wanted.end(),
                           [&](char a, char b) { return lower(a) == lower(b); })) {
                *index = i;
                return GRP2BMP_OK;
            }
        }
        return fail(GRP2BMP_ERROR_NO_ENTRY, std::string(wanted) + ": no such entry");
    });
}

void grp2bmp_decoded_clear(grp2bmp_decoded* decoded) {
    if (decoded == nullptr) return;
    // A caller that wants to keep the image takes the pointer and sets this field to null first.
    // Resetting the struct at the end makes a second call harmless, as freeing null does nothing.
    std::unique_ptr<grp2bmp_image> freed(decoded->image);
    std::free(decoded->warnings);
    *decoded = grp2bmp_decoded{};
}

grp2bmp_status grp2bmp_decode_entry(grp2bmp_archive* archive, uint32_t index,
                                    grp2bmp_decoded* decoded) {
    // The struct is overwritten, not freed, so whatever an earlier decode left in it must have
    // been cleared or taken before.
    return guarded([&] {
        if (archive == nullptr || decoded == nullptr)
            return argumentError("no archive or no place");
        *decoded = grp2bmp_decoded{};
        if (index >= archive->entries.size()) {
            return fail(GRP2BMP_ERROR_NO_ENTRY, "entry " + std::to_string(index) + " of " +
                                                    std::to_string(archive->entries.size()));
        }
        grp::api::WalkPlan plan;
        // For index 7 the plan spans 8 entries, 0 to 7, and names 7 as the only one wanted. The
        // addition cannot wrap, because index has just been found below the number of entries.
        plan.entries = index + 1;
        plan.only = index;
        plan.threads = archive->threads;
        std::optional<grp::api::DecodedEntry> chosen;
        const auto end = grp::api::walkArchive(archive->source, archive->directory, plan,
                                               [&](grp::api::DecodedEntry&& entry) {
                                                   chosen = std::move(entry);
                                                   return true;
                                               });
        // A walk that ends without telling the entry gets the same status, so *chosen is never
        // read while empty.
        if (end == grp::api::WalkEnd::NoMemory || !chosen) {
            return fail(GRP2BMP_ERROR_NO_MEMORY, kOutOfMemory);
        }
        handOver(std::move(*chosen), *decoded);
        return GRP2BMP_OK;
    });
}

uint32_t grp2bmp_image_index(const grp2bmp_image* image) {
    return image == nullptr ? 0 : image->index;
}
uint32_t grp2bmp_image_width(const grp2bmp_image* image) {
    return image == nullptr ? 0 : image->width;
}
uint32_t grp2bmp_image_height(const grp2bmp_image* image) {
    return image == nullptr ? 0 : image->height;
}
grp2bmp_format grp2bmp_image_format(const grp2bmp_image* image) {
    return image == nullptr ? GRP2BMP_FORMAT_NONE : grp::api::formatOf(image->layout);
}
uint32_t grp2bmp_image_colours(const grp2bmp_image* image) {
    return image == nullptr ? 0 : grp::api::coloursOfImage(*image);
}
// Three bytes per colour, red, green, blue. A 24-bit image has none and gives null. The pointer
// belongs to the image.
const uint8_t* grp2bmp_image_palette(const grp2bmp_image* image) {
    return image == nullptr || image->palette.empty() ? nullptr : image->palette.data();
}
const uint8_t* grp2bmp_image_pixels(const grp2bmp_image* image) {
    return image == nullptr ? nullptr : image->pixels.data();
}
size_t grp2bmp_image_stride(const grp2bmp_image* image) {
    if (image == nullptr) return 0;
    // Rows follow each other without padding: a width of 5 gives 15 bytes for a 24-bit image and 5
    // for the others, 4-bit ones included, since their pixels are widened to a byte each.
    return std::size_t{image->width} * (image->layout == grp::CanvasLayout::Rgb24 ? 3 : 1);
}
const char* grp2bmp_image_name(const grp2bmp_image* image) {
    return image == nullptr ? "" : image->name.c_str();
}

grp2bmp_status grp2bmp_image_bmp(const grp2bmp_image* image, uint8_t** bytes, size_t* size) {
    return guarded([&] {
        if (image == nullptr || bytes == nullptr || size == nullptr) {
            return argumentError("no image or no place for the bytes");
        }
        *bytes = nullptr;
        *size = 0;
        std::string why;
        auto made = grp::api::bmpOf(*image, why);
        return bytesOut(std::move(made), why, bytes, size);
    });
}

grp2bmp_status grp2bmp_image_png(const grp2bmp_image* image, int level, uint8_t** bytes,
                                 size_t* size) {
    return guarded([&] {
        if (image == nullptr || bytes == nullptr || size == nullptr) {
            return argumentError("no image or no place for the bytes");
        }
        *bytes = nullptr;
        *size = 0;
        // Refused, not clamped, and with the outputs already set to null and 0, so that a caller
        // who frees them anyway does no harm.
        if (level < GRP2BMP_PNG_LEVEL_MIN || level > GRP2BMP_PNG_LEVEL_MAX) {
            return argumentError("a PNG level outside 1 to 12");
        }
        std::string why;
        auto made = grp::api::pngOf(*image, level, why);
        return bytesOut(std::move(made), why, bytes, size);
    });
}

void grp2bmp_image_free(grp2bmp_image* image) { std::unique_ptr<grp2bmp_image> freed(image); }

grp2bmp_status grp2bmp_walk_start(grp2bmp_archive* archive, grp2bmp_walk** walk) {
    if (archive == nullptr) return argumentError("no archive or no place");
    // All entries of the directory, and no array of choices; a null walk is left for
    // grp2bmp_walk_start_with to refuse.
    const grp2bmp_walk_options every{archive->directory.header.entryCount, nullptr};
    return grp2bmp_walk_start_with(archive, &every, walk);
}

grp2bmp_status grp2bmp_walk_start_with(grp2bmp_archive* archive,
                                       const grp2bmp_walk_options* options, grp2bmp_walk** walk) {
    return guarded([&] {
        if (archive == nullptr || options == nullptr || walk == nullptr) {
            return argumentError("no archive, options or place");
        }
        *walk = nullptr;
        // A smaller number is allowed and ends the walk after that many entries from the start.
        if (options->entries > archive->directory.header.entryCount) {
            return argumentError("more entries than the directory holds");
        }
        grp::api::WalkPlan plan;
        plan.entries = options->entries;
        plan.threads = archive->threads;
        if (options->images != nullptr) {
            // Copied, so the caller's array is needed only during this call. It must hold
            // options->entries elements.
            plan.images.assign(options->images, options->images + options->entries);
        }
        auto started = std::make_unique<grp2bmp_walk>(*archive, std::move(plan));
        // If this throws, the unique_ptr destroys the walk. When no thread can be had, the whole
        // walk runs in here and the call returns only after it.
        started->start();
        *walk = started.release();
        return GRP2BMP_OK;
    });
}

grp2bmp_status grp2bmp_walk_progress(const grp2bmp_walk* walk, grp2bmp_progress* progress) {
    if (walk == nullptr || progress == nullptr) return argumentError("no walk or no place");
    *progress = walk->told();
    return GRP2BMP_OK;
}

grp2bmp_status grp2bmp_walk_next(grp2bmp_walk* walk, grp2bmp_decoded* decoded) {
    return guarded([&] {
        // As with grp2bmp_decode_entry, the struct is reset and not freed: the entry before must
        // have been cleared or taken, or its image and warnings leak.
        if (walk == nullptr || decoded == nullptr) return argumentError("no walk or no place");
        *decoded = grp2bmp_decoded{};
        return walk->next(*decoded);
    });
}

// May come before the last entry: the destructor cancels the walk and waits for its thread. Images
// already handed over are the caller's and stay valid.
void grp2bmp_walk_free(grp2bmp_walk* walk) { std::unique_ptr<grp2bmp_walk> freed(walk); }

}  // extern "C"
