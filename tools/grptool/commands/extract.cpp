#include "grptool/commands/extract.h"

#include <filesystem>
#include <map>
#include <optional>

#include "bmp/bmp_save.h"
#include "bmp/output_file.h"
#include "common/memory_failure.h"
#include "common/printable.h"
#include "extract/archive_path.h"
#include "extract/graph_extractor.h"
#include "grptool/archive/entry_match.h"
#include "grptool/archive/manifest.h"
#include "grptool/archive/open_archive.h"
#include "grptool/picture/content_hash.h"
#include "grptool/picture/image_bytes.h"
#include "grptool/picture/picture.h"
#include "grptool/picture/png_write.h"
#include "grptool/text/path_text.h"
#include "grptool/text/progress.h"
#include "pipeline/thread_count.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;

// What became of an entry's picture beyond its outcome: kept under -n, or
// (with --png) a picture with a side of 0, which has a BMP form but no PNG
// one (a PNG is at least 1x1), told and skipped.
enum class Fate : std::uint8_t { Written, Kept, Empty };

// Standard output takes one picture, and none on a terminal: checked before
// the archive is read. The exit code when it cannot be had, told on `err`.
std::optional<ExitCode> checkStandardOutput(const ExtractCommand& command, bool toStdout,
                                            std::ostream& err) {
    if (!toStdout) return std::nullopt;
    if (command.manifest) {
        err << "error: --manifest goes beside the files of a folder, not to standard output\n";
        return ExitCode::Usage;
    }
    if (command.names.empty()) {
        err << "error: standard output takes one picture: give the NAME of its entry\n";
        return ExitCode::Usage;
    }
    if (command.stdoutIsTerminal) {
        err << "error: standard output is a terminal: redirect it to a file or a pipe, or write "
               "files with -o DIR\n";
        return ExitCode::Failed;
    }
    return std::nullopt;
}

// The entries the NAMEs choose, each resolved against the directory before
// anything is decoded or written; `entryNames` are the names each entry
// answers to. Nothing, with the error on `err` and its exit code in
// `failure`, when a NAME chooses no entry or standard output would get other
// than one picture.
std::optional<Selection> chooseEntries(const ExtractCommand& command,
                                       const std::vector<std::vector<std::string>>& entryNames,
                                       bool toStdout, std::ostream& err, ExitCode& failure) {
    Selection selection = selectEntries(command.names, entryNames);
    for (const std::string& name : selection.unmatched) {
        err << "error: " << grp::escapeControlBytes(name) << ": no such entry in "
            << grp::escapeControlBytes(command.archive) << '\n';
    }
    if (!selection.unmatched.empty()) {
        failure = ExitCode::Failed;
        return std::nullopt;
    }
    if (toStdout && selection.count != 1) {
        err << "error: standard output takes one picture, and the NAMEs choose " << selection.count
            << " entries\n";
        failure = ExitCode::Usage;
        return std::nullopt;
    }
    return selection;
}

// The folder the files go to, created if missing, with its trailing
// separator. Nothing, with the error on `err`, when it cannot be made.
std::optional<std::string> prepareFolder(const std::string& outputDir, std::ostream& err) {
    std::error_code ec;
    fs::create_directories(pathOf(outputDir), ec);
    if (ec) {
        err << "error: " << grp::escapeControlBytes(outputDir) << ": " << ec.message() << '\n';
        return std::nullopt;
    }
    std::string folder = outputDir;
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Whether a file (or a link, even a dangling one) has the path: -n keeps
// it. When that cannot be told, the write is tried and says why.
bool pathTaken(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(pathOf(path), ec));
}

// The writer of the walk: each chosen entry's picture as a BMP file, a PNG
// file, or the one picture of standard output. Each entry's fate is set on
// whichever thread writes it and read once the entry is done.
class PictureWriter {
  public:
    PictureWriter(const ExtractCommand& command, bool toStdout, std::string folder,
                  const std::vector<std::vector<std::string>>& entryNames, std::uint32_t entries,
                  std::ostream& out)
        : command(command),
          toStdout(toStdout),
          folder(std::move(folder)),
          entryNames(entryNames),
          out(out),
          fates(entries, Fate::Written),
          written(command.manifest ? entries : 0),
          early(command.png && !toStdout && !command.noClobber ? entries : 0) {}

