#include "extract/graph_extractor.h"

#include <algorithm>
#include <vector>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "dct/jpeg_load.h"
#include "extract/archive_path.h"
#include "extract/grp_directory.h"
#include "extract/record_check.h"
#include "lz/decode_lz.h"
#include "platform/platform.h"

namespace grp {
namespace {

using std::to_string;

// An entry name as a warning shows it: control bytes (a name may hold any
// byte but NUL) become \xNN, so that every warning stays one line.
std::string printableName(const std::string& name) {
    if (name.empty()) return "(empty name)";
    std::string shown;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        constexpr char kHex[] = "0123456789ABCDEF";
        shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
    }
    return shown;
}

RecordOutcome afterWrite(WriteStatus status, bool damaged) {
    // The writer warned: no file for this entry, and the run goes on.
    if (status == WriteStatus::Refused) return RecordOutcome::Refused;
    if (status != WriteStatus::Written) return RecordOutcome::Fatal;
    return damaged ? RecordOutcome::WrittenDamaged : RecordOutcome::Written;
}

}  // namespace

WriteStatus writeBmp(const FinishedImage& image, Console& console) {
    BmpSave bmp;
    if (image.colours == 0) return bmp.writeRgb(image.entryName, image.canvas, console);
    bmp.setPalette(image.palette);
    return bmp.writeIndexed(image.entryName, image.colours, image.canvas, console);
}

void GraphExtractor::warn(const std::string& entryName, const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "warning: " << printableName(entryName) << ": " << what << '\n';
}

void GraphExtractor::error(const std::string& what) {
    if (console.clearLineBeforeWarning) console.err << '\r';
    console.err << "error: " << what << '\n';
}

std::span<std::uint8_t> GraphExtractor::tileBuffer(std::int32_t width, std::int32_t height) {
    const std::size_t bytes = DecodeLZ::bufferBytes(width, height);
    if (tilePixels.size() < bytes) tilePixels.resize(bytes);
    return std::span(tilePixels).first(bytes);
}

RunStatus GraphExtractor::extractArchive(std::FILE* archive) {
    // Value-initialised: the first image's uncovered pixels start black.
    std::vector<std::uint8_t> canvas(kCanvasSize);
    std::vector<std::uint8_t> recordBuffer(kRecordBufferSize);
    std::vector<std::uint8_t> directoryBuffer(kDirectoryBufferSize);

    std::string problem;
    const auto directory = loadDirectory(archive, directoryBuffer, problem);
    if (!directory) {
        error(problem);
        return RunStatus::Failed;
    }
    const GrpHeader& header = directory->header;

    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        char countdown[16];
        std::snprintf(countdown, sizeof countdown, "%4d\r",
                      static_cast<int>(header.entryCount - i - 1));
        console.out << countdown << std::flush;

        auto finished = [&](RecordOutcome outcome) {
            if (observer) observer(i, header.entryCount, outcome);
            return outcome;
        };
        const EntryRecord read = readEntryRecord(archive, *directory, i, recordBuffer);
        const std::string name = read.storedName ? makeEntryName(*read.storedName) : std::string();
        if (!read.record) {
            warn(read.storedName ? name : "entry " + to_string(i), read.problem);
            finished(RecordOutcome::Refused);
            continue;
        }
        const ByteView record = *read.record;
        if (finished(extractImage(name, record, canvas)) == RecordOutcome::Fatal) {
            return RunStatus::Failed;
        }
    }

    console.out << "completed!\n" << std::flush;
    return RunStatus::Completed;
}

RecordOutcome GraphExtractor::extractImage(const std::string& entryName, ByteView record,
                                           std::span<std::uint8_t> canvas) {
    if (isSkippedRecord(record)) return RecordOutcome::Skipped;
    if (const auto problem = recordDamage(record)) {
        warn(entryName, *problem);
        return RecordOutcome::Refused;
    }
    const auto header = readImageHeader(record);
    g_imageWidth = header->width;
    g_imageHeight = header->height;
    if (header->compression() == Compression::Dct) {
        return extractDct(entryName, *header, record, canvas);
    }
    return extractPixels(entryName, *header, record, canvas);
}

