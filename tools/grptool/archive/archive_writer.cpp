/*
 * Turns pictures into image records, joins records into an archive in memory and puts that archive
 * on disk. buildRecord checks the limits, cuts the picture into tiles and encodes each in turn,
 * while readArchiveEntries yields the records of an existing archive without decoding them;
 * buildArchive takes both kinds alike, as RecordBytes. To change an existing archive,
 * HeldArchive::take has to come before the reading and replaceWith after the building, since the
 * identity noted by the first is what the second compares. Failures come back as text in `error`
 * or `problem`.
 */
#include "grptool/archive/archive_writer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>

#include "bmp/output_file.h"
#include "common/canvas_layout.h"
#include "common/color15.h"
#include "common/le_write.h"
#include "common/limits.h"
#include "common/printable.h"
#include "dct/dct_encoder.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "grptool/archive/entry_details.h"
#include "lz/lz_encoder.h"

namespace grptool {
namespace {

using std::to_string;
namespace platform = grp::platform;

using grp::put16le;
using grp::put24le;
using grp::put32le;

// Measured in picture pixels, with the overlap counted in the width and height.
struct TileRect {
    std::uint32_t x, y, width, height;
};

// Tiles in rows from the top, each `tile` pixels from the last, reaching
// `overlap` pixels further where the picture goes on; the last row and column
// are as large as the picture needs. 4-bit tiles are kept an even number of
// pixels wide (a tile row is whole bytes): the last column may then reach one
// pixel past the picture, which the placement clips.
std::vector<TileRect> cutTiles(std::uint32_t width, std::uint32_t height, std::uint32_t tile,
                               std::uint32_t overlap, bool evenWidths) {
    std::vector<TileRect> tiles;
    for (std::uint32_t y = 0; y < height; y += tile) {
        for (std::uint32_t x = 0; x < width; x += tile) {
            // A width of 600 with tile 256 and overlap 8 gives tiles at x 0, 256 and 512, of
            // widths 264, 264 and 88. The steps stay one tile apart, so the overlap makes
            // neighbours share pixels and never moves them.
            TileRect rect{x, y, std::min(tile + overlap, width - x),
                          std::min(tile + overlap, height - y)};
            if (evenWidths && rect.width % 2 != 0) ++rect.width;
            tiles.push_back(rect);
        }
    }
    return tiles;
}

// The tile's pixels in the layout the extractor places them from.
Bytes tilePixels(const Picture& picture, const TileRect& r, std::uint8_t format) {
    Bytes out;
    for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
        for (std::uint32_t x = r.x; x < r.x + r.width; ++x) {
            // Outside the picture lies the column that cutTiles may add to make a 4-bit tile even.
            // There `at` would already be the first pixel of the next row, or past the end of the
            // pixels on the last row, so index 0 is used instead.
            const bool inside = x < picture.width;
            const std::size_t at = std::size_t{y} * picture.width + x;
            switch (format) {
                case 0: {
                    // Two indices a byte, the left pixel in the low nibble.
                    const std::uint8_t index = inside ? picture.pixels[at] : 0;
                    // Counted from the tile's own left edge, so that each tile row begins a new
                    // byte; the even width means the row also ends with a full one. Indices 3 and
                    // 10 become 0x03 and then 0xA3.
                    if ((x - r.x) % 2 == 0) {
                        out.push_back(index);
                    } else {
                        out.back() = static_cast<std::uint8_t>(out.back() | (index << 4));
                    }
                    break;
                }
                // Needs no test for `inside`, as widths are rounded up for format 0 alone.
                case 1: out.push_back(picture.pixels[at]); break;
                case 2: {
                    put16le(out, toColor15(picture.colourAt(x, y)));
                    break;
                }
                default: {
                    // DCT tiles: blue, green, red, as the canvas holds them.
                    const Rgb c = picture.colourAt(x, y);
                    out.insert(out.end(), {c.blue, c.green, c.red});
                    break;
                }
            }
        }
    }
    return out;
}

std::string sizeText(std::uint32_t width, std::uint32_t height) {
    return to_string(width) + "x" + to_string(height);
}

// What the canvas holds in a layout: the most pixels, and the largest
// picture of the same width and of the same height as the one refused.
std::string tooLargeForCanvas(grp::CanvasLayout layout, const std::string& kind,
                              std::uint32_t width, std::uint32_t height) {
    // The sizes suggested follow from the bytes a pixel takes in each layout: half a byte, one
    // byte, or three. They are cut to 65535 because a record holds each side in 16 bits.
    const std::uint64_t canvas = grp::kCanvasSize;
    const std::uint64_t mostPixels = layout == grp::CanvasLayout::Nibbles4 ? 2 * canvas
                                     : layout == grp::CanvasLayout::Bytes8 ? canvas
                                                                           : canvas / 3;
    // Both sides are above 0 here: a picture of no pixels always fits.
    const std::uint64_t heightAtWidth =
        std::min<std::uint64_t>(0xFFFF, canvas / grp::canvasRowBytes(layout, width));
    // The bytes each row may take if the height is kept: 200 of them would hold 400 pixels of 4
    // bits, 200 of 8 bits, or 66 of three bytes.
    const std::uint64_t rowBytes = canvas / height;
    const std::uint64_t widthAtHeight =
        std::min<std::uint64_t>(0xFFFF, layout == grp::CanvasLayout::Nibbles4 ? 2 * rowBytes
                                        : layout == grp::CanvasLayout::Bytes8 ? rowBytes
                                                                              : rowBytes / 3);
    return "the " + kind + " picture " + sizeText(width, height) + " needs " +
           to_string(grp::canvasImageBytes(layout, width, height)) + " bytes of the " +
           to_string(canvas) + "-byte canvas; a " + kind + " picture has at most " +
           to_string(mostPixels) + " pixels (e.g. " + to_string(width) + "x" +
           to_string(heightAtWidth) + " or " + to_string(widthAtHeight) + "x" + to_string(height) +
           ")";
}

}  // namespace

