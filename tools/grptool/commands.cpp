#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <streambuf>

#include "bmp/bmp_save.h"
#include "common/canvas_layout.h"
#include "common/globals.h"
#include "common/limits.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "names.h"
#include "picture.h"
#include "platform/platform.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using std::to_string;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Swallows what is written to it: the countdown and completion line of the
// extractor's walk, which grptool replaces by its own progress and summary.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// The directory of an archive, read as the extractor reads it.
struct DirectoryEntry {
    grp::GrpEntry entry;
    std::optional<std::string> storedName;  // nothing when it does not end inside the directory
};

std::optional<std::vector<DirectoryEntry>> readDirectory(std::FILE* file, std::string& error) {
    std::vector<std::uint8_t> directory(grp::kGrpHeaderSize);
    if (std::fread(directory.data(), 1, directory.size(), file) != directory.size()) {
        error =
            "the archive is shorter than its " + to_string(grp::kGrpHeaderSize) + "-byte header";
        return std::nullopt;
    }
    const grp::GrpHeader header = *grp::readGrpHeader(grp::ByteView{directory});
    if (header.directorySize < grp::kGrpHeaderSize ||
        header.directorySize > grp::kDirectoryBufferSize) {
        error = "the directory size " + to_string(header.directorySize) + " is not within " +
                to_string(grp::kGrpHeaderSize) + " to " + to_string(grp::kDirectoryBufferSize) +
                " bytes";
        return std::nullopt;
    }
    directory.resize(header.directorySize);
    const std::size_t rest = header.directorySize - grp::kGrpHeaderSize;
    if (std::fread(directory.data() + grp::kGrpHeaderSize, 1, rest, file) != rest) {
        error = "the directory of " + to_string(header.directorySize) +
                " bytes reaches past the end of the archive";
        return std::nullopt;
    }
    const grp::ByteView view{directory};
    if (!view.contains(grp::kGrpHeaderSize,
                       std::uint64_t{grp::kGrpEntrySize} * header.entryCount)) {
        error = "the table of " + to_string(header.entryCount) + " entries does not fit into the " +
                to_string(header.directorySize) + "-byte directory";
        return std::nullopt;
    }
    std::vector<DirectoryEntry> entries;
    for (std::uint32_t i = 0; i < header.entryCount; ++i) {
        const grp::GrpEntry entry = *grp::readGrpEntry(view, i);
        entries.push_back({entry, grp::readStoredName(view, entry.nameOffset)});
    }
    return entries;
}

FilePtr openArchive(const std::string& path, std::ostream& err) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) err << "error: " << path << ": " << std::strerror(errno) << '\n';
    return file;
}

std::string formatName(std::uint8_t format) {
    switch (format) {
        case 0: return "4-bit";
        case 1: return "8-bit";
        case 2: return "15-bit";
        default: return to_string(format);
    }
}

std::string compressionName(grp::Compression c) {
    switch (c) {
        case grp::Compression::Stored: return "stored";
        case grp::Compression::Dct: return "DCT";
        case grp::Compression::Lz: return "LZ";
    }
    return "?";
}

// One row of `list`.
struct EntryInfo {
    std::uint32_t index = 0;
    std::string name;  // for display
    std::uint32_t offset = 0, size = 0;
    std::optional<grp::ImageHeader> header;
    bool skipped = false;
    std::optional<std::string> damage;
};

