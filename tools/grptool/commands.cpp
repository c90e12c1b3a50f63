#include "grptool/commands.h"
#include "common/printable.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "bmp/bmp_save.h"
#include "bmp/output_file.h"
#include "common/limits.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "extract/grp_directory.h"
#include "extract/image_record.h"
#include "extract/record_check.h"
#include "grptool/archive_input.h"
#include "grptool/display_text.h"
#include "grptool/entry_match.h"
#include "grptool/image_bytes.h"
#include "grptool/names.h"
#include "grptool/picture.h"
#include "grptool/progress.h"
#include "pipeline/thread_count.h"
#include "platform/platform.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using std::to_string;

// The archive being read; what it reads may be a copy in memory.
using FilePtr = ArchiveFile;

// Swallows what is written to it: the countdown and completion line of the
// extractor's walk, which grptool replaces by its own progress and summary.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

// The directory of an archive, read and checked as the extractor does.
grp::OrDamage<grp::Directory> readDirectory(std::FILE* file, std::vector<std::uint8_t>& buffer) {
    buffer.resize(grp::kDirectoryBufferSize);
    return grp::loadDirectory(file, buffer);
}

// The archive named on the command line (see archive_input.h); on failure
// the error is told and the result is empty.
ArchiveInput openInput(const std::string& path, std::ostream& err) {
    ArchiveInput input = openArchiveInput(path);
    if (!input.file) err << "error: " << input.path << ": " << input.error << '\n';
    return input;
}

FilePtr openArchive(const std::string& path, std::ostream& err) {
    return openInput(path, err).file;
}

std::string formatName(std::uint8_t format) {
    switch (format) {
        case 0: return "4-bit";
        case 1: return "8-bit";
        case 2: return "15-bit";
        default: return to_string(format);
    }
}