// Adding 4 before the shift rounds to the nearest step, and a tie goes up: 100 gives 104 >> 3 =
// 13, which widens to 104. From 252 on the result would be 32, which does not fit five bits and
// would spill into the next component, hence the cap at 31. Red takes the lowest bits, then green,
// then blue; the top bit stays 0.
std::uint16_t toColor15(const Rgb& colour) {
    auto five = [](std::uint8_t c) { return std::min<std::uint32_t>((c + 4u) >> 3, 31); };
    return static_cast<std::uint16_t>(five(colour.red) | (five(colour.green) << 5) |
                                      (five(colour.blue) << 10));
}

// Gives each new Color15 word the next free index, and stops at the first colour that finds all
// 256 taken. Colours that differ by less than the rounding share one index.
std::optional<Picture> paletteOfColours(const Picture& picture) {
    if (picture.paletted()) return std::nullopt;
    std::map<std::uint16_t, std::uint8_t> indexOf;
    Picture paletted{picture.width, picture.height, {}, {}};
    paletted.pixels.reserve(std::size_t{picture.width} * picture.height);
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint16_t word = toColor15(picture.colourAt(x, y));
            auto it = indexOf.find(word);
            if (it == indexOf.end()) {
                if (indexOf.size() == 256) return std::nullopt;
                it = indexOf.emplace(word, static_cast<std::uint8_t>(indexOf.size())).first;
                // The palette gets the widened word and not the pixel's own colour. Widened
                // components are multiples of 8, so buildRecord's toColor15 gives the same word
                // back.
                const grp::Bgr c = grp::expandColor15(word);
                paletted.palette.push_back({c.red, c.green, c.blue});
            }
            paletted.pixels.push_back(it->second);
        }
    }
    // A picture of no pixels has no colours, and stays as it is.
    if (paletted.palette.empty()) return std::nullopt;
    return paletted;
}