EntryInfo describeEntry(std::FILE* file, std::uint32_t index, const DirectoryEntry& d,
                        bool rawNames) {
    EntryInfo info;
    info.index = index;
    info.offset = d.entry.recordOffset;
    info.size = d.entry.recordSize;
    if (!d.storedName) {
        info.damage = "the name at offset " + to_string(d.entry.nameOffset) +
                      " does not end inside the directory";
        return info;
    }
    info.name = fileNameOf(*d.storedName, rawNames);
    if (d.entry.recordSize > grp::kRecordBufferSize) {
        info.damage = "the record of " + to_string(d.entry.recordSize) +
                      " bytes is larger than the " + to_string(grp::kRecordBufferSize) +
                      "-byte record buffer";
        return info;
    }
    std::vector<std::uint8_t> record(d.entry.recordSize);
    if (!grp::platform::seekTo(file, d.entry.recordOffset) ||
        std::fread(record.data(), 1, record.size(), file) != record.size()) {
        info.damage = "the record reaches past the end of the archive";
        return info;
    }
    const grp::ByteView view{record};
    info.skipped = grp::isSkippedRecord(view);
    info.header = grp::readImageHeader(view);
    if (info.skipped) return info;
    if (!info.header) {
        info.damage = "the record of " + to_string(record.size()) + " bytes is shorter than its " +
                      to_string(grp::kImageHeaderSize) + "-byte header";
        return info;
    }
    info.damage = grp::recordDamage(*info.header, view);
    return info;
}

// What an extraction gives for a record: DCT records are 24-bit whatever
// their pixelFormat byte holds.
std::string shownFormat(const grp::ImageHeader& h) {
    return h.compression() == grp::Compression::Dct ? "24-bit" : formatName(h.pixelFormat);
}

void printJson(const std::vector<EntryInfo>& rows, bool rawNames, std::ostream& out) {
    out << "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryInfo& r = rows[i];
        out << (i == 0 ? "\n" : ",\n") << "  {\"index\": " << r.index
            << ", \"name\": " << jsonString(r.name, rawNames) << ", \"offset\": " << r.offset
            << ", \"size\": " << r.size;
        if (r.header) {
            out << ", \"width\": " << r.header->width << ", \"height\": " << r.header->height
                << ", \"format\": " << jsonString(shownFormat(*r.header), false)
                << ", \"compression\": "
                << jsonString(compressionName(r.header->compression()), false)
                << ", \"tiles\": " << unsigned{r.header->tileCount};
        } else {
            out << ", \"width\": null, \"height\": null, \"format\": null, \"compression\": null, "
                   "\"tiles\": null";
        }
        out << ", \"skipped\": " << (r.skipped ? "true" : "false")
            << ", \"damage\": " << (r.damage ? jsonString(*r.damage, false) : "null") << "}";
    }
    out << (rows.empty() ? "]\n" : "\n]\n");
}

void printTable(const std::vector<EntryInfo>& rows, std::ostream& out) {
    char line[256];
    std::snprintf(line, sizeof line, "%5s  %-15s  %10s  %8s  %11s  %-6s  %-6s  %5s  %s\n", "#",
                  "name", "offset", "size", "pixels", "format", "codec", "tiles", "skipped");
    out << line;
    for (const EntryInfo& r : rows) {
        const std::string pixels =
            r.header ? to_string(r.header->width) + "x" + to_string(r.header->height) : "-";
        std::snprintf(line, sizeof line, "%5u  %-15s  %10u  %8u  %11s  %-6s  %-6s  %5s  %s",
                      r.index, r.name.c_str(), r.offset, r.size, pixels.c_str(),
                      r.header ? shownFormat(*r.header).c_str() : "-",
                      r.header ? compressionName(r.header->compression()).c_str() : "-",
                      r.header ? to_string(r.header->tileCount).c_str() : "-",
                      r.skipped ? "yes" : "no");
        out << line;
        if (r.damage) out << "  damaged: " << *r.damage;
        out << '\n';
    }
}

}  // namespace

std::string fileNameOf(const std::string& entryName, bool rawNames) {
    if (rawNames) return entryName;
    return shiftJisToUtf8(entryName).value_or(entryName);
}

std::string jsonString(const std::string& text, bool rawBytes) {
    std::string s = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        char escape[8];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += ch;
        } else if (c < 0x20 || (rawBytes && c >= 0x80)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            s += escape;
        } else {
            s += ch;
        }
    }
    return s + "\"";
}

