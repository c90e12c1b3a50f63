/*
 * Reads an archive's directory and gathers what is known of an entry into an EntryDetails, and
 * finds entries by name or number. Damage does not stop the description: detailsOf records it and
 * still fills in whatever can be read. The functions that open and load report failures on `err`
 * and return an empty result, which the caller has to test.
 */
#include "grptool/entry_details.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "common/limits.h"
#include "extract/archive_path.h"
#include "extract/record_check.h"
#include "grptool/commands.h"

namespace grptool {
namespace {

std::string formatName(std::uint8_t format) {
    switch (format) {
        case 0: return "4-bit";
        case 1: return "8-bit";
        case 2: return "15-bit";
        default: return std::to_string(format);
    }
}

bool equalIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // Folds A to Z only, whatever the locale; bytes from 0x80 on have to match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The length of the valid UTF-8 sequence at `at`, or 0: no overlong forms,
// no surrogates, nothing beyond U+10FFFF.
std::size_t utf8SequenceAt(const std::string& s, std::size_t at) {
    const auto byte = [&](std::size_t i) {
        return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u;
    };
    const unsigned b0 = byte(at);
    // Tests the length as well, so a sequence cut off by the end of the string gives 0.
    const auto inRange = [&](std::size_t i, unsigned low, unsigned high) {
        return i < s.size() && byte(i) >= low && byte(i) <= high;
    };
    if (b0 < 0x80) return 1;
    // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a character,
    // so none of them is accepted as a first byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) return inRange(at + 1, 0x80, 0xBF) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // The second byte carries the limits: after 0xE0 anything below 0xA0 would be overlong,
        // and after 0xED anything above 0x9F would be a surrogate (ED A0 80 is U+D800).
        const unsigned low = b0 == 0xE0 ? 0xA0 : 0x80, high = b0 == 0xED ? 0x9F : 0xBF;
        return inRange(at + 1, low, high) && inRange(at + 2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const unsigned low = b0 == 0xF0 ? 0x90 : 0x80, high = b0 == 0xF4 ? 0x8F : 0xBF;
        return inRange(at + 1, low, high) && inRange(at + 2, 0x80, 0xBF) &&
                       inRange(at + 3, 0x80, 0xBF)
                   ? 4
                   : 0;
    }
    return 0;
}

}  // namespace

ArchiveFile openArchiveFile(const std::string& path, std::ostream& err) {
    ArchiveInput input = openArchiveInput(path);
    if (!input.file) err << "error: " << input.path << ": " << input.error << '\n';
    return std::move(input.file);
}

std::optional<grp::Directory> readArchiveDirectory(std::FILE* file, const std::string& path,
                                                   std::vector<std::uint8_t>& buffer,
                                                   std::ostream& err) {
    buffer.resize(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file, buffer);
    if (const grp::Directory* directory = loaded.value()) return *directory;
    err << "error: " << path << ": " << grp::describe(loaded.damage()) << '\n';
    return std::nullopt;
}

// Fills in the details in stages, from the directory entry to the record's content. If the record
// itself could not be read, it returns early with the damage, and header and tiles stay unset.
EntryDetails detailsOf(std::uint32_t index, const grp::EntryRecord& read) {
    EntryDetails details;
    details.index = index;
    details.offset = read.entry.recordOffset;
    details.size = read.entry.recordSize;
    details.storedName = read.storedName;
    if (read.storedName) {
        details.name = fileNameOf(*read.storedName, false);
        details.fileName = fileNameOf(grp::makeEntryName(*read.storedName), false);
    }
    const grp::ByteView* record = read.record.value();
    if (!record) {
        details.damage = read.record.damage();
        return details;
    }
    // Found out before the check, because a skipped record that fails it is not reported as
    // damaged.
    details.skipped = grp::isSkippedRecord(*record);
    const auto check = grp::checkRecord(*record);
    if (const grp::CheckedRecord* checked = check.value()) {
        details.header = checked->header();
        for (const grp::CheckedTile& tile : checked->tiles()) details.tiles.push_back(tile.entry);
        return details;
    }
    if (!details.skipped) details.damage = check.damage();
    // A damaged record still shows what its header says, and the tiles of
    // its table that lie inside it.
    details.header = grp::readImageHeader(*record);
    // The table can be read only with the header, so without one the tiles stay empty.
    if (details.header) details.tiles = grp::readTileTable(*record, *details.header);
    return details;
}

// For Dct the pixelFormat field is not looked at.
std::string shownFormat(const grp::ImageHeader& header) {
    return header.compression() == grp::Compression::Dct ? "24-bit"
                                                         : formatName(header.pixelFormat);
}

std::string codecName(grp::Compression compression) {
    switch (compression) {
        case grp::Compression::Stored: return "stored";
        case grp::Compression::Dct: return "dct";
        case grp::Compression::Lz: return "lz";
    }
    return "?";
}

// "#" and a number picks one entry by index. With 3 entries "#2" finds the last, while "#3", "#2x"
// and a number too large for 32 bits find nothing and are not tried as names. A lone "#" is
// compared as a name. Several entries can match a name; they come back in directory order.
std::vector<std::uint32_t> entriesNamed(const grp::Directory& directory, const std::string& name) {
    const std::uint32_t count = directory.header.entryCount;
    if (name.size() > 1 && name[0] == '#') {
        std::uint32_t index = 0;
        const char* end = name.data() + name.size();
        const auto [at, ec] = std::from_chars(name.data() + 1, end, index);
        if (ec == std::errc{} && at == end && index < count) return {index};
        return {};
    }
    std::vector<std::uint32_t> found;
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto stored = grp::readStoredName(directory.bytes, directory.entry(i).nameOffset);
        if (!stored) continue;
        // Any of three spellings will do: the name made from the stored one, the stored name
        // converted, or its raw bytes. The break keeps an entry that matches more than one from
        // being listed twice.
        for (const std::string& candidate : {fileNameOf(grp::makeEntryName(*stored), false),
                                             fileNameOf(*stored, false), *stored}) {
            if (equalIgnoringAsciiCase(candidate, name)) {
                found.push_back(i);
                break;
            }
        }
    }
    return found;
}

// Keeps valid sequences and turns each other byte into the character of the same value. This
// cannot be undone: a lone E9 becomes C3 A9, just as a valid C3 A9 stays.
std::string validUtf8(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (const std::size_t n = utf8SequenceAt(bytes, i); n != 0) {
            text.append(bytes, i, n);
            i += n;
            continue;
        }
        // Moves on by a single byte, so that the next one is tried as the start of a character.
        // Only bytes from 0x80 on get here, so two bytes are the right length: for E9, E9 >> 6 is
        // 3 and gives C3, and the low six bits give A9.
        const auto b = static_cast<unsigned char>(bytes[i++]);
        text += static_cast<char>(0xC0 | b >> 6);
        text += static_cast<char>(0x80 | (b & 0x3F));
    }
    return text;
}

}  // namespace grptool