// Lays out the header, tile table and palette at their final size first, all zero, and then
// appends the data of one tile after another while filling in its table entry. The limits of side,
// palette and canvas are tested before any tile is cut.
std::optional<Bytes> buildRecord(const Picture& picture, const PackOptions& options,
                                 std::string& error) {
    const std::uint32_t width = picture.width, height = picture.height;
    // A side of 0 is a record of no tiles, as extraction writes it back.
    if (width > 0xFFFF || height > 0xFFFF) {
        error = "the picture " + sizeText(width, height) + " is larger than 65535 pixels a side";
        return std::nullopt;
    }
    if (picture.palette.size() > 256) {
        error = "the palette has more than 256 colours";
        return std::nullopt;
    }
    const bool dct = options.codec == Codec::Dct && !picture.paletted();
    // The size of the palette decides, not the indices in use: 16 colours give format 0, and 17
    // give format 1 even if the pixels use two of them.
    const std::uint8_t format = !picture.paletted() ? 2 : picture.palette.size() <= 16 ? 0 : 1;
    const grp::CanvasLayout layout = *grp::layoutOfPixelFormat(format);
    if (!grp::fitsCanvas(layout, width, height)) {
        error = tooLargeForCanvas(layout, dct ? "DCT" : formatName(format), width, height);
        return std::nullopt;
    }
    const std::vector<TileRect> tiles =
        cutTiles(width, height, options.tile, options.overlap, format == 0);
    // The count is stored in one byte. A 256x256 picture cut at 16 pixels needs 16 * 16 = 256
    // tiles, one too many, while a larger tile edge brings it within the limit.
    if (tiles.size() > 255) {
        error = "the picture needs " + to_string(tiles.size()) + " tiles of " +
                to_string(options.tile) + " pixels, more than the 255 a record holds";
        return std::nullopt;
    }

    // The palette takes its full 16 or 256 words whatever number of colours the picture has; the
    // words left over stay 0. With four tiles and 16 colours the table ends at 16 + 4 * 16 = 80,
    // and the tile data starts at 80 + 32 = 112.
    const std::uint32_t paletteWords = format == 0 ? 16 : format == 1 ? 256 : 0;
    const std::size_t tableEnd = grp::kImageHeaderSize + grp::kTileEntrySize * tiles.size();
    Bytes record(tableEnd + 2 * paletteWords, 0);
    put16le(record, 0, width);
    put16le(record, 2, height);
    record[4] = static_cast<std::uint8_t>(tiles.size());
    record[7] = dct ? 2 : format;
    // 0 stands for stored, 1 for DCT and 2 for LZ. A paletted picture packed under Codec::Dct has
    // `dct` false and so gets 2, in step with the choice of encoder below.
    record[15] = dct ? 1 : options.codec == Codec::Stored ? 0 : 2;
    if (paletteWords != 0) {
        put24le(record, 8, static_cast<std::uint32_t>(tableEnd));
        for (std::size_t i = 0; i < picture.palette.size(); ++i) {
            put16le(record, tableEnd + 2 * i, toColor15(picture.palette[i]));
        }
    }

    for (std::size_t i = 0; i < tiles.size(); ++i) {
        const TileRect& r = tiles[i];
        // The 3 is no format of a record: it picks the default case of tilePixels, three bytes a
        // pixel. Byte 7 of the record still says 2.
        const Bytes pixels = tilePixels(picture, r, dct ? 3 : format);
        Bytes data = dct ? grp::encodeDctTile(pixels, static_cast<std::int32_t>(r.width),
                                              static_cast<std::int32_t>(r.height), options.scale)
                     : options.codec == Codec::Stored ? pixels
                                                      : grp::encodeLz(pixels);
        if (record.size() + data.size() > grp::kRecordBufferSize) {
            error = "the record grows past " + to_string(grp::kRecordBufferSize) +
                    " bytes, the most an archive record may hold";
            return std::nullopt;
        }
        const std::size_t entry = grp::kImageHeaderSize + grp::kTileEntrySize * i;
        put16le(record, entry, r.width);
        put16le(record, entry + 2, r.height);
        put16le(record, entry + 4, r.x);
        put16le(record, entry + 6, r.y);
        // The tile's data begins where the record ends at this moment, so this has to be written
        // before the data is appended. Offsets count from the record's first byte.
        put24le(record, entry + 8, static_cast<std::uint32_t>(record.size()));
        record.insert(record.end(), data.begin(), data.end());
    }
    return record;
}

// `storage` is declared before `length` and so is set first; the length is read from it, as `own`
// has been moved from by then. Swapping the two members would break this.
RecordBytes::RecordBytes(Bytes own)
    : storage(std::make_shared<const Bytes>(std::move(own))), length(storage->size()) {}

