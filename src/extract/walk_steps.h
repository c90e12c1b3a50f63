// The step that a walk of the archive takes for each entry, whether it
// handles one entry after another (graph_extractor.cpp) or several at once
// (parallel_walk.cpp): what it reads, the records it keeps for entries that
// point at the same record again, and what an entry comes to once its
// record is decoded. Both walks call the same functions, so they take the
// same decisions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bmp/finished_image.h"
#include "common/byte_view.h"
#include "common/console.h"
#include "extract/damage.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/record_decode.h"

namespace grp {

// What a writer's status makes of the entry.
[[nodiscard]] RecordOutcome afterWrite(WriteStatus status, bool damaged);

// The countdown before entry `index`: the number of entries after it, as
// "%4d\r", flushed at once.
void printCountdown(Console& console, std::uint32_t index, std::uint32_t entryCount);

// Entry `index` of the directory as the walk meets it.
struct EntryAtHand {
    std::uint32_t index = 0;
    GrpEntry entry{};
    bool named = false;  // its stored name lies inside the directory
    std::string name;    // the entry name (makeEntryName), when named
    bool nameIsShiftJis = true;
};
[[nodiscard]] EntryAtHand entryAt(const Directory& directory, std::uint32_t index);

// Where the directory puts an entry's record: entries with the same offset
// and size have the same bytes, and those with the same offset share the
// bytes of the shorter.
struct RecordKey {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    bool operator==(const RecordKey&) const = default;
};
[[nodiscard]] inline RecordKey recordKeyOf(const GrpEntry& entry) {
    return {entry.recordOffset, entry.recordSize};
}

// One record read and decoded, shared by the entries whose records are the
// same bytes.
struct Decoding {
    RecordKey key;
    // The record as read, when the walk keeps it beyond the decode (only the
    // first key.size bytes are used).
    std::unique_ptr<std::uint8_t[]> bytes;
    std::optional<Damage> readDamage;  // the record could not be read
    DecodedRecord record;
    // Decoded: only then is it found for a record of another size (the walk
    // on several threads also waits for it).
    bool ready = false;
    // The archive's size when the record was read, 0 when it cannot be told:
    // a record at the same offset that ends inside it can be read as well.
    std::uint64_t archiveBytes = 0;
};

// Reads the record of a named entry into `buffer` (at least
// kRecordBufferSize bytes), or sets decoding.readDamage; sets archiveBytes,
// and clears what the record's last decode told. The key and `ready` are
// the caller's to set (the walk on several threads sets them under its
// lock).
[[nodiscard]] std::optional<ByteView> readRecord(std::FILE* archive, const Directory& directory,
                                                 const EntryAtHand& at, Decoding& decoding,
                                                 std::span<std::uint8_t> buffer);

// For each of the first `entries` entries, whether a later one among them
// points at a record at the same offset, told from the directory alone.
[[nodiscard]] std::vector<bool> recordsMetAgain(const Directory& directory, std::uint32_t entries);

// The last few distinct records of a walk, so that an entry whose record was
// decoded just before is not decoded again: a directory may point all of
// its entries at one record, or take turns between two or three, or at one
// offset with sizes that differ (a record of another size at the same offset
// decodes alike when it holds every byte that the decode read and nothing
// depended on where the record ends: DecodedRecord::sameDecodeSizes).
// Memory: kRecords decodings of at most a record and the canvas each,
// whatever the archive holds.
class RecentRecords {
  public:
    static constexpr std::size_t kRecords = 4;

    // The decoding of the record at `key`, or of one at its offset that
    // decodes alike, moved to the front; none when there is none among the
    // recent ones. A decoding of another size is found only once decoded.
    [[nodiscard]] std::shared_ptr<Decoding> find(RecordKey key);

    // Keeps `decoding` at the front; returns the least recently used one
    // when it had to go, for its buffers to be used again.
    std::shared_ptr<Decoding> add(std::shared_ptr<Decoding> decoding);

  private:
    std::vector<std::shared_ptr<Decoding>> decodings;  // the most recent first
};

// What an entry comes to once its record is decoded (`decoding`; none when
// the entry's name cannot be read): its warnings are told on `told`, its
// record placed into `canvas`, and then either the walk is done with it
// (`outcome`) or its image goes to the writer (`write`; finishedImage()).
// An entry that `writes` leaves out is not written but leaves the canvas as
// a written image does, for the entries that follow.
struct EntryStep {
    RecordOutcome outcome = RecordOutcome::Refused;
    bool places = false;  // the record goes into the canvas
    bool write = false;
    bool damaged = false;  // a tile's stream was damaged: warned
};
// What placeEntry decides and tells, without the placement: the walk on
// several threads places the record itself.
[[nodiscard]] EntryStep stepFor(const EntryAtHand& at, const Decoding* decoding, bool writes,
                                Console& told);
[[nodiscard]] EntryStep placeEntry(const EntryAtHand& at, const Decoding* decoding, bool writes,
                                   std::span<std::uint8_t> canvas, Console& told);

// The image of an entry that placeEntry sent to the writer, in `canvas`.
[[nodiscard]] FinishedImage finishedImage(const EntryAtHand& at, const DecodedRecord& record,
                                          std::span<std::uint8_t> canvas);

}  // namespace grp