    grp::WriteStatus write(const grp::FinishedImage& image, grp::Console& console) {
        // The entry's file name: with --manifest the one nameEveryFile gave
        // it, otherwise the name as the NAMEs matched it (with --raw-names
        // its bytes); the walk's name is grp2bmp's.
        const std::string& name = nameOf(image);
        if (!command.png && !toStdout) return writeBmpFile(image, name, console);
        return writeEncoded(image, name, console);
    }

    // The walk's early work on a picture covered whole, on the thread that
    // decoded it: its PNG file's bytes, for its writer to find (none under
    // -n, which may keep the file, nor where the writer tells of a picture
    // that a PNG file cannot hold). Made as the writer makes them, from the
    // canvas as placed.
    void encodeEarly(const grp::FinishedImage& image) {
        if (image.entryIndex >= early.size() || image.width == 0 || image.height == 0) return;
        const std::string shown = grp::escapeControlBytes(folder + nameOf(image) + ".png");
        const grp::MemoryUse use("the PNG file", image.imageBytes(), &shown);
        std::string why;
        early[image.entryIndex] =
            pngs.encode(pictureOfImage(image, image.width, image.height, NibbleOrder::AsPlaced),
                        why, command.pngLevel);
    }
    // Once the entry is told: what its writer did not take.
    void dropEarly(std::uint32_t index) {
        if (index < early.size()) early[index].reset();
    }

    [[nodiscard]] Fate fateOf(std::uint32_t index) const { return fates[index]; }

    // For a manifest, every chosen entry's picture gets a file of its own:
    // where later chosen entries get the same file name (ignoring ASCII
    // case, as some file systems do), the earlier ones are named NAME~N, N
    // their index, and the last keeps NAME as a run without a manifest
    // leaves it.
    void nameEveryFile(const Selection& selection) {
        ownNames.assign(selection.walk, {});
        std::map<std::string, std::uint32_t> lastOf;
        const auto key = [](std::string name) {
            for (char& c : name) {
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            }
            return name;
        };
        for (std::uint32_t i = 0; i < selection.walk; ++i) {
            if (!selection.chosen[i]) continue;
            if (i >= entryNames.size() || entryNames[i].empty()) continue;
            ownNames[i] = entryNames[i].front();
            lastOf[key(ownNames[i])] = i;
        }
        for (std::uint32_t i = 0; i < selection.walk; ++i) {
            if (ownNames[i].empty() || lastOf[key(ownNames[i])] == i) continue;
            std::string name = ownNames[i] + "~" + std::to_string(i);
            while (lastOf.count(key(name)) != 0) name += "~";
            lastOf[key(name)] = i;
            ownNames[i] = name;
        }
    }
    // For the manifest: each entry's file and the hash of its picture.
    [[nodiscard]] const std::vector<WrittenPicture>& writtenPictures() const { return written; }

  private:
    // The entry's file name: with --manifest the one nameEveryFile gave it,
    // otherwise the name as the NAMEs matched it (with --raw-names its
    // bytes); the walk's name is grp2bmp's.
    [[nodiscard]] const std::string& nameOf(const grp::FinishedImage& image) const {
        const std::size_t index = image.entryIndex;
        return index < ownNames.size() && !ownNames[index].empty()       ? ownNames[index]
               : index < entryNames.size() && !entryNames[index].empty() ? entryNames[index].front()
                                                                         : image.entryName;
    }

    // Under -n a file of an earlier entry may have the name: the test
    // waits until those are written.
    [[nodiscard]] bool keptAt(const std::string& path) const {
        return command.noClobber && grp::waitForFinishTurn() && pathTaken(path);
    }