// Shares ownership of the whole archive, which therefore stays in memory as long as one of its
// records is in use.
RecordBytes::RecordBytes(std::shared_ptr<const Bytes> archive, std::size_t offset, std::size_t size)
    : storage(std::move(archive)), offset(offset), length(size) {}

// A default-made RecordBytes has no storage and gives an empty span. The span owns nothing: it is
// good as long as some owner keeps the storage alive.
std::span<const std::uint8_t> RecordBytes::bytes() const {
    if (!storage) return {};
    return std::span<const std::uint8_t>(*storage).subspan(offset, length);
}

// Works in two passes over the entries: the first settles where each record goes, the second
// writes the directory and appends the records in the same order. The size of the directory must
// be known before either, as the first record begins right behind it.
std::optional<Bytes> buildArchive(const std::vector<ArchiveEntry>& entries, std::string& error) {
    if (entries.size() > 0xFFFF) {
        error = "more than 65535 entries";
        return std::nullopt;
    }
    std::uint64_t directorySize = grp::kGrpHeaderSize + grp::kGrpEntrySize * entries.size();
    for (const ArchiveEntry& e : entries) {
        // Names are ended by a NUL in the directory, so one inside a name would cut it short when
        // read back.
        if (e.storedName.size() > 15 || e.storedName.find('\0') != std::string::npos) {
            error = "the name \"" + e.storedName + "\" cannot be stored";
            return std::nullopt;
        }
        directorySize += e.storedName.size() + 1;
    }
    // Name offsets are written in 16 bits further down, and this limit is also what keeps them in
    // range.
    if (directorySize > grp::kDirectoryBufferSize) {
        error = "the directory of " + to_string(directorySize) + " bytes is larger than the " +
                to_string(grp::kDirectoryBufferSize) + " bytes it may take";
        return std::nullopt;
    }
    // Where each entry's record goes: after the records before it, or where
    // the earlier entry of the same record put it.
    struct Placed {
        std::uint32_t offset;
        std::size_t entry;
    };
    std::vector<std::uint64_t> offsets(entries.size());
    // Looked up by address and length, to spare comparing each record with all those before it.
    // Empty records of different storage can share a key, a null address and length 0, so each key
    // holds a list and sameRecord decides.
    std::map<std::tuple<const std::uint8_t*, std::size_t>, std::vector<Placed>> written;
    std::uint64_t end = directorySize;
    std::vector<bool> writes(entries.size(), false);
    // With a directory of 100 bytes and records A (10 bytes), B (20 bytes) and A again, the
    // offsets become 100, 110 and 100, and `end` stops at 130. The third entry leaves its flag in
    // `writes` false, so A is not appended twice.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RecordBytes& record = entries[i].record;
        auto& same = written[{record.bytes().data(), record.size()}];
        const auto earlier = std::find_if(same.begin(), same.end(), [&](const Placed& p) {
            return entries[p.entry].record.sameRecord(record);
        });
        if (earlier != same.end()) {
            offsets[i] = earlier->offset;
            continue;
        }
        if (end > 0xFFFFFFFFu - record.size()) {
            error = "the archive would grow past 4 GiB";
            return std::nullopt;
        }
        offsets[i] = end;
        same.push_back({static_cast<std::uint32_t>(end), i});
        writes[i] = true;
        end += record.size();
    }
    // The directory part starts out as zeros, which supply the NUL after each name: the loop below
    // copies the characters and steps one byte further.
    Bytes archive(static_cast<std::size_t>(directorySize), 0);
    archive.reserve(static_cast<std::size_t>(end));
    put24le(archive, 0, static_cast<std::uint32_t>(directorySize));
    put16le(archive, 4, static_cast<std::uint32_t>(entries.size()));
    std::size_t nameAt = grp::kGrpHeaderSize + grp::kGrpEntrySize * entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ArchiveEntry& e = entries[i];
        const std::size_t at = grp::kGrpHeaderSize + grp::kGrpEntrySize * i;
        put16le(archive, at, static_cast<std::uint32_t>(nameAt));
        put24le(archive, at + 4, static_cast<std::uint32_t>(e.record.size()));
        put32le(archive, at + 8, static_cast<std::uint32_t>(offsets[i]));
        std::copy(e.storedName.begin(), e.storedName.end(),
                  archive.begin() + static_cast<std::ptrdiff_t>(nameAt));
        nameAt += e.storedName.size() + 1;
        // Appending has to follow the order of the first pass, without leaving out a flagged
        // entry, or the records would not lie at the offsets already written.
        if (writes[i])
            archive.insert(archive.end(), e.record.bytes().begin(), e.record.bytes().end());
    }
    return archive;
}

