// What `gallery` and `info` tell about the entries of an archive: opening it,
// its directory, each entry's fields and tiles, choosing an entry by name,
// and text made safe for JSON.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract/damage.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "grptool/archive_input.h"

namespace grptool {

// The one place where gallery and info open their archive; on failure the
// error is on `err`.
[[nodiscard]] ArchiveFile openArchiveFile(const std::string& path, std::ostream& err);

// The directory of an open archive, read from its first byte into `buffer`.
// On failure the error, naming the archive, is on `err`.
[[nodiscard]] std::optional<grp::Directory> readArchiveDirectory(std::FILE* file,
                                                                 const std::string& path,
                                                                 std::vector<std::uint8_t>& buffer,
                                                                 std::ostream& err);

// One directory entry and what its record header and tile table say.
struct EntryDetails {
    std::uint32_t index = 0;
    std::optional<std::string> storedName;  // the bytes as stored
    std::string name;                       // as `list` shows it (UTF-8 from Shift-JIS)
    std::string fileName;                   // the extracted file's name, without extension
    std::uint32_t offset = 0, size = 0;
    std::optional<grp::ImageHeader> header;
    bool skipped = false;
    // Why the record cannot be extracted (it cannot be read, or its bounds
    // do not hold), or nothing.
    std::optional<grp::Damage> damage;
    // The entries of the tile table that lie inside the record.
    std::vector<grp::TileEntry> tiles;
};

[[nodiscard]] EntryDetails detailsOf(std::uint32_t index, const grp::EntryRecord& read);

// "4-bit", "8-bit", "15-bit" or the number; DCT records are "24-bit", as
// extraction writes them.
[[nodiscard]] std::string shownFormat(const grp::ImageHeader& header);
// "stored", "lz" or "dct", as pack's --codec names them.
[[nodiscard]] std::string codecName(grp::Compression compression);

// The entries that `name` chooses: "#N" the entry of index N; otherwise
// every entry whose file name (without extension) or stored name equals it,
// ignoring ASCII case.
[[nodiscard]] std::vector<std::uint32_t> entriesNamed(const grp::Directory& directory,
                                                      const std::string& name);

// UTF-8 text for the JSON library: valid UTF-8 sequences stay, every other
// byte b becomes the character U+00bb.
[[nodiscard]] std::string validUtf8(const std::string& bytes);

}  // namespace grptool