// The words of `pack --codec`.
std::string codecName(grp::Compression c) {
    switch (c) {
        case grp::Compression::Stored: return "stored";
        case grp::Compression::Dct: return "dct";
        case grp::Compression::Lz: return "lz";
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
    std::optional<grp::Damage> damage;
};

EntryInfo describeEntry(std::FILE* file, const grp::Directory& directory, std::uint32_t index,
                        std::vector<std::uint8_t>& recordBuffer, bool rawNames) {
    const grp::EntryRecord read = grp::readEntryRecord(file, directory, index, recordBuffer);
    EntryInfo info;
    info.index = index;
    info.offset = read.entry.recordOffset;
    info.size = read.entry.recordSize;
    if (read.storedName) info.name = fileNameOf(*read.storedName, rawNames);
    const grp::ByteView* record = read.record.value();
    if (!record) {
        info.damage = read.record.damage();
        return info;
    }
    info.skipped = grp::isSkippedRecord(*record);
    const auto check = grp::checkRecord(*record);
    if (const grp::CheckedRecord* checked = check.value()) {
        info.header = checked->header();
    } else {
        // A damaged record still shows what its header says.
        info.header = grp::readImageHeader(*record);
        if (!info.skipped) info.damage = check.damage();
    }
    return info;
}

// What an extraction gives for a record: DCT records are 24-bit whatever
// their pixelFormat byte holds.
std::string shownFormat(const grp::ImageHeader& h) {
    return h.compression() == grp::Compression::Dct ? "24-bit" : formatName(h.pixelFormat);
}

// The bits a pixel of the extracted picture; nothing for a pixel format
// the extractor does not know.
std::optional<int> bitsOf(const grp::ImageHeader& h) {
    if (h.compression() == grp::Compression::Dct) return 24;
    switch (h.pixelFormat) {
        case 0: return 4;
        case 1: return 8;
        case 2: return 15;
        default: return std::nullopt;
    }
}

// Text that a JSON writer takes: UTF-8 as it is, unless the bytes are asked
// for or are not UTF-8; then every byte from 0x80 on is the character U+00XX,
// which keeps two names that differ in one byte different.
std::string jsonText(const std::string& bytes, bool rawBytes) {
    return !rawBytes && isUtf8(bytes) ? bytes : bytesAsCodePoints(bytes);
}

using Json = nlohmann::ordered_json;

std::string dumped(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// One object; each entry on a line of its own, so that the text can still
// be read and compared line by line.
void printJson(const std::string& archive, const std::vector<EntryInfo>& rows, bool rawNames,
               std::ostream& out) {
    out << R"({"format":"grptool-list","version":1,"archive":)" << dumped(jsonText(archive, false))
        << R"(,"entries":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const EntryInfo& r = rows[i];
        Json entry;
        entry["index"] = r.index;
        entry["name"] = jsonText(r.name, rawNames);
        entry["offset"] = r.offset;
        entry["size"] = r.size;
        entry["width"] = nullptr;
        entry["height"] = nullptr;
        entry["bits"] = nullptr;
        entry["codec"] = nullptr;
        entry["tiles"] = nullptr;
        if (r.header) {
            entry["width"] = r.header->width;
            entry["height"] = r.header->height;
            if (const auto bits = bitsOf(*r.header)) entry["bits"] = *bits;
            entry["codec"] = codecName(r.header->compression());
            entry["tiles"] = r.header->tileCount;
        }
        entry["skipped"] = r.skipped;
        entry["damage"] = nullptr;
        if (r.damage) entry["damage"] = jsonText(grp::describe(*r.damage), false);
        out << (i == 0 ? "\n  " : ",\n  ") << dumped(entry);
    }
    out << (rows.empty() ? "]}\n" : "\n]}\n");
}

void printTable(const std::vector<EntryInfo>& rows, std::ostream& out) {
    // A stored name takes at most 15 bytes, so at most 15 columns.
    constexpr std::size_t kNameColumns = 15;
    char line[256];
    std::snprintf(line, sizeof line, "%5s  %s  %10s  %8s  %11s  %-6s  %-6s  %5s  %s\n", "#",
                  padToWidth("name", kNameColumns).c_str(), "offset", "size", "pixels", "format",
                  "codec", "tiles", "skipped");
    out << line;
    for (const EntryInfo& r : rows) {
        const std::string pixels =
            r.header ? to_string(r.header->width) + "x" + to_string(r.header->height) : "-";
        std::snprintf(line, sizeof line, "%5u  ", r.index);
        out << line << padToWidth(grp::escapeControlBytes(r.name), kNameColumns);
        std::snprintf(line, sizeof line, "  %10u  %8u  %11s  %-6s  %-6s  %5s  %s", r.offset, r.size,
                      pixels.c_str(), r.header ? shownFormat(*r.header).c_str() : "-",
                      r.header ? codecName(r.header->compression()).c_str() : "-",
                      r.header ? to_string(r.header->tileCount).c_str() : "-",
                      r.skipped ? "yes" : "no");
        out << line;
        if (r.damage) out << "  damaged: " << grp::describe(*r.damage);
        out << '\n';
    }
}

}  // namespace

std::string fileNameOf(const std::string& entryName, bool rawNames) {
    if (rawNames) return entryName;
    return shiftJisToUtf8(entryName).value_or(entryName);
}

std::string jsonString(const std::string& text, bool rawBytes) {
    return dumped(jsonText(text, rawBytes));
}