// Checks the header first and then each entry against the bounds of the file. One bad entry fails
// the whole reading, so that no archive is rebuilt from part of its entries.
std::optional<std::vector<ArchiveEntry>> readArchiveEntries(
    const std::shared_ptr<const Bytes>& archive, std::string& error) {
    const grp::ByteView file{*archive};
    const auto header = grp::readGrpHeader(file);
    if (!header || header->directorySize < grp::kGrpHeaderSize ||
        header->directorySize > grp::kDirectoryBufferSize || header->directorySize > file.size()) {
        error = "the archive has no readable directory";
        return std::nullopt;
    }
    // The subview can be taken without a test because the directory size was just checked against
    // the file's. Names are looked up in this view, not in the file, so a name offset cannot lead
    // into the records.
    const grp::ByteView directory = *file.subview(0, header->directorySize);
    std::vector<ArchiveEntry> entries;
    for (std::uint32_t i = 0; i < header->entryCount; ++i) {
        const auto entry = grp::readGrpEntry(directory, i);
        const auto name = entry ? grp::readStoredName(directory, entry->nameOffset) : std::nullopt;
        const bool inside = entry && entry->recordSize <= grp::kRecordBufferSize &&
                            file.contains(entry->recordOffset, entry->recordSize);
        if (!name || !inside) {
            error = "entry " + to_string(i) + " cannot be read whole";
            return std::nullopt;
        }
        // No bytes are copied. Entries with equal offset and size compare as sameRecord, which is
        // how buildArchive keeps a shared record shared.
        entries.push_back({*name, RecordBytes(archive, entry->recordOffset, entry->recordSize)});
    }
    return entries;
}

bool tileSuitsCodec(const PackOptions& options) {
    return options.tile % 2 == 0 && (options.codec != Codec::Dct || options.tile % 16 == 0);
}

// Compares with the words codecName gives instead of a list of its own, so the two cannot drift
// apart. The match is exact, including case.
std::optional<Codec> codecNamed(std::string_view word) {
    for (const Codec codec : {Codec::Stored, Codec::Lz, Codec::Dct}) {
        const grp::Compression compression = codec == Codec::Stored ? grp::Compression::Stored
                                             : codec == Codec::Lz   ? grp::Compression::Lz
                                                                    : grp::Compression::Dct;
        if (codecName(compression) == word) return codec;
    }
    return std::nullopt;
}

// Process 0 means that the holder is not known. The program's name comes from outside, so its
// control bytes are escaped before it goes into a message.
std::string HeldArchive::holderOf(const platform::FileIdentity& identity) {
    std::string program;
    const unsigned long process = platform::lockHolder(identity, program);
    if (process == 0) return "another writer";
    return "another writer (process " + to_string(process) +
           (program.empty() ? "" : ", " + grp::escapeControlBytes(program)) + ")";
}