    // A BMP file, written by grp2bmp's writer under the entry's file name.
    grp::WriteStatus writeBmpFile(const grp::FinishedImage& image, const std::string& name,
                                  grp::Console& console) {
        const std::string path = grp::BmpSave::pathFor(folder, name);
        // The canvas as the tiles left it: the writer exchanges the nibbles.
        remember(image, path, NibbleOrder::AsPlaced);
        if (keptAt(path)) {
            grp::leaveCanvasAsWritten(image);
            fates[image.entryIndex] = Fate::Kept;
            return grp::WriteStatus::Written;
        }
        // Raw names are not converted, so none is told as not Shift-JIS.
        const grp::FinishedImage renamed{
            name,          image.width,      image.height,
            image.layout,  image.colours,    image.canvas,
            image.palette, image.entryIndex, image.nameIsShiftJis || command.rawNames};
        // grp2bmp's fixed line for a file it cannot create stays grp2bmp's.
        const grp::WriteStatus status =
            grp::writeBmpIn(folder, renamed, console, grp::FixedLines::Left);
        if (status == grp::WriteStatus::Written && command.verbose) {
            console.out << grp::escapeControlBytes(path) << '\n';
        }
        if (status != grp::WriteStatus::Written) forget(image);
        return status;
    }

    // The picture's file and hash, for the manifest.
    void remember(const grp::FinishedImage& image, const std::string& path, NibbleOrder order) {
        if (!command.manifest || image.entryIndex >= written.size()) return;
        WrittenPicture& picture = written[image.entryIndex];
        if (image.imageBytes() <= image.canvas.size()) {
            picture.pixelHash = pixelHash(pictureOfImage(image, image.width, image.height, order));
        }
        if (!path.empty()) picture.file = path.substr(folder.size());
    }
    void forget(const grp::FinishedImage& image) {
        if (image.entryIndex < written.size()) written[image.entryIndex].file.reset();
    }

    // A file made in memory: a PNG file, or either kind to standard output.
    grp::WriteStatus writeEncoded(const grp::FinishedImage& image, const std::string& name,
                                  grp::Console& console) {
        const std::uint32_t width = image.width, height = image.height;
        const bool fits = image.imageBytes() <= image.canvas.size();
        grp::leaveCanvasAsWritten(image);
        const bool empty = width == 0 || height == 0;
        if (!toStdout) {
            remember(image, command.png && empty ? "" : folder + name + ".png",
                     NibbleOrder::Exchanged);
        }
        if (command.png && empty) {
            grp::warnAbout(console, image.entryName,
                           "the picture is " + std::to_string(width) + 'x' +
                               std::to_string(height) +
                               " pixels, which a PNG file cannot hold; no file");
            fates[image.entryIndex] = Fate::Empty;
            return grp::WriteStatus::Written;
        }
        const std::string path = toStdout ? "standard output" : folder + name + ".png";
        if (!toStdout && keptAt(path)) {
            fates[image.entryIndex] = Fate::Kept;
            return grp::WriteStatus::Written;
        }
        if (!toStdout && !command.rawNames) grp::tellNameNotShiftJis(image, console);
        std::string why = "the image does not fit the canvas";
        std::optional<Bytes> bytes;
        if (fits) {
            const std::string shown = grp::escapeControlBytes(path);
            const grp::MemoryUse use(command.png ? "the PNG file" : "the BMP file",
                                     image.imageBytes(), &shown);
            if (image.entryIndex < early.size() && early[image.entryIndex]) {
                bytes = std::move(early[image.entryIndex]);
                early[image.entryIndex].reset();
            } else {
                bytes = command.png ? pngs.encode(pictureOfImage(image, width, height), why,
                                                  command.pngLevel)
                                    : bmpFileBytes(image, width, height, why);
            }
        }
        bool done = bytes.has_value();
        grp::OutputFailure failure = grp::OutputFailure::None;
        if (done && toStdout) {
            // The one picture of the run, and nothing else goes to standard
            // output.
            out.write(reinterpret_cast<const char*>(bytes->data()),
                      static_cast<std::streamsize>(bytes->size()));
            out.flush();
            // A failed write to standard output is told once, by the
            // program (text/checked_stdout.h), with the system's reason.
            if (!out.good()) return grp::WriteStatus::Failed;
        } else if (done) {
            done = writeWholeFile(pathOf(path), *bytes, why, &failure);
        }
        // As for the BMP files: a name the file system refuses, or a folder
        // or pipe in the way, is this entry's damage and the run goes on.
        if (!done) forget(image);
        if (!done && (failure == grp::OutputFailure::NameRefused ||
                      failure == grp::OutputFailure::InTheWay)) {
            grp::warnAbout(console, image.entryName, grp::escapeControlBytes(path) + ": " + why);
            return grp::WriteStatus::Refused;
        }
        if (!done) {
            console.err << "error: " << grp::escapeControlBytes(path) << ": " << why << '\n';
            return grp::WriteStatus::Failed;
        }
        if (!toStdout && command.verbose) console.out << grp::escapeControlBytes(path) << '\n';
        return grp::WriteStatus::Written;
    }

