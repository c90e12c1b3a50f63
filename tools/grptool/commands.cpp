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

// The directory of an archive, read and checked as the extractor does.
std::optional<grp::Directory> readDirectory(std::FILE* file, std::vector<std::uint8_t>& buffer,
                                            std::string& error) {
    buffer.resize(grp::kDirectoryBufferSize);
    return grp::loadDirectory(file, buffer, error);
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

EntryInfo describeEntry(std::FILE* file, const grp::Directory& directory, std::uint32_t index,
                        std::vector<std::uint8_t>& recordBuffer, bool rawNames) {
    const grp::EntryRecord read = grp::readEntryRecord(file, directory, index, recordBuffer);
    EntryInfo info;
    info.index = index;
    info.offset = read.entry.recordOffset;
    info.size = read.entry.recordSize;
    if (read.storedName) info.name = fileNameOf(*read.storedName, rawNames);
    if (!read.record) {
        info.damage = read.problem;
        return info;
    }
    info.skipped = grp::isSkippedRecord(*read.record);
    info.header = grp::readImageHeader(*read.record);
    if (!info.skipped) info.damage = grp::recordDamage(*read.record);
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
    std::vector<std::uint8_t> directoryBuffer, recordBuffer(grp::kRecordBufferSize);
    const auto directory = readDirectory(file.get(), directoryBuffer, error);
    if (!directory) {
        err << "error: " << command.archive << ": " << error << '\n';
        return kFailed;
    }
    std::vector<EntryInfo> rows;
    for (std::uint32_t i = 0; i < directory->header.entryCount; ++i) {
        rows.push_back(describeEntry(file.get(), *directory, i, recordBuffer, command.rawNames));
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
    std::vector<std::uint8_t> directoryBuffer;
    const auto directory = readDirectory(file.get(), directoryBuffer, error);
    if (!directory) {
        err << "error: " << command.archive << ": " << error << '\n';
        return kFailed;
    }
    std::rewind(file.get());

    // Which entries are wanted: a name given matches the file name an entry
    // gets, or its stored name.
    const std::uint32_t entryCount = directory->header.entryCount;
    std::vector<bool> wanted(entryCount, command.names.empty());
    std::set<std::string> unmatched(command.names.begin(), command.names.end());
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const auto stored = grp::readStoredName(directory->bytes,
                                                grp::readGrpEntry(directory->bytes, i)->nameOffset);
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

}  // namespace grptool
