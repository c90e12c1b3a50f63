// The manifest of an archive, grptool-manifest.json: written by `extract
// --manifest` and `gallery --manifest` beside the pictures, read by `pack
// --manifest` to build the archive again from the pictures, edited or not.
// It is a JSON object (docs/man/grptool.1 tells every field):
//   {"format": "grptool-manifest", "version": 1, "hash": "fnv1a-64",
//    "archive": ..., "archiveEntries": N, "entries": [...]}
// with one object an entry, in directory order: its index, names, the file
// its picture went to, where its record lay and the record's hash, the
// entry it shares its record with, the record's header fields, tiles and
// palette (record_layout.h), whether it is skipped or damaged, and the hash
// of the picture as written (picture/content_hash.h).
//
// What pack reads of an entry: `name` (with `storedName`, the bytes it
// stands for while it is not edited), `file` (with `fileBytes`), `index`,
// `size`, `offset`, `recordHash`, `sharesRecordWith`, `pixelHash`, the
// layout (`width`, `height`, `pixelFormat`, `compression`, `skipFlag`,
// `tiles`, `palette`), `skipped` and `damage`; `format`, `codec` and a
// tile's `kind` are words for reading. An entry without `index` and
// `tiles` is one added by hand: a picture packed as `pack` packs a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/grp_directory.h"
#include "grptool/archive/record_layout.h"

namespace grptool {

inline constexpr const char* kManifestFileName = "grptool-manifest.json";
inline constexpr const char* kManifestFormat = "grptool-manifest";
inline constexpr int kManifestVersion = 1;
// The largest manifest read: 65535 entries of 255 tiles and 256 colours
// each stay well below it.
inline constexpr std::uintmax_t kMaxManifestSize = std::uintmax_t{1} << 30;

struct ManifestEntry {
    // The entry's index in the archive described; nothing for an entry
    // added to the manifest.
    std::optional<std::uint32_t> index;
    // The name as the directory stores it; nothing when it cannot be read.
    std::optional<std::string> storedName;
    // Read back: whether `name` was edited (so storedName is its new form),
    // and the stored name it was written with.
    bool renamed = false;
    std::optional<std::string> writtenName;
    // The picture's file (its bytes), relative to the manifest's folder;
    // nothing when no file was written for the entry.
    std::optional<std::string> file;
    std::uint32_t offset = 0, size = 0;
    std::optional<std::uint64_t> recordHash;  // nothing when the record cannot be read
    // The index of the first entry with the same record (offset and size).
    std::optional<std::uint32_t> sharesRecordWith;
    // The header's fields, when the record holds a header.
    std::optional<grp::ImageHeader> header;
    // The record's layout, when it passes the record check.
    std::optional<RecordLayout> layout;
    bool skipped = false;
    std::optional<std::string> damage;
    std::optional<std::uint64_t> pixelHash;  // of the picture written
};

struct Manifest {
    std::string archive;  // as the command was given it
    std::uint32_t archiveEntries = 0;
    std::vector<ManifestEntry> entries;
};

// The entry `index` as read from the archive (`read`), with the first entry
// of its record when that is another, the file its picture went to and the
// hash of that picture.
[[nodiscard]] ManifestEntry describeForManifest(std::uint32_t index, const grp::EntryRecord& read,
                                                std::optional<std::uint32_t> sharesRecordWith,
                                                std::optional<std::string> file,
                                                std::optional<std::uint64_t> pixelHash);

// What was written of each entry's picture: the file (relative to the
// manifest's folder) and the hash of the picture; nothing for an entry
// whose picture was not written.
struct WrittenPicture {
    std::optional<std::string> file;
    std::optional<std::uint64_t> pixelHash;
};

// The manifest of every entry of `directory`, each record read again from
// `archive`; `written` holds one item an entry walked (it may be shorter
// than the directory).
[[nodiscard]] Manifest manifestOf(std::FILE* archive, const grp::Directory& directory,
                                  const std::string& archiveName,
                                  const std::vector<WrittenPicture>& written);

// The JSON document, one entry a line, ending in a newline.
[[nodiscard]] std::string manifestText(const Manifest& manifest);

// A manifest read back. An edited `name` becomes the stored name by the
// rules of pack (Shift-JIS unless `rawNames`, at most 15 bytes, not empty);
// a `.` is allowed, as stored names hold one. Nothing, with `error` naming
// the entry (by its place in the list and its name) and what is wrong,
// when the text is not a manifest of this format and version or a field is
// not what it must be.
[[nodiscard]] std::optional<Manifest> parseManifest(std::string_view text, bool rawNames,
                                                    std::string& error);

// How a manifest's entry is named in messages: "entries[3] (SKY)".
[[nodiscard]] std::string manifestEntryName(std::size_t position, const ManifestEntry& entry);

}  // namespace grptool
