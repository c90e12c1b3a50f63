/*
 * Picks one entry of an archive, decodes its tiles one by one and prints the findings as text or
 * JSON. runInfo matches the given name against the stored names, fetches the record of the first
 * match and has reportOf collect a Report, which jsonOf or printText then renders. reportTiles
 * sends each tile to the check for its compression, and the LZ and DCT checks measure their
 * streams with shortestPrefix. The record's bytes are owned by runInfo and merely viewed by the
 * functions below it. The exit code comes from Report::damaged, after the output is written.
 */
#include "grptool/commands/info.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/canvas_layout.h"
#include "common/limits.h"
#include "common/printable.h"
#include "dct/jpeg_load.h"
#include "extract/record_check.h"
#include "extract/record_decode.h"
#include "extract/tile_kind.h"
#include "grp2bmp/grp2bmp.h"
#include "grptool/archive/entry_details.h"
#include "grptool/archive/entry_match.h"
#include "grptool/archive/library_archive.h"
#include "grptool/archive/open_archive.h"
#include "grptool/text/json_text.h"
#include "grptool/text/utf8.h"
#include "lz/decode_lz.h"

namespace grptool {
namespace {

using grp::ByteView;
using grp::Compression;
using nlohmann::ordered_json;
using std::to_string;

// More row groups than this are summed up in the text form (JSON has all).
constexpr std::size_t kRowGroupsShown = 100;

// The shortest prefix of `data` on which `same` holds, given that it holds
// for the whole and, once it holds, for every longer prefix.
template <typename Same>
std::uint64_t shortestPrefix(ByteView data, Same same) {
    // Binary search on the length: the predicate holds at high and fails for lengths below low,
    // and the loop ends when they meet. With 10 bytes of which 4 are needed, 5 holds, 2 fails, 4
    // holds, 3 fails, and 4 is returned. The full length is assumed to hold and never tested, so
    // callers must have decoded the whole data first.
    std::uint64_t low = 0, high = data.size();
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (same(*data.subview(0, mid))) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    return high;
}

// Decodes the tile from all the bytes handed in, then again from shorter prefixes to find how many
// of them the stream uses. Leaves clean false and sets a problem on each early return.
void decodeLz(const grp::TileEntry& tile, ByteView data, TileReport& report) {
    if (data.size() < 4) {
        report.problem = "the LZ stream header reaches past the end of the record";
        return;
    }
    grp::DecodeLZ decoder(tile.width, tile.height);
    const grp::LzResult whole = decoder.decode(data);
    // Set before the outcome is looked at, so a stream that stops early still reports the size it
    // announced.
    report.outputBytes = whole.outputSize;
    const std::string stopped = "stopped after " + to_string(whole.written) + " of " +
                                to_string(whole.outputSize) +
                                " bytes: " + grp::describe(whole.stop);
    // A stream that wants more bytes than there are has no measurable length, so streamBytes stays
    // empty here.
    if (whole.stop == grp::LzStop::StreamPastEnd) {
        report.problem = stopped;
        return;
    }
    // A stream read only as far as it is needed decodes the same: the
    // shortest such prefix is what the stream takes of the record.
    report.streamBytes = shortestPrefix(data, [&](ByteView prefix) {
        // Both the stop reason and the byte count must match the full decode. Comparing against
        // whole.stop instead of None lets the search also measure a stream that breaks off for
        // some other reason.
        const grp::LzResult r = decoder.decode(prefix);
        return r.stop == whole.stop && r.written == whole.written;
    });
    // Checked after the measurement, so a stream that stopped early still shows how far it was
    // read.
    if (whole.stop != grp::LzStop::None) {
        report.problem = stopped;
        return;
    }
    report.clean = true;
}

// Tests whether the DCT stream fits in the data by decoding it, then repeats the decode on
// prefixes to measure it. The pixels are scratch space and are never looked at; streamRanOut is
// the one result used.
void decodeDct(const grp::ImageHeader& header, const grp::TileEntry& tile, ByteView data,
               TileReport& report) {
    // Only the part inside the image, as extraction decodes it.
    const std::int32_t visibleWidth = std::max(0, header.width - tile.x);
    // A tile that starts beyond the image edge gets 0, not a negative size: in an image 480 high,
    // a tile at y 400 has 80 visible rows and one at y 500 has none. The result is not capped at
    // the tile's own height here.
    const std::int32_t visibleHeight = std::max(0, header.height - tile.y);
    std::vector<std::uint8_t> pixels(grp::DecodeLZ::bufferBytes(tile.width, tile.height));
    const auto ranOut = [&](ByteView stream) {
        // A new decoder for each probe, so no decoder state carries over from one prefix length to
        // the next; the pixel buffer is shared to avoid allocating it again.
        grp::JpegLoad decoder(tile.width, tile.height, pixels);
        return decoder.decodeVisible(stream, visibleWidth, visibleHeight).streamRanOut;
    };
    if (ranOut(data)) {
        report.problem = "the DCT stream runs past the end of the record";
        return;
    }
    report.streamBytes = shortestPrefix(data, [&](ByteView prefix) { return !ranOut(prefix); });
    report.clean = true;
}

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return to_string(width) + " x " + to_string(height);
}

// Stored names as text when they are printable ASCII, else as hex bytes.
std::string storedNameText(const std::string& stored) {
    const bool printable = std::all_of(stored.begin(), stored.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    // all_of is true for an empty string, hence the second test: an empty name comes out as " (0
    // bytes)" instead of a blank field.
    if (printable && !stored.empty()) return stored;
    std::string hex;
    for (const char c : stored) {
        char byte[4];
        // The cast matters where char is signed: byte 0x83 would otherwise be widened to FFFFFF83
        // and cut to fit the buffer. The bytes 0x83 0x41 give "83 41 (2 bytes)".
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
        if (!hex.empty()) hex += ' ';
        hex += byte;
    }
    return hex + " (" + to_string(stored.size()) + " bytes)";
}

// The Color15 words of a palette's bytes.
std::vector<std::uint16_t> paletteWords(ByteView palette) {
    std::vector<std::uint16_t> words;
    // Low byte first: 0x1F 0x7C becomes 0x7C1F. The bound i + 1 leaves out an odd last byte, which
    // has no partner.
    for (std::size_t i = 0; i + 1 < palette.size(); i += 2) {
        words.push_back(static_cast<std::uint16_t>(palette.data()[i] | palette.data()[i + 1] << 8));
    }
    return words;
}

// The palette's bytes, when the record holds it whole: the checked
// record's, or for a damaged record, whatever of it lies inside.
std::optional<ByteView> paletteOf(const grp::ImageHeader& header, ByteView record) {
    // The record is checked anew here, so this works for sound and damaged records alike. An empty
    // result has two meanings, no palette or one not wholly inside the record; reportOf tells them
    // apart by the header's paletteBytes.
    const auto check = grp::checkRecord(record);
    if (const grp::CheckedRecord* checked = check.value()) {
        if (checked->palette().empty()) return std::nullopt;
        return checked->palette();
    }
    if (header.paletteBytes() == 0) return std::nullopt;
    return record.subview(header.paletteOffset, header.paletteBytes());
}

// Everything `info` says about one entry.
struct Report {
    EntryDetails details;
    std::vector<TileReport> tiles;
    std::optional<std::vector<std::uint16_t>> palette;
    // Set when the header calls for a palette but none could be read, so it is never true while
    // palette holds a value.
    bool paletteOutside = false;
    // For a record that extraction places: its pixels that no tile covers.
    std::optional<Uncovered> uncovered;

    // Skipping wins: a skipped entry is not damaged even if its tiles fail to decode. Otherwise
    // either a refused record or one unclean tile is enough, and this decides the exit code.
    [[nodiscard]] bool damaged() const {
        if (details.skipped) return false;
        return details.damage.has_value() ||
               std::any_of(tiles.begin(), tiles.end(),
                           [](const TileReport& t) { return !t.clean; });
    }
};

// Fills the report in stages, each needing the one before: details first, then tiles and palette,
// which need both record and header, then the uncovered pixels, which need a record that passes
// its check.
Report reportOf(const grp2bmp_entry_info& entry, std::optional<ByteView> record) {
    Report report{describeEntry(entry, record), {}, {}, false, {}};
    const EntryDetails& d = report.details;
    if (!record || !d.header) return report;
    report.tiles = reportTiles(*d.header, d.tiles, *record);
    if (const auto palette = paletteOf(*d.header, *record)) report.palette = paletteWords(*palette);
    report.paletteOutside = d.header->paletteBytes() != 0 && !report.palette;
    // The failure of a single tile's stream is not considered here: coverage follows from where
    // the tiles are placed, not from what they decode to.
    if (!d.skipped && !d.damage) {
        const auto check = grp::checkRecord(*record);
        const grp::CheckedRecord* checked = check.value();
        if (checked && checked->layout()) report.uncovered = uncoveredPixels(*checked);
    }
    return report;
}

// Keeps a measured 0 apart from a value that was never measured, which becomes null.
ordered_json orNull(const std::optional<std::uint64_t>& v) {
    return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Writes the same top-level keys for all entries, with null for what is unknown, so a reader need
// not test for missing keys. ordered_json keeps them in the order they are assigned here.
ordered_json jsonOf(const Report& r) {
    const EntryDetails& d = r.details;
    ordered_json j;
    j["index"] = d.index;
    // dump in runInfo throws on a string that is not valid UTF-8, so text taken from the archive
    // passes through validUtf8 first.
    j["name"] = validUtf8(d.name);
    j["storedName"] = d.storedName ? ordered_json(validUtf8(*d.storedName)) : nullptr;
    j["offset"] = d.offset;
    j["size"] = d.size;
    if (d.header) {
        const grp::ImageHeader& h = *d.header;
        j["header"] = {{"width", h.width},
                       {"height", h.height},
                       {"tileCount", h.tileCount},
                       {"skipFlag", h.skipFlag},
                       {"pixelFormat", h.pixelFormat},
                       {"paletteOffset", h.paletteOffset},
                       {"compression", h.compressionByte}};
        j["format"] = shownFormat(h);
        j["codec"] = codecName(h.compression());
    } else {
        j["header"] = nullptr;
        j["format"] = nullptr;
        j["codec"] = nullptr;
    }
    j["skipped"] = d.skipped;
    j["damage"] = d.damage ? ordered_json(validUtf8(*d.damage)) : nullptr;
    ordered_json tiles = ordered_json::array();
    // Reading d.header without a test is sound in this loop because reportOf fills tiles only when
    // there is a header.
    for (const TileReport& t : r.tiles) {
        tiles.push_back({{"index", t.index},
                         {"x", t.tile.x},
                         {"y", t.tile.y},
                         {"width", t.tile.width},
                         {"height", t.tile.height},
                         {"kind", codecName(d.header->compression())},
                         {"offset", t.tile.dataOffset},
                         {"recordBytes", t.recordBytes},
                         {"tileBytes", t.tileBytes},
                         {"streamBytes", orNull(t.streamBytes)},
                         {"outputBytes", orNull(t.outputBytes)},
                         {"clean", t.clean},
                         {"problem", t.problem ? ordered_json(*t.problem) : nullptr}});
    }
    j["tiles"] = tiles;
    j["palette"] = r.palette ? ordered_json(*r.palette) : nullptr;
    if (r.uncovered) {
        ordered_json rects = ordered_json::array();
        for (const UncoveredRows& g : r.uncovered->rowGroups) {
            // One rectangle per span, as high as its run of rows: a run at y 10 of 5 rows with
            // spans (0, 8) and (90, 10) gives two rectangles, both with y 10 and height 5.
            for (const auto& [x, width] : g.spans) {
                rects.push_back({{"x", x}, {"y", g.y}, {"width", width}, {"height", g.rows}});
            }
        }
        j["uncovered"] = {{"pixels", r.uncovered->pixels},
                          {"of", std::uint64_t{d.header->width} * d.header->height},
                          {"rects", rects}};
    } else {
        j["uncovered"] = nullptr;
    }
    return j;
}

// Prints the fields first, then the tile table, palette and uncovered rows, leaving out a section
// that has nothing to tell. Names pass through escapeControlBytes or storedNameText so that
// control bytes do not reach the terminal raw.
void printText(const Report& r, std::ostream& out) {
    const EntryDetails& d = r.details;
    const auto field = [&](const char* label, const std::string& value) {
        char line[32];
        std::snprintf(line, sizeof line, "%-16s", label);
        out << line << value << '\n';
    };
    out << '#' << d.index << ' ' << grp::escapeControlBytes(d.name) << '\n';
    if (d.storedName) field("stored name", storedNameText(*d.storedName));
    field("record", "offset " + to_string(d.offset) + ", " + to_string(d.size) + " bytes");
    if (d.header) {
        const grp::ImageHeader& h = *d.header;
        field("pixels", sizeText(h.width, h.height));
        field("tiles", to_string(h.tileCount));
        field("skip flag", to_string(h.skipFlag));
        field("pixel format", pixelFormatText(h));
        field("palette offset", to_string(h.paletteOffset));
        field("compression",
              to_string(h.compressionByte) + " (" + codecName(h.compression()) + ")");
    }
    // Same precedence as Report::damaged: skipped first, then the record's own damage, then a
    // failed tile. Changing one without the other would make the state line disagree with the exit
    // code.
    field("state", d.skipped     ? "skipped"
                   : d.damage    ? "damaged: " + *d.damage
                   : r.damaged() ? "damaged: a tile's stream does not decode cleanly"
                                 : "sound");

    if (!r.tiles.empty()) {
        out << "\ntiles\n";
        char line[256];
        std::snprintf(line, sizeof line, "%5s  %11s  %13s  %-6s  %8s  %8s  %8s  %8s  %s\n", "#",
                      "x, y", "w x h", "kind", "offset", "bytes", "stream", "output", "decoded");
        out << line;
        for (const TileReport& t : r.tiles) {
            const std::string at = to_string(t.tile.x) + ", " + to_string(t.tile.y);
            const std::string stream = t.streamBytes ? to_string(*t.streamBytes) : "-";
            const std::string output = t.outputBytes ? to_string(*t.outputBytes) : "-";
            // The row stops before the last column: the problem text has no fixed length, so it
            // goes to the stream directly and the buffer cannot cut it.
            std::snprintf(line, sizeof line, "%5u  %11s  %13s  %-6s  %8u  %8llu  %8s  %8s  ",
                          t.index, at.c_str(), sizeText(t.tile.width, t.tile.height).c_str(),
                          codecName(d.header->compression()).c_str(), t.tile.dataOffset,
                          static_cast<unsigned long long>(t.recordBytes), stream.c_str(),
                          output.c_str());
            out << line << (t.clean ? "clean" : t.problem.value_or("not clean")) << '\n';
        }
        out << "  (offset, bytes: where the tile's data lies in the record and how far it "
               "reaches;\n"
               "  stream: the bytes its decoder reads; output: the bytes an LZ stream decodes "
               "to)\n";
    }

    if (r.palette) {
        out << "\npalette, " << r.palette->size() << " colours at offset "
            << d.header->paletteOffset << '\n';
        for (std::size_t i = 0; i < r.palette->size(); ++i) {
            char word[8];
            std::snprintf(word, sizeof word, "%04x", (*r.palette)[i]);
            // Sixteen words a row, with the line break after the sixteenth. For 20 colours the
            // second row holds 4 and gets its break from the test after the loop; for 256 the last
            // row is full and needs none.
            out << (i % 16 == 0 ? "  " : " ") << word << (i % 16 == 15 ? "\n" : "");
        }
        if (r.palette->size() % 16 != 0) out << '\n';
    } else if (r.paletteOutside) {
        out << "\npalette at offset " << d.header->paletteOffset
            << " reaches past the end of the record\n";
    }

    if (r.uncovered) {
        // Widened before multiplying: 65535 x 65535 is 4294836225, too large for the int that two
        // 16-bit sides would be multiplied as.
        const std::uint64_t all = std::uint64_t{d.header->width} * d.header->height;
        out << "\nuncovered: " << r.uncovered->pixels << " of " << all << " pixels";
        out << (r.uncovered->pixels == 0 ? "\n" : ", showing what the previous picture left\n");
        const auto& groups = r.uncovered->rowGroups;
        for (std::size_t i = 0; i < groups.size() && i < kRowGroupsShown; ++i) {
            const UncoveredRows& g = groups[i];
            // Shown as inclusive ranges: y 10 with 5 rows prints "10-14", and x 0 with width 8
            // prints "0-7". uncoveredPixels makes no run of zero rows and no span of zero width,
            // so the subtraction cannot wrap.
            out << "  rows " << g.y << '-' << g.y + g.rows - 1 << ':';
            for (std::size_t s = 0; s < g.spans.size(); ++s) {
                const auto& [x, width] = g.spans[s];
                out << (s == 0 ? " x " : ", x ") << x << '-' << x + width - 1;
            }
            out << '\n';
        }
        if (groups.size() > kRowGroupsShown) {
            out << "  ... " << groups.size() - kRowGroupsShown
                << " more runs of rows (--json lists every one)\n";
        }
    }
}

}  // namespace

// Reports tiles in table order, whatever order their data lies in. Tiles do not affect one
// another's result except through recordBytes, which depends on where the other data starts.
std::vector<TileReport> reportTiles(const grp::ImageHeader& header,
                                    const std::vector<grp::TileEntry>& tiles, ByteView record) {
    // Where each tile's data can end: another tile's data, or the palette.
    std::vector<std::uint64_t> starts;
    for (const grp::TileEntry& t : tiles) starts.push_back(t.dataOffset);
    if (header.paletteBytes() != 0) starts.push_back(header.paletteOffset);
    std::sort(starts.begin(), starts.end());

    const Compression compression = header.compression();
    std::vector<TileReport> reports;
    for (std::uint32_t i = 0; i < tiles.size(); ++i) {
        const grp::TileEntry& tile = tiles[i];
        TileReport report;
        report.index = i;
        report.tile = tile;
        // The first start strictly beyond this tile's, so tiles sharing an offset do not end each
        // other at 0 bytes. With starts 100, 100, 400 and a palette at 900, both tiles at 100 get
        // 300 bytes and the one at 400 gets 500.
        const auto next = std::upper_bound(starts.begin(), starts.end(), tile.dataOffset);
        const std::uint64_t end =
            std::min<std::uint64_t>(next == starts.end() ? record.size() : *next, record.size());
        // An offset at or past the end of the record gives 0 instead of wrapping around.
        report.recordBytes = end > tile.dataOffset ? end - tile.dataOffset : 0;
        report.tileBytes = grp::tileKindOf(compression).tileBytes(header, tile);
        // The data runs on to the end of the record, not to the end worked out above, so a stream
        // that reads into the next tile's bytes can still be clean, with streamBytes larger than
        // recordBytes.
        const auto data = record.from(tile.dataOffset);
        // Comes before the decoders, which get buffers sized by the tile: an oversized tile is
        // turned away before memory is taken for it. The product is formed in 64 bits so that it
        // cannot overflow.
        if (std::uint64_t{tile.width} * tile.height > grp::kMaxTilePixels) {
            report.problem =
                "not decoded: " + sizeText(tile.width, tile.height) + " is larger than any image";
        } else if (!data) {
            report.problem = "not decoded: its data offset lies past the end of the record";
        } else if (compression == Compression::Stored) {
            if (data->size() >= report.tileBytes) {
                report.streamBytes = report.tileBytes;
                report.clean = true;
            } else {
                report.problem = "its pixels reach past the end of the record";
            }
        } else if (compression == Compression::Lz) {
            decodeLz(tile, *data, report);
        } else if (data->size() < 8) {
            report.problem = "the DCT tile header reaches past the end of the record";
        } else {
            decodeDct(header, tile, *data, report);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

// Works in two steps: the placed byte areas become column ranges in pixels, then each image row is
// swept from left to right for gaps between them. The time grows with the image height times the
// number of tiles.
Uncovered uncoveredPixels(const grp::CheckedRecord& record) {
    const std::uint32_t width = record.header().width, height = record.header().height;
    // The columns each tile writes, [first, last), and its rows: the canvas
    // bytes of its placed area, as pixels.
    struct Placed {
        std::uint32_t top, bottom, left, right;
    };
    std::vector<Placed> placed;
    const auto layout = record.layout();
    for (const grp::CanvasArea& area : grp::placedAreas(record, grp::kCanvasSize)) {
        if (!layout || area.empty()) continue;
        // Byte positions within a canvas row. A layout that neither branch below names keeps them
        // unchanged, as one byte a pixel.
        std::uint64_t left = area.left, right = area.left + area.bytes;
        if (*layout == grp::CanvasLayout::Rgb24) {
            // Three bytes a pixel: left 30 with 96 bytes becomes columns 10 up to, not including,
            // 42.
            left /= 3;
            right /= 3;
        } else if (*layout == grp::CanvasLayout::Nibbles4) {
            // Two pixels a byte; the last byte of an odd width holds one.
            left *= 2;
            // In an image 7 wide, an area of 4 bytes from the left edge would reach column 8; the
            // cap brings it back to 7.
            right = std::min<std::uint64_t>(width, 2 * right);
        }
        // Within the image, whose sides are 16-bit numbers.
        placed.push_back({static_cast<std::uint32_t>(area.top),
                          static_cast<std::uint32_t>(area.top + area.rows),
                          static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(right)});
    }

    Uncovered uncovered;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> covered, spans;
    for (std::uint32_t y = 0; y < height; ++y) {
        covered.clear();
        for (const Placed& p : placed) {
            if (y >= p.top && y < p.bottom) covered.emplace_back(p.left, p.right);
        }
        // The sweep needs the ranges ordered by left edge; x is then the first column not yet
        // known to be covered. At width 100, ranges 10-40 and 30-60 leave the spans (0, 10) and
        // (60, 40), 50 pixels.
        std::sort(covered.begin(), covered.end());
        spans.clear();
        std::uint32_t x = 0;
        for (const auto& [left, right] : covered) {
            if (left > x) spans.emplace_back(x, left - x);
            // The maximum matters when a range lies inside an earlier one: taking right alone
            // would move x back and count covered columns as gaps.
            x = std::max(x, right);
        }
        if (x < width) spans.emplace_back(x, width - x);
        for (const auto& span : spans) uncovered.pixels += span.second;
        if (spans.empty()) continue;
        auto& groups = uncovered.rowGroups;
        // A row joins the last run if it follows directly and has identical spans. Fully covered
        // rows add nothing to the list, so the adjacency test keeps runs on either side of them
        // apart.
        if (!groups.empty() && groups.back().y + groups.back().rows == y &&
            groups.back().spans == spans) {
            ++groups.back().rows;
        } else {
            groups.push_back({y, 1, spans});
        }
    }
    return uncovered;
}

// Errors and notes go to err and the report to out. Failures up to the fetch of the record return
// before anything is written to out.
ExitCode runInfo(const InfoCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    const LibraryArchive archive = openLibraryArchive(input, command.archive, err);
    if (!archive) return ExitCode::Failed;
    // The names from the directory alone: no record is read but the one
    // shown.
    std::vector<std::vector<std::string>> entryNames(grp2bmp_entry_count(archive.get()));
    for (std::uint32_t i = 0; i < entryNames.size(); ++i) {
        const char* stored = nullptr;
        std::size_t size = 0;
        if (!libraryCallDone(grp2bmp_entry_stored_name(archive.get(), i, &stored, &size),
                             command.archive, err)) {
            return ExitCode::Failed;
        }
        // An entry without a stored name keeps an empty list instead of being left out, so
        // positions in entryNames stay equal to entry indexes, which found and the library calls
        // rely on.
        if (stored != nullptr) entryNames[i] = namesOfEntry(std::string(stored, size), false);
    }
    const std::vector<std::uint32_t> found = entriesNamed(entryNames, command.name);
    if (found.empty()) {
        err << "error: " << grp::escapeControlBytes(command.name) << ": no such entry in "
            << grp::escapeControlBytes(command.archive) << '\n';
        return ExitCode::Failed;
    }
    // Several matches are not an error: the first is shown and the exit code is unaffected.
    if (found.size() > 1) {
        err << "note: " << grp::escapeControlBytes(command.name) << " names " << found.size()
            << " entries; this is #" << found[0] << ", \"#N\" chooses another\n";
    }
    // The record as the walk reads it; the library tells why one cannot be.
    grp2bmp_entry_info entry{};
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    if (!libraryCallDone(grp2bmp_entry(archive.get(), found[0], &entry), command.archive, err) ||
        !libraryCallDone(grp2bmp_entry_record(archive.get(), found[0], &bytes, &size),
                         command.archive, err)) {
        return ExitCode::Failed;
    }
    // Frees the bytes through the library when the function ends. record is a view into them, so
    // held must outlive its use in reportOf. bytes may be null even after a successful call;
    // record then stays empty and the report holds the details alone.
    const std::unique_ptr<std::uint8_t, void (*)(std::uint8_t*)> held(bytes, grp2bmp_bytes_free);
    std::optional<ByteView> record;
    if (bytes != nullptr) record = ByteView(std::span<const std::uint8_t>(bytes, size));
    const Report report = reportOf(entry, record);
    if (command.json) {
        out << jsonForTerminal(jsonOf(report).dump(2)) << '\n';
    } else {
        printText(report, out);
    }
    // Told once, by the program (text/checked_stdout.h).
    if (!out.flush()) return ExitCode::Failed;
    return report.damaged() ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