    const ExtractCommand& command;
    const bool toStdout;
    const std::string folder;  // with its trailing separator; empty for standard output
    const std::vector<std::vector<std::string>>& entryNames;  // entryNamesOf, as asked
    std::ostream& out;
    std::vector<Fate> fates;              // one an entry walked
    std::vector<WrittenPicture> written;  // one an entry walked, with --manifest
    std::vector<std::string> ownNames;    // with --manifest: the file name of each
    // With --png into a folder: each entry's PNG file as the walk's early
    // work made it, until its writer takes it. Set on the thread that
    // decoded the entry, taken after the walk placed it.
    std::vector<std::optional<Bytes>> early;
    PngMemo pngs;  // the PNG files of pictures met again, encoded once
};

// The manifest of the run, beside its files. False, with the error on
// `err`, when it cannot be written.
bool writeManifest(const ExtractCommand& command, const ArchiveInput& input,
                   const grp::Directory& directory, const std::string& folder,
                   const PictureWriter& writer, std::ostream& lines, std::ostream& err) {
    const Manifest manifest =
        manifestOf(input.file.get(), directory, command.archive, writer.writtenPictures());
    const std::string text = manifestText(manifest);
    const std::string path = folder + kManifestFileName;
    std::string why;
    if (!writeWholeFile(pathOf(path), Bytes(text.begin(), text.end()), why)) {
        err << "error: " << path << ": " << why << '\n';
        return false;
    }
    if (command.verbose) lines << path << '\n';
    return true;
}

// What became of the chosen entries, counted as each is done.
struct Tally {
    std::uint32_t written = 0, kept = 0, skipped = 0, damaged = 0;
    // The last chosen entry's outcome, and whether its picture was empty.
    std::optional<grp::RecordOutcome> chosenOutcome;
    bool emptyChosen = false;

    void count(grp::RecordOutcome outcome, Fate fate) {
        chosenOutcome = outcome;
        emptyChosen = fate == Fate::Empty;
        switch (outcome) {
            case grp::RecordOutcome::WrittenDamaged: ++damaged; [[fallthrough]];
            case grp::RecordOutcome::Written:
                ++(fate == Fate::Empty ? skipped : fate == Fate::Kept ? kept : written);
                break;
            case grp::RecordOutcome::NoFile:
            case grp::RecordOutcome::Skipped: ++skipped; break;
            case grp::RecordOutcome::Refused: ++damaged; break;
            case grp::RecordOutcome::Fatal: break;
        }
    }
};

// The end of a run that went through: the summary line of a run into a
// folder; for standard output, why the one chosen entry (the last walked)
// gave no picture when it gave none.
ExitCode summarize(const ExtractCommand& command, bool toStdout, const Tally& tally,
                   const std::vector<std::vector<std::string>>& entryNames,
                   const Selection& selection, std::ostream& out, std::ostream& err) {
    if (toStdout) {
        if (tally.emptyChosen) return ExitCode::Failed;  // told by its warning: nothing came out
        // The one chosen entry gave no picture: say why, for nothing came out.
        if (tally.chosenOutcome == grp::RecordOutcome::Skipped ||
            tally.chosenOutcome == grp::RecordOutcome::NoFile) {
            err << "error: " << grp::printableName(entryNames[selection.walk - 1].front())
                << ": the entry holds no picture ("
                << (tally.chosenOutcome == grp::RecordOutcome::Skipped
                        ? "its record is skipped"
                        : "its pixel format makes none")
                << ")\n";
            return ExitCode::Failed;
        }
    } else if (!command.quiet) {
        out << tally.written << " written, ";
        if (command.noClobber) out << tally.kept << " kept, ";
        out << tally.skipped << " skipped, " << tally.damaged << " damaged, into "
            << grp::escapeControlBytes(command.outputDir) << '\n';
        // Told once, by the program (text/checked_stdout.h).
        if (!out.flush()) return ExitCode::Failed;
    }
    return tally.damaged > 0 ? ExitCode::Damaged : ExitCode::Done;
}

}  // namespace