// Tries the lock until it is had on the file that `path` names at that moment, or the time is up.
// What comes back may hold no lock, where locks are unsupported or the file could not be opened
// for one; it then has an identity alone, and replaceWith relies on that.
std::optional<HeldArchive> HeldArchive::take(
    const std::filesystem::path& path, std::chrono::milliseconds wait,
    const std::function<void(const std::string& holder)>& waiting, std::string& problem) {
    using Clock = std::chrono::steady_clock;
    // Set once for all tries, on a clock that does not jump when the system time is changed. A
    // wait of 0 still makes one try, and gives up at once if the lock is busy.
    const Clock::time_point end = Clock::now() + wait;
    // Rising from 10 ms to a fifth of a second between tries.
    std::chrono::milliseconds pause(10);
    bool told = false;
    int replaced = 0;  // times the file locked was no longer the one named
    HeldArchive held;
    held.path = path;
    for (;;) {
        int error = 0;
        platform::FileIdentity locked{};
        switch (platform::lockExistingFile(path.string(), held.lock, locked, error)) {
            case platform::LockTaken::Unsupported:
                // Only the look before the replacing guards it.
                held.identity = locked;
                return held;
            case platform::LockTaken::Failed:
                // A file this process may not read: what it may do with it
                // stays as it was, and only the look guards it.
                if (platform::identityOf(path.string(), held.identity)) return held;
                problem = std::strerror(error);
                return std::nullopt;
            case platform::LockTaken::Held: {
                // The writer that held it may have put its archive in the
                // place of the one locked: then the new one is locked.
                platform::FileIdentity named{};
                // Device and file number tell whether it is the same file. The identity kept is
                // the one read now, under the lock, so that what the last writer did to the file
                // is not taken for a later change.
                if (platform::identityOf(path.string(), named) && named.device == locked.device &&
                    named.file == locked.file) {
                    held.identity = named;
                    return held;
                }
                // This lock is on a file that no longer has the name, so it is given up before the
                // new one is tried.
                held.lock.release();
                // The first nine replacements are followed even if the time is up, since the lock
                // was free each time; from the tenth on the deadline counts. There is no pause
                // here, as there is nobody to wait for.
                if (++replaced < 10 || Clock::now() < end) continue;
                problem = "is being replaced by another writer over and over; try again later";
                return std::nullopt;
            }
            case platform::LockTaken::Busy: break;
        }
        if (Clock::now() >= end) {
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
            // The duration is told only if there was a wait, in whole seconds rounded down: 1500
            // ms reads as "1 second".
            problem = "held by " + holderOf(locked) +
                      (told ? " for " + to_string(seconds) + (seconds == 1 ? " second" : " seconds")
                            : std::string()) +
                      "; try again once it is done";
            return std::nullopt;
        }
        if (!told && waiting) waiting(holderOf(locked));
        told = true;
        // The cast drops part of a millisecond, so one is added: with 0.4 ms left the sleep is 1
        // ms and not 0, and the next try comes after the deadline instead of spinning up to it.
        // The pauses run 10, 20, 40, 80, 160 and then 200 ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()) +
            std::chrono::milliseconds(1);
        std::this_thread::sleep_for(std::min(pause, left));
        pause = std::min(pause * 2, std::chrono::milliseconds(200));
    }
}

// Writes the new bytes in full before looking at the old file, which keeps the time between the
// look and the replacing short. The old archive stays in place if creating or writing fails.
bool HeldArchive::replaceWith(const Bytes& bytes, std::string& problem) {
    grp::OutputFile file;
    if (!file.create(path.string()) || !file.write(bytes)) {
        problem = file.failure();
        return false;
    }
    // A writer that took no lock may have replaced or changed it since.
    platform::FileIdentity named{}, now{};
    // Looks twice: by name, which shows a file put in its place or one that is gone, and through
    // the lock, which shows a change to the file read. The second look counts only if the lock can
    // give an identity, so an archive held without one rests on the first.
    if (!platform::identityOf(path.string(), named) || named != identity ||
        (platform::identityOf(lock, now) && now != identity)) {
        file.discard();
        problem = "changed while this pack ran, by another writer (left as it is)";
        return false;
    }
    // Comes after both looks, so that a refusal leaves the lock as it was.
    platform::releaseBeforeReplacing(lock);
    if (!file.finish()) {
        problem = file.failure();
        return false;
    }
    // By now the name belongs to the new file. A writer in take that gets the old file's lock
    // finds the identities different, and goes on to lock the new one.
    lock.release();
    return true;
}

// The steps stop at the first that fails, and failure() then tells about that one. The file counts
// as written only once finish has succeeded.
bool writeNewArchive(const std::filesystem::path& path, const Bytes& bytes, std::string& problem) {
    grp::OutputFile file;
    if (!file.create(path.string(), grp::Placing::OnlyIfFree) || !file.write(bytes) ||
        !file.finish()) {
        problem = file.failure();
        return false;
    }
    return true;
}

}  // namespace grptool
