/*
 * Fills an EntryDetails from one of two sources: an entry read through the directory, or an entry
 * the library reports. Both describeEntry overloads copy the directory fields and names, then pass
 * the record's bytes to describeRecord when there are any; without bytes, a damage text takes
 * their place. The functions below them turn a pixel format or codec into words or bits, in one
 * set for grp's types and one for the library's, and the two must agree.
 */
#include "grptool/archive/entry_details.h"

#include "extract/record_check.h"
#include "grptool/text/names.h"

namespace grptool {

namespace {

// What a record that could be read says.
void describeRecord(grp::ByteView record, EntryDetails& details) {
    // Asked before the check, because a skipped record that fails it must not be told as damaged.
    details.skipped = grp::isSkippedRecord(record);
    const auto check = grp::checkRecord(record);
    if (const grp::CheckedRecord* checked = check.value()) {
        details.header = checked->header();
        for (const grp::CheckedTile& tile : checked->tiles()) details.tiles.push_back(tile.entry);
        return;
    }
    // After a failed check the header and the tile table are read on their own, so a damaged
    // record still shows what can be read. The table needs the header, so without one the tiles
    // stay empty.
    if (!details.skipped) details.damage = grp::describe(check.damage());
    details.header = grp::readImageHeader(record);
    if (details.header) details.tiles = grp::readTileTable(record, *details.header);
}

}  // namespace

EntryDetails describeEntry(std::uint32_t index, const grp::EntryRecord& read, bool rawNames) {
    EntryDetails details;
    details.index = index;
    details.offset = read.entry.recordOffset;
    details.size = read.entry.recordSize;
    details.storedName = read.storedName;
    if (read.storedName) {
        details.name = fileNameOf(*read.storedName, rawNames);
        details.fileName = entryFileNameOf(*read.storedName, rawNames);
    }
    if (const grp::ByteView* record = read.record.value()) {
        describeRecord(*record, details);
    } else {
        details.damage = grp::describe(read.record.damage());
    }
    return details;
}

EntryDetails describeEntry(const grp2bmp_entry_info& entry, std::optional<grp::ByteView> record) {
    EntryDetails details;
    details.index = entry.index;
    details.offset = entry.record_offset;
    details.size = entry.record_size;
    if (entry.stored_name != nullptr) {
        // The size is given, so a zero byte inside the name would not cut it short.
        details.storedName = std::string(entry.stored_name, entry.stored_name_size);
        details.name = shownName(entry, false);
        details.fileName = entry.file_name;
    }
    // With bytes at hand, describeRecord works out the damage itself and entry.damage is not
    // looked at; it counts only when there is no record.
    if (record) {
        describeRecord(*record, details);
    } else if (entry.damage != nullptr) {
        details.damage = entry.damage;
    }
    return details;
}

std::string formatName(std::uint8_t pixelFormat) {
    switch (pixelFormat) {
        case 0: return "4-bit";
        case 1: return "8-bit";
        case 2: return "15-bit";
        default: return std::to_string(pixelFormat);
    }
}

std::string shownFormat(const grp::ImageHeader& header) {
    return header.compression() == grp::Compression::Dct ? "24-bit"
                                                         : formatName(header.pixelFormat);
}

std::string pixelFormatText(const grp::ImageHeader& header) {
    // Pixel format 1 in a stored record gives "1 (8-bit)". The byte is shown for DCT too, although
    // it does not decide the picture's depth there.
    return std::to_string(header.pixelFormat) + (header.compression() == grp::Compression::Dct
                                                     ? " (not read: DCT pictures are 24-bit)"
                                                     : " (" + shownFormat(header) + ")");
}

std::optional<int> bitsOf(const grp::ImageHeader& header) {
    if (header.compression() == grp::Compression::Dct) return 24;
    switch (header.pixelFormat) {
        case 0: return 4;
        case 1: return 8;
        case 2: return 15;
        default: return std::nullopt;
    }
}

std::string codecName(grp::Compression compression) {
    switch (compression) {
        case grp::Compression::Stored: return "stored";
        case grp::Compression::Dct: return "dct";
        case grp::Compression::Lz: return "lz";
    }
    return "?";
}

std::string shownFormat(const grp2bmp_entry_info& entry) {
    return entry.codec == GRP2BMP_CODEC_DCT ? "24-bit" : formatName(entry.pixel_format);
}

std::optional<int> bitsOf(const grp2bmp_entry_info& entry) {
    if (entry.format == GRP2BMP_FORMAT_NONE) return std::nullopt;
    // The library's format value is itself used as the number of bits, so no table is needed once
    // NONE is ruled out.
    return static_cast<int>(entry.format);
}

std::string codecName(grp2bmp_codec codec) {
    switch (codec) {
        case GRP2BMP_CODEC_STORED: return "stored";
        case GRP2BMP_CODEC_DCT: return "dct";
        case GRP2BMP_CODEC_LZ: return "lz";
    }
    return "?";
}

std::string shownName(const grp2bmp_entry_info& entry, bool rawNames) {
    if (entry.stored_name == nullptr) return {};
    if (!rawNames && entry.name_utf8 != nullptr) return entry.name_utf8;
    return std::string(entry.stored_name, entry.stored_name_size);
}

}  // namespace grptool
