/*
 * Builds an archive whose directory entries all point at one shared record, made costly to decode
 * for its size. CostlyArchive::build works out the smallest and largest entry size, writes the
 * directory and calls costlyRecord, which gets the header, tile table and palette from
 * Image::build and appends a single stream for all the tiles. The record is as long as the largest
 * entry, and a smaller entry covers a prefix of it. Sizes and counts that leave no room throw
 * std::invalid_argument.
 */
#include "support/costly_archive.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/le_write.h"
#include "dct/dct_stream_writer.h"
#include "support/lz_stream_writer.h"

namespace grptest {
namespace {

// The record, `bytes` long, its tiles' stream from `dataOffset` on.
Bytes costlyRecord(const CostlyArchive& a, std::size_t bytes, std::size_t smallest) {
    Image image{.width = a.width, .height = a.height};
    std::uint16_t tileHeight = a.tileHeight;
    switch (a.kind) {
        case CostlyKind::Dct: image.compression = 1; break;
        case CostlyKind::Lz:
            image.compression = 2;
            image.pixelFormat = 2;
            break;
        case CostlyKind::Stored: image.palette = paletteFor(1); break;
    }
    // The tiles carry no data of their own, so this is also the size of the record that
    // Image::build returns. For 255 tiles and a 256-colour palette it is 16 + 4080 + 512 = 4608.
    const auto dataOffset =
        static_cast<std::uint32_t>(16 + 16 * std::size_t{a.tiles} + image.palette.size());
    // Keeps the unsigned subtractions below from wrapping: `bytes` is at least `smallest`, so
    // `room` exceeds 8.
    if (smallest <= dataOffset + 8) throw std::invalid_argument("records too small for the tiles");
    // With the default sizes, (16870 - 4608) / 1296 gives 9 rows.
    if (a.kind == CostlyKind::Stored) {
        // Every entry's record holds the widest tile's pixels.
        tileHeight = static_cast<std::uint16_t>(
            std::min<std::size_t>((smallest - dataOffset) / a.width, a.height));
        if (tileHeight == 0) throw std::invalid_argument("records too small for a row");
    }
    // The record's tile count is one byte, so 255 tiles are the most it can state. There must be
    // no more tiles than a.width, or the narrowing width would pass 0 and wrap.
    for (std::uint16_t i = 0; i < a.tiles; ++i) {
        image.tiles.push_back(Tile{.width = static_cast<std::uint16_t>(a.width - i),
                                   .height = tileHeight,
                                   .dataOffset = dataOffset});
    }
    Bytes record = image.build();
    const std::size_t room = bytes - record.size();
    Bytes stream;
    switch (a.kind) {
        case CostlyKind::Dct: {
            // DC size 0 and an end of block: 4 bits a chroma block, 5 a
            // luminance block, 28 a macroblock.
            grp::DctStreamWriter writer(3);
            // Two chroma blocks at 4 bits and four luminance blocks at 5 make the 28. Eight bytes
            // of the room are left out of the count: 15502 bytes give 15494 * 8 / 28 = 4426
            // macroblocks.
            for (std::size_t m = 0; m < (room - 8) * 8 / 28; ++m) {
                for (int b = 0; b < 6; ++b) {
                    writer.dcSizeCode(b == 0   ? grp::DctComponent::Chroma0
                                      : b == 1 ? grp::DctComponent::Chroma1
                                               : grp::DctComponent::Luminance,
                                      0);
                    writer.endOfBlock();
                }
            }
            stream = writer.tile(4, false);
            break;
        }
        case CostlyKind::Lz: {
            const std::uint32_t row = 2U * a.width;
            const std::uint32_t outputSize = row * std::min(a.height, tileHeight);
            LzStreamWriter writer;
            writer.literal(0x5A);
            writer.literal(0x3C);
            // The two literals are one pixel and the matches fill the rest, the last one cut to
            // fit: width 4 and 3 rows make 24 bytes, 2 of literals and matches of 8, 8 and 6.
            for (std::uint32_t written = 2; written < outputSize; written += row) {
                writer.longMatch(2, std::min(row, outputSize - written));
            }
            stream = writer.finish(outputSize);
            break;
        }
        case CostlyKind::Stored:
            for (std::size_t i = 0; i < room; ++i) {
                // Rises by 7 over a.width bytes and wraps at 256: with 1296, bytes 0 to 185 are 0
                // and byte 186 is 1.
                stream.push_back(static_cast<std::uint8_t>(i * 7 / a.width));
            }
            break;
    }
    // A stream longer than the room is cut and a shorter one is followed by zeros, so the record
    // has exactly `bytes` bytes and the largest entry ends with the archive.
    stream.resize(std::min(stream.size(), room));
    append(record, stream);
    record.resize(bytes);
    return record;
}

}  // namespace

Bytes CostlyArchive::build() const {
    const auto sizeOf = [&](std::uint32_t i) {
        // Signed 64-bit, so that a step below 0 can take the size below 0, where the check sees
        // it, instead of wrapping.
        return std::int64_t{firstSize} + std::int64_t{i} * sizeStep;
    };
    // Zero entries are ruled out first, as entries - 1 would wrap. 0xFFFFFF is the most a 24-bit
    // size field holds.
    if (entries == 0 || sizeOf(entries - 1) <= 0 || sizeOf(entries - 1) > 0xFFFFFF) {
        throw std::invalid_argument("no sizes for the entries");
    }
    // The sizes change by one fixed step, so the extremes are the first and the last; the sign of
    // the step decides which is which.
    const auto largest = static_cast<std::size_t>(std::max(sizeOf(0), sizeOf(entries - 1)));
    const auto smallest = static_cast<std::size_t>(std::min(sizeOf(0), sizeOf(entries - 1)));

    // Names of their own when the directory has room for them, else six
    // one-letter names in turn (a full directory has room for no more).
    std::vector<std::string> names;
    std::size_t nameBytes = 0;
    for (std::uint32_t i = 0; i < entries; ++i) {
        // Appended: GCC 12 at -O3 warns of "C" + std::to_string(i).
        std::string name = "C";
        name += std::to_string(i);
        nameBytes += name.size() + 1;
        names.push_back(std::move(name));
    }
    // With 2729 entries the header and table take 8 + 32748 = 32756 of the 32768 bytes, and the 12
    // left are just what six one-letter names with their end bytes need.
    const bool own = 8 + 12 * std::size_t{entries} + nameBytes <= 0x8000;
    if (!own) names = {"A", "B", "C", "D", "E", "F"};
    Bytes archive(8 + 12 * std::size_t{entries});
    std::vector<std::size_t> nameOffsets;
    for (const std::string& name : names) {
        nameOffsets.push_back(archive.size());
        archive.insert(archive.end(), name.begin(), name.end());
        archive.push_back(0);
    }
    if (archive.size() > 0x8000) throw std::invalid_argument("too many entries for a directory");
    grp::put24le(archive, 0, static_cast<std::uint32_t>(archive.size()));
    grp::put16le(archive, 4, entries);
    // Taken before the record is appended, when the archive's size is still where the record will
    // start.
    const auto offset = static_cast<std::uint32_t>(archive.size());
    for (std::uint32_t i = 0; i < entries; ++i) {
        const auto size = static_cast<std::uint32_t>(sizeOf(i));
        grp::put16le(archive, entryOffset(i),
                     static_cast<std::uint32_t>(nameOffsets[own ? i : i % names.size()]));
        grp::put24le(archive, entryOffset(i) + 4, size);
        grp::put32le(archive, entryOffset(i) + 8, offset);
    }
    append(archive, costlyRecord(*this, largest, smallest));
    return archive;
}

}  // namespace grptest
