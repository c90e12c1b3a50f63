/*
 * Takes an archive entry from its directory slot to an outcome. entryAt looks up the entry and its
 * name, readRecord loads its bytes into a Decoding, and RecentRecords hands that Decoding to later
 * entries that can share it. stepFor then turns it into warnings and a decision, and placeEntry
 * also puts the pixels into the canvas. Entries leave their pixels there for those that follow, so
 * the order of placement matters.
 */
#include "extract/walk_steps.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "common/canvas_layout.h"
#include "common/limits.h"
#include "common/printable.h"
#include "extract/archive_path.h"

namespace grp {

RecordOutcome afterWrite(WriteStatus status, bool damaged) {
    // The writer warned: no file for this entry, and the run goes on.
    if (status == WriteStatus::Refused) return RecordOutcome::Refused;
    // Whatever is neither Refused nor Written ends as Fatal, including a status added to
    // WriteStatus later.
    if (status != WriteStatus::Written) return RecordOutcome::Fatal;
    return damaged ? RecordOutcome::WrittenDamaged : RecordOutcome::Written;
}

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
    // For 10 entries, index 0 prints 9 and index 9 prints 0. The \r leaves the cursor at the
    // line's start, so the next output overwrites the number.
    std::snprintf(countdown, sizeof countdown, "%4d\r", static_cast<int>(entryCount - index - 1));
    console.out << countdown << std::flush;
}

EntryAtHand entryAt(const Directory& directory, std::uint32_t index) {
    EntryAtHand at;
    at.index = index;
    at.entry = directory.entry(index);
    // Without a readable name, named stays false and name empty, which stepFor reports as
    // NameOutsideDirectory.
    if (const auto storedName = readStoredName(directory.bytes, at.entry.nameOffset)) {
        EntryName name = entryNameOf(*storedName);
        at.named = true;
        at.name = std::move(name.name);
        at.nameIsShiftJis = name.shiftJis;
    }
    return at;
}

std::optional<ByteView> readRecord(std::FILE* archive, const Directory& directory,
                                   const EntryAtHand& at, Decoding& decoding,
                                   std::span<std::uint8_t> buffer) {
    // A reused Decoding still carries another record's results. With archiveBytes at 0,
    // decodesAlike turns down every longer record until the size is known again.
    decoding.readDamage.reset();
    decoding.record.setSameDecodeSizes({});
    decoding.archiveBytes = 0;
    const EntryRecord read = readEntryRecord(archive, directory, at.index, buffer);
    if (const ByteView* record = read.record.value()) {
        // Where the file ends, for the records at this offset that are
        // longer; the next read seeks to its own record.
        if (std::fseek(archive, 0, SEEK_END) == 0) {
            // ftell gives -1 on failure; archiveBytes then stays 0 and the read still counts as
            // good, only longer records cannot share it.
            const long end = std::ftell(archive);
            if (end > 0) decoding.archiveBytes = static_cast<std::uint64_t>(end);
        }
        return *record;
    }
    decoding.readDamage = read.record.damage();
    return std::nullopt;
}

std::vector<bool> recordsMetAgain(const Directory& directory, std::uint32_t entries) {
    std::vector<bool> metAgain(entries, false);
    std::set<std::uint32_t> later;
    // Going backwards, the set holds just the offsets of later entries, and insert fails on a
    // repeat. Offsets 10, 20, 10 give true, false, false.
    for (std::uint32_t i = entries; i-- > 0;) {
        metAgain[i] = !later.insert(directory.entry(i).recordOffset).second;
    }
    return metAgain;
}

namespace {

// Whether the entry's record at `key` decodes as `decoding`'s: the same
// bytes, or a record at the same offset of a size that decodes alike and
// that the archive holds (a shorter one it does).
bool decodesAlike(const Decoding& decoding, RecordKey key) {
    // An equal key matches even before ready is set, so the caller may get a Decoding that is
    // still being filled.
    if (decoding.key == key) return true;
    if (!decoding.ready || decoding.key.offset != key.offset || key.size > kRecordBufferSize ||
        !decoding.record.sameDecodeSizes().holds(key.size)) {
        return false;
    }
    // With offset 100, decoded size 50 and an archive of 180 bytes, size 80 passes and 81 does
    // not. The 64-bit sum cannot wrap.
    return key.size <= decoding.key.size ||
           std::uint64_t{key.offset} + key.size <= decoding.archiveBytes;
}

}  // namespace