ExitCode runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err) {
    // "-o -" is standard output as well.
    const bool toStdout = command.toStdout || command.outputDir == "-";
    if (const auto refused = checkStandardOutput(command, toStdout, err)) return *refused;
    const ArchiveInput input = openArchive(command.archive, err);
    if (!input.file) return ExitCode::Failed;
    std::vector<std::uint8_t> directoryBuffer;
    const auto directory = readDirectory(input.file.get(), command.archive, directoryBuffer, err);
    if (!directory) return ExitCode::Failed;

    const auto entryNames = entryNamesOf(*directory, command.rawNames);
    ExitCode failure = ExitCode::Failed;
    const auto selection = chooseEntries(command, entryNames, toStdout, err, failure);
    if (!selection) return failure;
    std::string folder;
    std::optional<grp::HeldFolder> held;  // opened once: see bmp/output_file.h
    if (!toStdout) {
        auto prepared = prepareFolder(command.outputDir, err);
        if (!prepared) return ExitCode::Failed;
        folder = std::move(*prepared);
        held.emplace(folder);
    }

    // The progress line counts the entries walked and the record bytes read
    // for them. Every message, on either stream, first erases it.
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress), outBuffer(out.rdbuf(), progress);
    std::ostream messages(&errBuffer), lines(&outBuffer);
    grp::Console console{lines, messages};
    std::uint64_t recordBytes = 0;
    for (std::uint32_t i = 0; i < selection->walk; ++i) {
        recordBytes += directory->entry(i).recordSize;
    }
    progress.start(selection->walk, recordBytes);

    // The walk of grp2bmp, entry by entry in directory order, up to the last
    // chosen entry: what comes after it cannot change its picture. The
    // entries that are not chosen are placed, for what they leave in the
    // canvas, and not written.
    PictureWriter writer(command, toStdout, folder, entryNames, selection->walk, out);
    if (command.manifest) writer.nameEveryFile(*selection);
    grp::GraphExtractor extractor(
        console, [&writer](const grp::FinishedImage& image, grp::Console& fileConsole) {
            return writer.write(image, fileConsole);
        });
    // A PNG costs far more than its decoding: even a short walk gains from
    // every core then.
    extractor.setThreads(command.threads != 0 ? command.threads
                         : command.png        ? grp::defaultThreads()
                                              : grp::GraphExtractor::kEveryCore);
    extractor.workEarly([&writer](const grp::FinishedImage& image) { writer.encodeEarly(image); });
    Tally tally;
    extractor.observeEntries([&](std::uint32_t i, std::uint32_t, grp::RecordOutcome outcome) {
        writer.dropEarly(i);
        progress.advance(directory->entry(i).recordSize);
        if (selection->chosen[i]) tally.count(outcome, writer.fateOf(i));
    });
    grp::EntryWalk walk;
    walk.entries = selection->walk;
    walk.countdown = false;
    walk.writes = [&](std::uint32_t i) { return static_cast<bool>(selection->chosen[i]); };
    const bool failed =
        extractor.walkEntries(input.file.get(), *directory, walk) != grp::RunStatus::Completed;
    progress.finish();
    if (failed) return ExitCode::Failed;
    if (command.manifest &&
        !writeManifest(command, input, *directory, folder, writer, lines, messages)) {
        return ExitCode::Failed;
    }
    return summarize(command, toStdout, tally, entryNames, *selection, out, err);
}

}  // namespace grptool
