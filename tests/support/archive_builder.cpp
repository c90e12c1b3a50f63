/*
 * Lays out archives and image records as little-endian bytes, and gives tests the pixels,
 * palettes, files and folders that go with them. An Image becomes bytes through build(); those go
 * into an Entry's record, and buildArchive places the records behind a directory that points at
 * them. Offsets and sizes are read off the growing vector, so the order of appending and writing
 * matters. The optional members of Image and Tile replace a written field alone and leave the
 * bytes where they are, so a test can state a wrong offset or count.
 */
#include "support/archive_builder.h"

#include "common/le_write.h"
#include "lz/lz_stream_writer.h"

#include <fstream>
#include <random>
#include <stdexcept>

namespace grptest {

using grp::put16le;
using grp::put24le;
using grp::put32le;

void append(Bytes& bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
}

Bytes Image::build() const {
    // 16 bytes of header and 16 more a tile, zeroed, so that bytes not written below stay 0. The
    // default count keeps only the low byte: 256 tiles would be written as 0.
    Bytes record(16 + 16 * tiles.size());
    put16le(record, 0, width);
    put16le(record, 2, height);
    record[4] = tileCount.value_or(static_cast<std::uint8_t>(tiles.size()));
    record[5] = skipFlag;
    record[7] = pixelFormat;
    record[15] = compression;
    // Written before the palette is appended, while the record's size is still the place where the
    // palette will start: 48 with two tiles.
    put24le(record, 8, paletteOffset.value_or(static_cast<std::uint32_t>(record.size())));
    append(record, palette);
    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const Tile& tile = tiles[i];
        const std::size_t at = 16 + 16 * i;
        put16le(record, at, tile.width);
        put16le(record, at + 2, tile.height);
        put16le(record, at + 4, tile.x);
        put16le(record, at + 6, tile.y);
        put24le(record, at + 8,
                tile.dataOffset.value_or(static_cast<std::uint32_t>(record.size())));
        append(record, tile.data);
    }
    return record;
}

Bytes buildArchive(const std::vector<Entry>& entries) {
    Bytes directory(8 + 12 * entries.size());
    std::vector<std::size_t> nameOffsets;
    for (const Entry& entry : entries) {
        nameOffsets.push_back(directory.size());
        directory.insert(directory.end(), entry.name.begin(), entry.name.end());
        directory.push_back(0);
    }
    // The names are in place by now, so the size covers them: entries "A" and "B" give 8 + 24 + 4
    // = 36, which is also where the first stored record starts.
    put24le(directory, 0, static_cast<std::uint32_t>(directory.size()));
    put16le(directory, 4, static_cast<std::uint32_t>(entries.size()));

    Bytes archive = directory;
    std::vector<std::size_t> recordOffsets;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        std::size_t offset = archive.size();
        std::size_t size = entry.record.size();
        // An index that is not of an earlier entry makes at() throw, as recordOffsets holds only
        // the entries done so far. The size comes from the named entry's own record.
        if (entry.sameRecordAs) {
            offset = recordOffsets.at(*entry.sameRecordAs);
            size = entries.at(*entry.sameRecordAs).record.size();
        } else {
            append(archive, entry.record);
        }
        recordOffsets.push_back(offset);
        put16le(archive, entryOffset(i), static_cast<std::uint32_t>(nameOffsets[i]));
        put24le(archive, entryOffset(i) + 4, static_cast<std::uint32_t>(size));
        put32le(archive, entryOffset(i) + 8, static_cast<std::uint32_t>(offset));
    }
    return archive;
}

Bytes greyPalette(int colours) {
    Bytes palette;
    for (int i = 0; i < colours; ++i) {
        // 0x0421 is a 1 in each of the three 5-bit channels. The remainder keeps them from
        // spilling over: word 31 is 0x7FFF and word 32 starts again at 0.
        put16le(palette, static_cast<std::uint32_t>(i % 32) * 0x0421u);
    }
    return palette;
}

Bytes paletteFor(std::uint8_t pixelFormat) {
    return greyPalette(pixelFormat == 0 ? 16 : pixelFormat == 1 ? 256 : 0);
}

Bytes counting(std::size_t n, std::uint8_t first) {
    Bytes bytes(n);
    // The cast wraps the count: from 1, byte 254 is 255 and byte 255 is 0.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

Bytes lzLiterals(const Bytes& bytes) {
    grp::LzStreamWriter writer;
    for (const auto b : bytes) writer.literal(b);
    return writer.finish(static_cast<std::uint32_t>(bytes.size()));
}

Image wholeImage(std::uint8_t pixelFormat, std::uint8_t compression, std::uint16_t width,
                 std::uint16_t height, std::uint8_t first) {
    Image image{.width = width,
                .height = height,
                .pixelFormat = pixelFormat,
                .compression = compression,
                .palette = paletteFor(pixelFormat)};
    // Half a byte, one byte or two bytes a pixel: 6 x 4 takes 12, 24 or 48. Widening to size_t
    // first keeps a large width times height from overflowing int.
    const std::size_t bytes = pixelFormat == 0   ? std::size_t{width} / 2 * height
                              : pixelFormat == 1 ? std::size_t{width} * height
                                                 : 2 * std::size_t{width} * height;
    const Bytes pixels = counting(bytes, first);
    image.tiles.push_back(Tile{
        .width = width, .height = height, .data = compression == 0 ? pixels : lzLiterals(pixels)});
    return image;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // One check serves both steps: a file that did not open leaves the stream failed, and write()
    // then does nothing.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() / ("grp2bmp-test-" + std::to_string(random()));
        // False means that the name is taken, so another is tried. A folder that was already there
        // is never adopted, since the destructor deletes root with all it holds.
        if (std::filesystem::create_directory(candidate)) {
            root = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Without the owner's write and search rights the folder's contents could not be deleted, so
    // they are added back first. Errors go to `ignored`, as an exception leaving a destructor
    // would end the program.
    std::filesystem::permissions(root, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root, ignored);
}

std::string TempDir::prefix() const { return (root / "").string(); }

std::string quoted(const std::string& s) {
    std::string q = "'";
    // Inside single quotes only the quote itself is special to the shell, so each one closes the
    // word, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace grptest