std::shared_ptr<Decoding> RecentRecords::find(RecordKey key) {
    const auto same = std::find_if(decodings.begin(), decodings.end(),
                                   [&](const auto& d) { return decodesAlike(*d, key); });
    if (same == decodings.end()) return nullptr;
    // Finding C in A B C D gives C A B D, which keeps the least recently used one last for add to
    // drop.
    std::rotate(decodings.begin(), same, same + 1);
    return decodings.front();
}

// Does not look for an equal key, so find comes first. Returns null while there is room.
std::shared_ptr<Decoding> RecentRecords::add(std::shared_ptr<Decoding> decoding) {
    std::shared_ptr<Decoding> dropped;
    if (decodings.size() == kRecords) {
        dropped = std::move(decodings.back());
        decodings.pop_back();
    }
    decodings.insert(decodings.begin(), std::move(decoding));
    return dropped;
}

FinishedImage finishedImage(const EntryAtHand& at, const DecodedRecord& record,
                            std::span<std::uint8_t> canvas) {
    const CanvasLayout layout = record.layout.value_or(CanvasLayout::Rgb24);
    return FinishedImage{at.name,
                         record.header.width,
                         record.header.height,
                         layout,
                         coloursOf(layout),
                         canvas,
                         record.paletteView(),
                         at.index,
                         at.nameIsShiftJis};
}

EntryStep stepFor(const EntryAtHand& at, const Decoding* decoding, bool writes, Console& told) {
    const auto done = [](RecordOutcome outcome) { return EntryStep{outcome, false, false, false}; };
    std::optional<Damage> readDamage;
    // The name is checked before the pointer, so decoding may be null for an unnamed entry.
    if (!at.named) {
        readDamage =
            Damage{.kind = DamageKind::NameOutsideDirectory, .offset = at.entry.nameOffset};
    } else if (decoding == nullptr) {
        return done(RecordOutcome::Refused);
    } else {
        readDamage = decoding->readDamage;
    }
    if (readDamage) {
        warnAbout(told, at.named ? at.name : "entry " + std::to_string(at.index),
                  describe(*readDamage));
        return done(RecordOutcome::Refused);
    }
    // Reached only after a good read, since a failed one can leave an earlier record's results
    // here.
    const DecodedRecord& record = decoding->record;
    if (record.skipped) return done(RecordOutcome::Skipped);
    if (record.refused) {
        warnAbout(told, at.name, describe(*record.refused));
        return done(RecordOutcome::Refused);
    }
    // Pixel formats without a layout place nothing and write no file.
    if (!record.layout) return done(RecordOutcome::NoFile);
    const bool damaged = record.warning.has_value();
    if (damaged) warnAbout(told, at.name, describe(*record.warning));
    // Counts as written at once; otherwise the outcome below is provisional until the writer's
    // status goes through afterWrite.
    if (!writes) return EntryStep{afterWrite(WriteStatus::Written, damaged), true, false, damaged};
    return EntryStep{RecordOutcome::Written, true, true, damaged};
}

EntryStep placeEntry(const EntryAtHand& at, const Decoding* decoding, bool writes,
                     std::span<std::uint8_t> canvas, Console& told) {
    const EntryStep step = stepFor(at, decoding, writes, told);
    // Past this point decoding is not null and the record has a layout, which the dereferences
    // below rely on.
    if (!step.places) return step;
    const DecodedRecord& record = decoding->record;
    if (!record.inCanvas) {
        // The placement's cells, copied as the tiles would have placed them.
        record.cover.copyMarked(record.pixels.get(), canvas.data(),
                                canvasRowBytes(*record.layout, record.header.width));
    }
    // Has to follow the copy, as it works on the canvas with this entry's pixels in it.
    if (!step.write) leaveCanvasAsWritten(finishedImage(at, record, canvas));
    return step;
}

}  // namespace grp
