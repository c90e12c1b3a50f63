// Building image records and archives from pictures.
//
// A record is laid out as the extractor reads it: the 16-byte ImageHeader,
// the table of 16-byte TileEntry records, the palette (16 or 256 Color15
// words for paletted pictures), then each tile's data in table order. The
// archive is the directory (GrpHeader, GrpEntry table, NUL-terminated names)
// followed by the records in entry order, each once.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grptool/picture/picture.h"
#include "platform/file_access.h"

namespace grptool {

enum class Codec : std::uint8_t { Stored, Lz, Dct };

// The codec of one of the words that `list` shows for the codecs (see
// codecName in entry_details.h): "stored", "lz" or "dct"; nothing for any
// other word.
[[nodiscard]] std::optional<Codec> codecNamed(std::string_view word);

struct PackOptions {
    Codec codec = Codec::Lz;
    int scale = 0;              // DCT quantScale, 0..255
    std::uint32_t tile = 256;   // tile edge in pixels (a multiple of 16 for DCT)
    std::uint32_t overlap = 0;  // pixels each tile reaches into its right and lower neighbours
};

// Whether the tile edge suits the codec: even, and a multiple of 16 for DCT.
[[nodiscard]] bool tileSuitsCodec(const PackOptions& options);

// The Color15 word nearest to a colour: each component rounded to the
// nearest multiple of 8 that the extractor's widening (c * 8) gives back.
[[nodiscard]] std::uint16_t toColor15(const Rgb& colour);

// The paletted form of a 24-bit picture of at most 256 colours, as Color15
// words tell them apart (so its record shows what a 15-bit record would):
// the palette in the order in which the colours first appear, rows from the
// top. Nothing for more colours, a paletted picture, or no pixels.
[[nodiscard]] std::optional<Picture> paletteOfColours(const Picture& picture);

// The record of one picture, or nothing with `error` saying which limit it
// breaks. Paletted pictures become pixel format 0 (a palette of up to 16
// entries) or 1 (up to 256), stored or LZ-coded (also under Codec::Dct, which
// has no palette); 24-bit pictures become format 2 (stored or LZ) or DCT
// tiles. A picture with a side of 0 becomes a record of no tiles (with its
// palette), which extraction writes back as the same empty picture.
[[nodiscard]] std::optional<Bytes> buildRecord(const Picture& picture, const PackOptions& options,
                                               std::string& error);

// One record's bytes: its own, or where they lie in an archive read whole.
// Copies share the bytes; entries that hold the same record (sameRecord)
// point at one record in the archive written.
class RecordBytes {
  public:
    RecordBytes() = default;
    explicit RecordBytes(Bytes own);
    // The `size` bytes at `offset` of `archive`, which they lie inside.
    RecordBytes(std::shared_ptr<const Bytes> archive, std::size_t offset, std::size_t size);

    [[nodiscard]] std::span<const std::uint8_t> bytes() const;
    [[nodiscard]] std::size_t size() const { return length; }
    // The same bytes of the same storage: one record, not two equal ones.
    [[nodiscard]] bool sameRecord(const RecordBytes& other) const {
        return storage == other.storage && offset == other.offset && length == other.length;
    }

  private:
    std::shared_ptr<const Bytes> storage;
    std::size_t offset = 0, length = 0;
};

struct ArchiveEntry {
    std::string storedName;  // as it goes into the directory, at most 15 bytes
    RecordBytes record;
};

// The whole archive: the directory, then the records in entry order, each
// once (an entry whose record is an earlier entry's points at it). Nothing
// with `error` when the directory would not fit its 32,768 bytes or the
// archive its 4 GiB.
[[nodiscard]] std::optional<Bytes> buildArchive(const std::vector<ArchiveEntry>& entries,
                                                std::string& error);

// The entries of an existing archive, their records where they lie in it
// (entries of the same offset and size hold the same record); nothing with
// `error` when one cannot be read whole.
[[nodiscard]] std::optional<std::vector<ArchiveEntry>> readArchiveEntries(
    const std::shared_ptr<const Bytes>& archive, std::string& error);

// An existing archive that a writer reads, changes and writes anew, held
// against every other such writer from before it is read until the new
// archive has taken its place: its lock (grp::platform::FileLock; a second
// writer waits for it), and for writers that take no lock, or a file system
// without locks, a look just before the new archive replaces it that the
// file is still the one read, unchanged (else it is left as it is).
class HeldArchive {
  public:
    // Takes the lock of the archive at `path` (a regular file), waiting up
    // to `wait` while another writer holds it; `waiting` is told once, with
    // who holds it, when the wait begins. Nothing, with `problem` saying
    // why (who holds it, for how long), when the lock is not had.
    [[nodiscard]] static std::optional<HeldArchive> take(
        const std::filesystem::path& path, std::chrono::milliseconds wait,
        const std::function<void(const std::string& holder)>& waiting, std::string& problem);

    // Replaces the archive with `bytes`, written whole beside it first,
    // when it is still the file read and unchanged; false with `problem`.
    [[nodiscard]] bool replaceWith(const Bytes& bytes, std::string& problem);

    // "another writer (process 4711, grptool)", or "another writer" where
    // the system does not tell.
    [[nodiscard]] static std::string holderOf(const grp::platform::FileIdentity& identity);

  private:
    HeldArchive() = default;
    std::filesystem::path path;
    grp::platform::FileLock lock;            // not held on a file system without locks
    grp::platform::FileIdentity identity{};  // of the file read
};

// Writes the archive `bytes` at `path`, where there was no file when the
// writer looked: never over one that another writer has made since.
[[nodiscard]] bool writeNewArchive(const std::filesystem::path& path, const Bytes& bytes,
                                   std::string& problem);

}  // namespace grptool