int runList(const ListCommand& command, std::ostream& out, std::ostream& err) {
    const FilePtr file = openArchive(command.archive, err);
    if (!file) return kFailed;
    std::string error;
    const auto directory = readDirectory(file.get(), error);
    if (!directory) {
        err << "error: " << command.archive << ": " << error << '\n';
        return kFailed;
    }
    std::vector<EntryInfo> rows;
    for (std::uint32_t i = 0; i < directory->size(); ++i) {
        rows.push_back(describeEntry(file.get(), i, (*directory)[i], command.rawNames));
    }
    if (command.json) {
        // Names that are not Shift-JIS keep their bytes: escape them too.
        printJson(rows, command.rawNames, out);
    } else {
        printTable(rows, out);
    }
    return kDone;
}

int runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err) {
    const FilePtr file = openArchive(command.archive, err);
    if (!file) return kFailed;
    std::string error;
    const auto directory = readDirectory(file.get(), error);
    if (!directory) {
        err << "error: " << command.archive << ": " << error << '\n';
        return kFailed;
    }
    std::rewind(file.get());

    // Which entries are wanted: a name given matches the file name an entry
    // gets, or its stored name.
    std::vector<bool> wanted(directory->size(), command.names.empty());
    std::set<std::string> unmatched(command.names.begin(), command.names.end());
    for (std::size_t i = 0; i < directory->size(); ++i) {
        const auto& stored = (*directory)[i].storedName;
        if (!stored) continue;
        const std::string file = fileNameOf(grp::makeEntryName(*stored), command.rawNames);
        for (const std::string& candidate :
             {file, fileNameOf(*stored, command.rawNames), *stored}) {
            if (command.names.empty()) break;
            if (std::find(command.names.begin(), command.names.end(), candidate) !=
                command.names.end()) {
                wanted[i] = true;
                unmatched.erase(candidate);
            }
        }
    }

    std::error_code ec;
    fs::create_directories(command.outputDir, ec);
    if (ec) {
        err << "error: " << command.outputDir << ": " << ec.message() << '\n';
        return kFailed;
    }
    grp::g_outputDir = command.outputDir;
    if (!grp::g_outputDir.empty() && grp::g_outputDir.back() != '/') grp::g_outputDir += '/';

    NullBuffer nothing;
    std::ostream walkOut(&nothing);
    grp::Console walkConsole{walkOut, err, command.progress};
    grp::Console fileConsole{out, err, command.progress};
    std::uint32_t currentIndex = 0;

    auto writer = [&](const grp::FinishedImage& image, grp::Console&) -> grp::WriteStatus {
        const auto width = static_cast<std::uint32_t>(std::max(grp::g_imageWidth, 0));
        const auto height = static_cast<std::uint32_t>(std::max(grp::g_imageHeight, 0));
        const bool exchange =
            image.layout == grp::CanvasLayout::Nibbles4 &&
            grp::canvasImageBytes(image.layout, width, height) <= image.canvas.size();
        const bool keep = currentIndex < wanted.size() && wanted[currentIndex];
        if (!keep || command.png) {
            // The BMP writer leaves a 16-colour canvas nibble-exchanged; so must
            // every other way through, or later images would show other leftovers.
            if (exchange) {
                grp::BmpSave::exchangeNibbles(image.canvas.first(
                    static_cast<std::size_t>(grp::canvasImageBytes(image.layout, width, height))));
            }
            if (!keep) return grp::WriteStatus::Written;
        }
        const std::string name = fileNameOf(image.entryName, command.rawNames);
        if (!command.png) {
            const grp::FinishedImage renamed{name, image.layout, image.colours, image.canvas,
                                             image.palette};
            return grp::writeBmp(renamed, fileConsole);
        }
        const fs::path path = fs::path(grp::g_outputDir) / (name + ".PNG");
        std::string why;
        const auto png = encodePng(pictureOfImage(image, width, height), why);
        if (!png || !writeWholeFile(path, *png, why)) {
            if (command.progress) err << '\r';
            err << "error: " << path.string() << ": " << why << '\n';
            return grp::WriteStatus::Failed;
        }
        return grp::WriteStatus::Written;
    };

    std::uint32_t written = 0, skipped = 0, damaged = 0;
    grp::GraphExtractor extractor(walkConsole, writer);
    // Told after each entry: the writer of the next one learns its index here.
    extractor.observeEntries(
        [&](std::uint32_t index, std::uint32_t count, grp::RecordOutcome outcome) {
            currentIndex = index + 1;
            if (command.progress) err << "\r[" << index + 1 << '/' << count << "] " << std::flush;
            if (!wanted[index]) return;
            switch (outcome) {
                case grp::RecordOutcome::Written: ++written; break;
                case grp::RecordOutcome::WrittenDamaged:
                    ++written;
                    ++damaged;
                    break;
                case grp::RecordOutcome::NoFile:
                case grp::RecordOutcome::Skipped: ++skipped; break;
                case grp::RecordOutcome::Refused: ++damaged; break;
                case grp::RecordOutcome::Fatal: break;
            }
        });
    const grp::RunStatus status = extractor.extractArchive(file.get());
    if (command.progress) err << "\r\x1b[K" << std::flush;
    for (const std::string& name : unmatched) {
        err << "error: " << name << ": no such entry in " << command.archive << '\n';
    }
    out << written << " written, " << skipped << " skipped, " << damaged << " damaged, into "
        << command.outputDir << '\n';
    return status == grp::RunStatus::Completed && unmatched.empty() ? kDone : kFailed;
}