RecordOutcome GraphExtractor::extractDct(const std::string& entryName, const ImageHeader& header,
                                         ByteView record, std::span<std::uint8_t> canvas) {
    bool damaged = false;
    for (std::uint32_t i = 0; i < header.tileCount; ++i) {
        const TileEntry entry = *readTileEntry(record, i);
        JpegLoad tile(entry.width, entry.height, tileBuffer(entry.width, entry.height));
        // Only the part inside the image is decoded: a tile may be far larger
        // than its image, and 255 of them may share one record.
        const std::int32_t visibleWidth = std::max(0, header.width - entry.x);
        const std::int32_t visibleHeight = std::max(0, header.height - entry.y);
        const DctResult result =
            tile.decodeVisible(*record.from(entry.dataOffset), visibleWidth, visibleHeight);
        // One warning an entry, for the first damaged tile: a record can
        // hold 255 tiles that share one cut stream.
        if (result.streamRanOut && !damaged) {
            warn(entryName,
                 "tile " + to_string(i) + ": the DCT stream runs past the end of the record");
            damaged = true;
        }
        tile.putTile(tile.tilePixels(), canvas, entry.x, entry.y);
    }
    const FinishedImage image{entryName, CanvasLayout::Rgb24, 0, canvas, {}};
    return afterWrite(writer(image, console), damaged);
}

RecordOutcome GraphExtractor::extractPixels(const std::string& entryName, const ImageHeader& header,
                                            ByteView record, std::span<std::uint8_t> canvas) {
    const std::uint32_t paletteBytes = header.paletteBytes();
    const ByteView palette =
        paletteBytes == 0 ? ByteView{} : *record.subview(header.paletteOffset, paletteBytes);
    bool damaged = false;
    for (std::uint32_t i = 0; i < header.tileCount; ++i) {
        const TileEntry entry = *readTileEntry(record, i);
        const ByteView data = *record.from(entry.dataOffset);
        if (header.compression() == Compression::Stored) {
            const DecodeLZ tile(entry.width, entry.height, {});
            tile.putTile(data.bytes(), canvas, entry.x, entry.y, header.pixelFormat);
            continue;
        }
        const std::span<std::uint8_t> pixels = tileBuffer(entry.width, entry.height);
        DecodeLZ tile(entry.width, entry.height, pixels);
        const LzResult result = tile.decode(data);
        if (result.stop != LzStop::None && !damaged) {
            warn(entryName, "tile " + to_string(i) + ": LZ decoding stopped after " +
                                to_string(result.written) + " of " + to_string(result.outputSize) +
                                " bytes: " + describe(result.stop));
            damaged = true;
        }
        // What the stream did not write is 0, as in a fresh buffer: only the
        // bytes that the placement reads are cleared.
        const std::size_t placed = static_cast<std::size_t>(std::min<std::uint64_t>(
            pixels.size(),
            DecodeLZ::sourceBytes(header.pixelFormat, static_cast<std::uint32_t>(entry.width),
                                  static_cast<std::uint32_t>(entry.height))));
        if (result.written < placed) {
            std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(result.written),
                      pixels.begin() + static_cast<std::ptrdiff_t>(placed), std::uint8_t{0});
        }
        tile.putTile(tile.tilePixels(), canvas, entry.x, entry.y, header.pixelFormat);
    }
    const auto layout = layoutOfPixelFormat(header.pixelFormat);
    if (!layout) return RecordOutcome::NoFile;
    const int colours = *layout == CanvasLayout::Nibbles4 ? 16
                        : *layout == CanvasLayout::Bytes8 ? 256
                                                          : 0;
    const FinishedImage image{entryName, *layout, colours, canvas, palette};
    return afterWrite(writer(image, console), damaged);
}

}  // namespace grp
