/*
 * Words each Damage for the user and tells from its kind alone whether the run can go on. The
 * message uses only the fields that belong to its kind, and size changes meaning with it: the
 * directory's bytes, the record's, or the output expected of an LZ tile. Both switches list every
 * DamageKind and have no default, so a compiler that warns of unhandled enumerators points at both
 * when a kind is added.
 */
#include "extract/damage.h"

#include "common/limits.h"
#include "extract/image_record.h"

namespace grp {
namespace {

using std::to_string;

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return to_string(width) + "x" + to_string(height);
}

// Here d.size must be the length of the whole record, not of the part that overruns it. The text
// begins with a space because callers append it straight to a number or a word: "the palette at
// offset 5000" + " reaches past the end of the record (4096 bytes)".
std::string pastTheRecord(const Damage& d) {
    return " reaches past the end of the record (" + to_string(d.size) + " bytes)";
}

}  // namespace

std::string describe(const Damage& d) {
    const std::string tile = "tile " + to_string(d.tile);
    switch (d.kind) {
        case DamageKind::ArchiveShorterThanHeader:
            return "the archive is shorter than its " + to_string(kGrpHeaderSize) + "-byte header";
        case DamageKind::DirectorySizeOutOfRange:
            return "the directory size " + to_string(d.size) + " is not within " +
                   to_string(kGrpHeaderSize) + " to " + to_string(kDirectoryBufferSize) + " bytes";
        case DamageKind::DirectoryPastEnd:
            return "the directory of " + to_string(d.size) +
                   " bytes reaches past the end of the archive";
        case DamageKind::EntryTableTooLarge:
            return "the table of " + to_string(d.count) + " entries does not fit into the " +
                   to_string(d.size) + "-byte directory";
        case DamageKind::NameOutsideDirectory:
            return "the name at offset " + to_string(d.offset) +
                   " does not end inside the directory";
        case DamageKind::RecordTooLarge:
            return "the record of " + to_string(d.size) + " bytes is larger than the " +
                   to_string(kRecordBufferSize) + "-byte record buffer";
        case DamageKind::RecordPastEnd:
            return "the record at offset " + to_string(d.offset) + " (" + to_string(d.size) +
                   " bytes) reaches past the end of the archive";
        case DamageKind::RecordShorterThanHeader:
            return "the record of " + to_string(d.size) + " bytes is shorter than its " +
                   to_string(kImageHeaderSize) + "-byte header";
        case DamageKind::TileTablePastEnd:
            return "the table of " + to_string(d.count) + " tiles" + pastTheRecord(d);
        case DamageKind::ImageTooLarge:
            return "the image " + sizeText(d.width, d.height) + " does not fit the " +
                   to_string(kCanvasSize) + "-byte canvas";
        case DamageKind::PalettePastEnd:
            return "the palette at offset " + to_string(d.offset) + pastTheRecord(d);
        case DamageKind::TileTooLarge:
            return tile + " " + sizeText(d.width, d.height) + " is larger than any image";
        case DamageKind::TileDataPastEnd:
            return tile + " data at offset " + to_string(d.offset) + pastTheRecord(d);
        case DamageKind::LzStreamStopped:
            // describe(d.lzStop) is the overload for LzStop, chosen by the argument's type, not a
            // recursive call.
            return tile + ": LZ decoding stopped after " + to_string(d.written) + " of " +
                   to_string(d.size) + " bytes: " + describe(d.lzStop);
        case DamageKind::DctStreamPastEnd:
            return tile + ": the DCT stream runs past the end of the record";
        case DamageKind::WorkBoundReached:
            // Decoding stops at d.tile, so the message covers that tile and all after it. With 4
            // tiles, tile 3 gives "tile 3 is not decoded" and tile 1 gives "tiles 1 to 3 are not
            // decoded". Comparing with >= also sends a count of 0 to the singular form, so count -
            // 1 does not wrap around.
            return (d.tile + 1 >= d.count
                        ? tile + " is"
                        : "tiles " + to_string(d.tile) + " to " + to_string(d.count - 1) + " are") +
                   " not decoded: the record asks for more than " + to_string(kWorkBoundFactor) +
                   " times the decoding that its picture and its size need";
    }
    // Reached only by a value that is none of the enumerators, which the enum's fixed underlying
    // type can hold.
    return "damaged";
}

bool endsTheRun(DamageKind kind) {
    switch (kind) {
        case DamageKind::ArchiveShorterThanHeader:
        case DamageKind::DirectorySizeOutOfRange:
        case DamageKind::DirectoryPastEnd:
        case DamageKind::EntryTableTooLarge: return true;
        // The kinds from here on concern one entry, its record or its tiles, and leave the
        // directory usable for the entries that follow. They are spelled out so that a new kind
        // has to be placed on one side deliberately; a value outside the enum also ends at false.
        case DamageKind::NameOutsideDirectory:
        case DamageKind::RecordTooLarge:
        case DamageKind::RecordPastEnd:
        case DamageKind::RecordShorterThanHeader:
        case DamageKind::TileTablePastEnd:
        case DamageKind::ImageTooLarge:
        case DamageKind::PalettePastEnd:
        case DamageKind::TileTooLarge:
        case DamageKind::TileDataPastEnd:
        case DamageKind::LzStreamStopped:
        case DamageKind::DctStreamPastEnd:
        case DamageKind::WorkBoundReached: break;
    }
    return false;
}

}  // namespace grp