ExitCode runList(const ListCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openInput(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    std::vector<std::uint8_t> directoryBuffer, recordBuffer(grp::kRecordBufferSize);
    const auto loaded = readDirectory(input.file.get(), directoryBuffer);
    const grp::Directory* directory = loaded.value();
    if (!directory) {
        err << "error: " << input.path << ": " << grp::describe(loaded.damage()) << '\n';
        return ExitCode::Failed;
    }
    std::vector<EntryInfo> rows;
    bool damaged = false;
    for (std::uint32_t i = 0; i < directory->header.entryCount; ++i) {
        rows.push_back(
            describeEntry(input.file.get(), *directory, i, recordBuffer, command.rawNames));
        damaged = damaged || rows.back().damage.has_value();
    }
    if (command.json) {
        printJson(input.path, rows, command.rawNames, out);
    } else {
        printTable(rows, out);
    }
    return damaged ? ExitCode::Damaged : ExitCode::Done;
}

ExitCode runTest(const TestCommand& command, std::ostream& out, std::ostream& err) {
    const ArchiveInput input = openInput(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    // The directory first, so that its damage is told with the archive's name.
    std::vector<std::uint8_t> directoryBuffer;
    const auto loaded = readDirectory(input.file.get(), directoryBuffer);
    const grp::Directory* directory = loaded.value();
    if (!directory) {
        err << "error: " << input.path << ": " << grp::describe(loaded.damage()) << '\n';
        return ExitCode::Failed;
    }
    std::rewind(input.file.get());

    // The progress line counts the entries and their record bytes; warnings
    // erase it first.
    const std::uint32_t entryCount = directory->header.entryCount;
    auto recordSize = [&](std::uint32_t i) -> std::uint64_t {
        return directory->entry(i).recordSize;
    };
    std::uint64_t recordBytes = 0;
    for (std::uint32_t i = 0; i < entryCount; ++i) recordBytes += recordSize(i);
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress);
    std::ostream messages(&errBuffer);
    progress.start(entryCount, recordBytes);

    NullBuffer nothing;
    std::ostream walkOut(&nothing);
    grp::Console console{walkOut, messages, false};
    grp::GraphExtractor extractor(console, [](const grp::FinishedImage& image, grp::Console&) {
        grp::leaveCanvasAsWritten(image);
        return grp::WriteStatus::Written;
    });
    extractor.setThreads(command.threads == 0 ? grp::GraphExtractor::kEveryCore : command.threads);
    std::uint32_t entries = 0, sound = 0, damaged = 0, skipped = 0;
    extractor.observeEntries([&](std::uint32_t index, std::uint32_t, grp::RecordOutcome outcome) {
        ++entries;
        progress.advance(recordSize(index));
        switch (outcome) {
            case grp::RecordOutcome::Written: ++sound; break;
            case grp::RecordOutcome::WrittenDamaged:
            case grp::RecordOutcome::Refused:
            case grp::RecordOutcome::Fatal: ++damaged; break;
            case grp::RecordOutcome::NoFile:
            case grp::RecordOutcome::Skipped: ++skipped; break;
        }
    });
    const grp::RunStatus status = extractor.extractArchive(input.file.get());
    progress.finish();
    if (status != grp::RunStatus::Completed) return ExitCode::Failed;
    if (!command.quiet) {
        out << entries << " entries, " << sound << " sound, " << damaged << " damaged, " << skipped
            << " skipped\n";
    }
    return damaged != 0 ? ExitCode::Damaged : ExitCode::Done;
}

ExitCode runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err) {
    // "-o -" is standard output as well.
    const bool toStdout = command.toStdout || command.outputDir == "-";
    if (toStdout && command.names.empty()) {
        err << "error: standard output takes one picture: give the NAME of its entry\n";
        return ExitCode::Usage;
    }
    if (toStdout && command.stdoutIsTerminal) {
        err << "error: standard output is a terminal: redirect it to a file or a pipe, or write "
               "files with -o DIR\n";
        return ExitCode::Failed;
    }
    const FilePtr file = openArchive(command.archive, err);
    if (!file) return ExitCode::Failed;
    std::vector<std::uint8_t> directoryBuffer;
    const auto loaded = readDirectory(file.get(), directoryBuffer);
    const grp::Directory* directory = loaded.value();
    if (!directory) {
        err << "error: " << command.archive << ": " << grp::describe(loaded.damage()) << '\n';
        return ExitCode::Failed;
    }

    // Every NAME is resolved against the directory before anything is
    // decoded or written: an entry answers to the file name it gets and to
    // its stored name, converted and as stored.
    const std::uint32_t entryCount = directory->header.entryCount;
    std::vector<std::vector<std::string>> entryNames(entryCount);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const auto stored = grp::readStoredName(directory->bytes, directory->entry(i).nameOffset);
        if (!stored) continue;
        entryNames[i] = {fileNameOf(grp::makeEntryName(*stored), command.rawNames),
                         fileNameOf(*stored, command.rawNames), *stored};
    }
    const Selection selection = selectEntries(command.names, entryNames);
    for (const std::string& name : selection.unmatched) {
        err << "error: " << name << ": no such entry in " << command.archive << '\n';
    }
    if (!selection.unmatched.empty()) return ExitCode::Failed;
    if (toStdout && selection.count != 1) {
        err << "error: standard output takes one picture, and the NAMEs choose " << selection.count
            << " entries\n";
        return ExitCode::Usage;
    }

    // The folder the files go to, with its trailing separator.
    std::string folder;
    if (!toStdout) {
        std::error_code ec;
        fs::create_directories(command.outputDir, ec);
        if (ec) {
            err << "error: " << command.outputDir << ": " << ec.message() << '\n';
            return ExitCode::Failed;
        }
        folder = command.outputDir;
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }

    // The progress line counts the entries walked and the record bytes read
    // for them. Every message, on either stream, first erases it.
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress), outBuffer(out.rdbuf(), progress);
    std::ostream messages(&errBuffer), lines(&outBuffer);
    grp::Console console{lines, messages};

    // Whether a file (or a link, even a dangling one) has the path: -n
    // keeps it. When that cannot be told, the write is tried and says why.
    auto isThere = [](const std::string& path) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(path, ec));
    };
    // What became of each entry's picture beyond its outcome, set by the
    // writer (on whichever thread writes it) and read once the entry is done:
    // kept under -n, or (with --png) a picture with a side of 0, which has a
    // BMP form but no PNG one (a PNG is at least 1x1), told and skipped.
    enum class Fate : std::uint8_t { Written, Kept, Empty };
    std::vector<Fate> fates(selection.walk, Fate::Written);
    auto writer = [&](const grp::FinishedImage& image, grp::Console& fileConsole) {
        const std::uint32_t width = image.width, height = image.height;
        const bool fits = image.imageBytes() <= image.canvas.size();
        Fate& fate = fates[image.entryIndex];
        const std::string name = fileNameOf(image.entryName, command.rawNames);
        // Under -n a file of an earlier entry may have the name: the test
        // waits until those are written.
        const auto keptAt = [&](const std::string& path) {
            return command.noClobber && grp::waitForFinishTurn() && isThere(path);
        };
        if (!command.png && !toStdout) {
            const std::string path = grp::BmpSave::pathFor(folder, name);
            if (keptAt(path)) {
                grp::leaveCanvasAsWritten(image);
                fate = Fate::Kept;
                return grp::WriteStatus::Written;
            }
            const grp::FinishedImage renamed{name,          width,           height,
                                             image.layout,  image.colours,   image.canvas,
                                             image.palette, image.entryIndex};
            const grp::WriteStatus status = grp::writeBmpIn(folder, renamed, fileConsole);
            if (status == grp::WriteStatus::Written && command.verbose) {
                fileConsole.out << path << '\n';
            }
            return status;
        }

        grp::leaveCanvasAsWritten(image);
        if (command.png && (width == 0 || height == 0)) {
            fileConsole.err << "warning: " << printableName(image.entryName) << ": the picture is "
                            << width << 'x' << height
                            << " pixels, which a PNG file cannot hold; no file\n";
            fate = Fate::Empty;
            return grp::WriteStatus::Written;
        }
        const std::string path = toStdout ? "standard output" : folder + name + ".png";
        if (!toStdout && keptAt(path)) {
            fate = Fate::Kept;
            return grp::WriteStatus::Written;
        }
        std::string why = "the image does not fit the canvas";
        std::optional<Bytes> bytes;
        if (fits) {
            bytes = command.png ? encodePng(pictureOfImage(image, width, height), why)
                                : bmpFileBytes(image, width, height, why);
        }
        bool done = bytes.has_value();
        grp::OutputFailure failure = grp::OutputFailure::None;
        if (done && toStdout) {
            // The one picture of the run, and nothing else goes to standard
            // output.
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
            out.flush();
            done = out.good();
            if (!done) why = "write failed";
        } else if (done) {
            done = writeWholeFile(path, *bytes, why, &failure);
        }
        // As for the BMP files: a name the file system refuses, or a folder
        // or pipe in the way, is this entry's damage and the run goes on.
        if (!done && (failure == grp::OutputFailure::NameRefused ||
                      failure == grp::OutputFailure::InTheWay)) {
            fileConsole.err << "warning: " << printableName(image.entryName) << ": " << path << ": "
                            << why << '\n';
            return grp::WriteStatus::Refused;
        }
        if (!done) {
            fileConsole.err << "error: " << path << ": " << why << '\n';
            return grp::WriteStatus::Failed;
        }
        if (!toStdout && command.verbose) fileConsole.out << path << '\n';
        return grp::WriteStatus::Written;
    };

    std::uint64_t recordBytes = 0;
    for (std::uint32_t i = 0; i < selection.walk; ++i) {
        recordBytes += directory->entry(i).recordSize;
    }
    progress.start(selection.walk, recordBytes);

    // The walk of grp2bmp, entry by entry in directory order, up to the last
    // chosen entry: what comes after it cannot change its picture. The
    // entries that are not chosen are placed, for what they leave in the
    // canvas, and not written.
    grp::GraphExtractor extractor(console, writer);
    // A PNG costs far more than its decoding: even a short walk gains from
    // every core then.
    extractor.setThreads(command.threads != 0 ? command.threads
                         : command.png        ? grp::defaultThreads()
                                              : grp::GraphExtractor::kEveryCore);
    std::uint32_t written = 0, kept = 0, skipped = 0, damaged = 0;
    std::optional<grp::RecordOutcome> chosenOutcome;
    bool emptyChosen = false;
    extractor.observeEntries([&](std::uint32_t i, std::uint32_t, grp::RecordOutcome outcome) {
        progress.advance(directory->entry(i).recordSize);
        if (!selection.chosen[i]) return;
        chosenOutcome = outcome;
        emptyChosen = fates[i] == Fate::Empty;
        switch (outcome) {
            case grp::RecordOutcome::WrittenDamaged: ++damaged; [[fallthrough]];
            case grp::RecordOutcome::Written:
                ++(fates[i] == Fate::Empty ? skipped : fates[i] == Fate::Kept ? kept : written);
                break;
            case grp::RecordOutcome::NoFile:
            case grp::RecordOutcome::Skipped: ++skipped; break;
            case grp::RecordOutcome::Refused: ++damaged; break;
            case grp::RecordOutcome::Fatal: break;
        }
    });
    grp::EntryWalk walk;
    walk.entries = selection.walk;
    walk.countdown = false;
    walk.writes = [&](std::uint32_t i) { return static_cast<bool>(selection.chosen[i]); };
    const bool failed =
        extractor.walkEntries(file.get(), *directory, walk) != grp::RunStatus::Completed;
    progress.finish();
    if (failed) return ExitCode::Failed;

    if (toStdout) {
        if (emptyChosen) return ExitCode::Failed;  // told by its warning: nothing came out
        // The one chosen entry gave no picture: say why, for nothing came out.
        if (chosenOutcome == grp::RecordOutcome::Skipped ||
            chosenOutcome == grp::RecordOutcome::NoFile) {
            err << "error: " << printableName(entryNames[selection.walk - 1].front())
                << ": the entry holds no picture ("
                << (chosenOutcome == grp::RecordOutcome::Skipped ? "its record is skipped"
                                                                 : "its pixel format makes none")
                << ")\n";
            return ExitCode::Failed;
        }
    } else {
        out << written << " written, ";
        if (command.noClobber) out << kept << " kept, ";
        out << skipped << " skipped, " << damaged << " damaged, into " << command.outputDir << '\n';
        if (!out.flush()) {
            err << "error: standard output: write failed\n";
            return ExitCode::Failed;
        }
    }
    return damaged > 0 ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace grptool