int runPack(const PackCommand& command, std::ostream& out, std::ostream& err) {
    std::vector<ArchiveEntry> entries;
    std::string error;
    if (command.append && fs::exists(command.archive)) {
        const auto bytes = readWholeFile(command.archive, std::uintmax_t{1} << 32, error);
        const auto existing = bytes ? readArchiveEntries(*bytes, error) : std::nullopt;
        if (!existing) {
            err << "error: " << command.archive << ": " << error << '\n';
            return kFailed;
        }
        entries = *existing;
    }
    std::map<std::string, std::size_t> byName;
    for (std::size_t i = 0; i < entries.size(); ++i) byName[entries[i].storedName] = i;
    std::set<std::string> packedNow;

    for (const std::string& image : command.images) {
        const std::string stem = fs::path(image).stem().string();
        const auto stored = command.rawNames ? std::optional(stem) : utf8ToShiftJis(stem);
        std::string problem;
        if (stem.empty()) {
            problem = "an empty name cannot be stored";
        } else if (stem.find('.') != std::string::npos) {
            problem = "the name \"" + stem + "\" holds a '.', where extraction would cut it";
        } else if (!stored) {
            problem = "the name \"" + stem + "\" has characters that Shift-JIS cannot store";
        } else if (stored->size() > 15) {
            problem = "the name \"" + stem + "\" takes " + to_string(stored->size()) +
                      " bytes, more than the 15 an archive name holds";
        } else if (packedNow.count(*stored) != 0) {
            problem = "a second picture named \"" + stem + "\"";
        }
        if (!problem.empty()) {
            err << "error: " << image << ": " << problem << '\n';
            return kFailed;
        }
        const auto picture = readPicture(image, error);
        const auto record = picture ? buildRecord(*picture, command.options, error) : std::nullopt;
        if (!record) {
            err << "error: " << image << ": " << error << '\n';
            return kFailed;
        }
        packedNow.insert(*stored);
        if (const auto it = byName.find(*stored); it != byName.end()) {
            entries[it->second].record = *record;
        } else {
            byName[*stored] = entries.size();
            entries.push_back({*stored, *record});
        }
    }
    const auto archive = buildArchive(entries, error);
    if (!archive || !writeWholeFile(command.archive, *archive, error)) {
        err << "error: " << command.archive << ": " << error << '\n';
        return kFailed;
    }
    out << command.images.size() << " pictures packed, " << entries.size() << " entries, "
        << archive->size() << " bytes in " << command.archive << '\n';
    return kDone;
}

}  // namespace grptool
