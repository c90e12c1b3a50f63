// What grptool tells about one entry of an archive: its directory fields,
// what its record header and tile table say, and the one set of words for
// its pixel format and codec that `list`, `info` and `gallery` show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "extract/damage.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "grp2bmp/grp2bmp.h"

namespace grptool {

// One directory entry and what its record header and tile table say.
struct EntryDetails {
    std::uint32_t index = 0;
    std::optional<std::string> storedName;  // the bytes as stored
    std::string name;                       // as `list` shows it (see describeEntry)
    std::string fileName;                   // the extracted file's name, without extension
    std::uint32_t offset = 0, size = 0;
    std::optional<grp::ImageHeader> header;
    bool skipped = false;
    // Why the record cannot be extracted (it cannot be read, or its bounds
    // do not hold), in the programs' words, or nothing.
    std::optional<std::string> damage;
    // The entries of the tile table that lie inside the record.
    std::vector<grp::TileEntry> tiles;
};

// The entry `index` as `read` from the archive. Its names are UTF-8 from
// Shift-JIS (the stored bytes when they are not Shift-JIS, or with
// `rawNames`). A damaged record still shows what its header says, and the
// tiles of its table that lie inside it.
[[nodiscard]] EntryDetails describeEntry(std::uint32_t index, const grp::EntryRecord& read,
                                         bool rawNames = false);
// The same of an entry as the library tells it, with its record's bytes
// (none when it cannot be read: the entry's damage says why).
[[nodiscard]] EntryDetails describeEntry(const grp2bmp_entry_info& entry,
                                         std::optional<grp::ByteView> record);

// "4-bit", "8-bit", "15-bit" for pixel formats 0, 1 and 2, or the number.
[[nodiscard]] std::string formatName(std::uint8_t pixelFormat);
// The format of the picture extraction writes: formatName, but "24-bit" for
// DCT records, whatever their pixelFormat byte holds.
[[nodiscard]] std::string shownFormat(const grp::ImageHeader& header);
// The pixelFormat byte and what it makes: "2 (15-bit)", or for a DCT
// record, which does not read it, "N (not read: DCT pictures are 24-bit)".
[[nodiscard]] std::string pixelFormatText(const grp::ImageHeader& header);
// The bits a pixel of that picture: 4, 8, 15 or 24; nothing for a pixel
// format the extractor does not know.
[[nodiscard]] std::optional<int> bitsOf(const grp::ImageHeader& header);
// "stored", "lz" or "dct": the words of pack's --codec.
[[nodiscard]] std::string codecName(grp::Compression compression);

// The same of an entry as the library tells it (its fields hold the
// header when has_header is set).
[[nodiscard]] std::string shownFormat(const grp2bmp_entry_info& entry);
[[nodiscard]] std::optional<int> bitsOf(const grp2bmp_entry_info& entry);
[[nodiscard]] std::string codecName(grp2bmp_codec codec);
// The entry's name as `list` shows it: converted from Shift-JIS, or its
// bytes when they are not Shift-JIS or with `rawNames`; "" without one.
[[nodiscard]] std::string shownName(const grp2bmp_entry_info& entry, bool rawNames);

}  // namespace grptool
