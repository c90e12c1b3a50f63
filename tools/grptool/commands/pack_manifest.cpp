// grptool pack --manifest: the archive that a manifest (archive/manifest.h)
// describes, built again in the manifest's order with its stored names.
//
// An entry whose picture file still has the pixels the manifest records
// keeps the record of --base byte for byte, when --base holds a record of
// the recorded hash where the manifest says it lay and the manifest's
// layout of it was not edited; entries of one record keep sharing it. Any
// other entry is encoded anew into its own layout (record_layout.h): its
// format, codec, tiles, palette and DCT parameters, so that its uncovered
// pixels show what they showed. An entry added to the manifest by hand (no
// index, no tiles) is packed as `pack` packs a file.
//
// Picture files are read from the manifest's folder only: a "file" that is
// absolute, climbs out with "..", or leads out through a link is refused,
// so that a manifest handed over cannot pull other files into an archive.
#include <algorithm>
#include <filesystem>
#include <map>

#include "common/limits.h"
#include "common/printable.h"
#include "extract/grp_directory.h"
#include "grptool/archive/manifest.h"
#include "grptool/archive/record_layout.h"
#include "grptool/commands/pack_steps.h"
#include "grptool/picture/content_hash.h"
#include "grptool/text/path_text.h"
#include "grptool/text/progress.h"
#include "grptool/text/utf8.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using std::to_string;

// The picture file an entry names, inside the manifest's folder; nothing,
// with `problem` saying why, when it lies elsewhere.
std::optional<fs::path> pictureFileIn(const fs::path& folder, const std::string& file,
                                      std::string& problem) {
    const fs::path relative = pathOf(file);
    const std::string outside = "the file \"" + validUtf8(file) +
                                "\" lies outside the manifest's folder; pictures are read from "
                                "there only";
    if (relative.has_root_name() || relative.has_root_directory() ||
        std::any_of(relative.begin(), relative.end(),
                    [](const fs::path& part) { return part == ".."; })) {
        problem = outside;
        return std::nullopt;
    }
    const fs::path path = folder / relative;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    const fs::path real = ec ? fs::path() : fs::weakly_canonical(path, ec);
    const fs::path inside = real.lexically_relative(root);
    if (ec || inside.empty() || *inside.begin() == "..") {
        problem = outside + " (through a link)";
        return std::nullopt;
    }
    return path;
}

// The archive whose records are kept: its bytes and its entries' names.
struct Base {
    std::shared_ptr<const Bytes> bytes;
    std::vector<std::optional<std::string>> names;

    // The record at `offset` of `size` bytes, when it lies inside.
    [[nodiscard]] std::optional<RecordBytes> recordAt(std::uint32_t offset,
                                                      std::uint32_t size) const {
        if (size > grp::kRecordBufferSize || !grp::ByteView(*bytes).contains(offset, size)) {
            return std::nullopt;
        }
        return RecordBytes(bytes, offset, size);
    }
};

std::optional<Base> readBase(const std::string& path, std::string& problem) {
    auto bytes = readWholeFile(pathOf(path), std::uintmax_t{1} << 32, problem);
    if (!bytes) return std::nullopt;
    Base base{std::make_shared<const Bytes>(std::move(*bytes)), {}};
    const grp::ByteView file(*base.bytes);
    const auto header = grp::readGrpHeader(file);
    if (!header || header->directorySize < grp::kGrpHeaderSize ||
        header->directorySize > grp::kDirectoryBufferSize || header->directorySize > file.size()) {
        problem = "is not an archive: it has no readable directory";
        return std::nullopt;
    }
    const grp::ByteView directory = *file.subview(0, header->directorySize);
    for (std::uint32_t i = 0; i < header->entryCount; ++i) {
        const auto entry = grp::readGrpEntry(directory, i);
        base.names.push_back(entry ? grp::readStoredName(directory, entry->nameOffset)
                                   : std::nullopt);
    }
    return base;
}

// A record that extraction skips, for a skipped entry whose layout the
// manifest does not hold: its header's fields and no tile.
Bytes skippedRecord(const ManifestEntry& e) {
    RecordLayout layout;
    if (e.header) {
        layout.width = e.header->width;
        layout.height = e.header->height;
        layout.pixelFormat = e.header->pixelFormat;
        layout.compression = e.header->compressionByte;
        layout.skipFlag = e.header->skipFlag;
    }
    if (!layout.skipped()) layout.skipFlag = 1;
    Bytes record(grp::kImageHeaderSize, 0);
    record[0] = static_cast<std::uint8_t>(layout.width);
    record[1] = static_cast<std::uint8_t>(layout.width >> 8);
    record[2] = static_cast<std::uint8_t>(layout.height);
    record[3] = static_cast<std::uint8_t>(layout.height >> 8);
    record[5] = layout.skipFlag;
    record[7] = layout.pixelFormat;
    record[15] = layout.compression;
    return record;
}

class Rebuild {
  public:
    Rebuild(const PackCommand& command, const Manifest& manifest, fs::path folder,
            const std::optional<Base>& base, std::ostream& messages)
        : command(command),
          manifest(manifest),
          folder(std::move(folder)),
          base(base),
          messages(messages) {}

    // Entry `position` of the manifest into the archive and the plan; false
    // when it fails (told on the messages).
    bool add(std::size_t position) {
        const ManifestEntry& e = manifest.entries[position];
        where = manifestEntryName(position, e);
        failed = false;
        PlannedEntry planned;
        planned.name = shownName(*e.storedName, command.rawNames);
        if (e.index && firstAt.emplace(*e.index, entries.size()).second) planned.from = e.index;
        if (e.renamed && e.writtenName) {
            planned.renamedFrom = shownName(*e.writtenName, command.rawNames);
        }

        // The picture as its file holds it now.
        std::optional<Picture> picture;
        if (e.file) picture = readPicture(*e.file);
        if (failed) return false;
        // Compared as the record shows it: colours below what a 15-bit
        // colour tells apart are no edit.
        const bool dct = e.header && e.header->compression() == grp::Compression::Dct;
        const bool unchanged =
            !e.file || (e.pixelHash && pixelHash(asRecordShows(*picture, dct)) == *e.pixelHash);

        // The record of --base, where the manifest says it lay.
        std::string why = !unchanged ? "its picture differs" : "";
        std::optional<RecordBytes> kept, same;
        if (!base) {
            if (why.empty()) why = "no --base to keep its record from";
        } else if (e.index && e.recordHash) {
            const auto record = base->recordAt(e.offset, e.size);
            if (!record || fnv1a64(record->bytes()) != *e.recordHash) {
                if (why.empty()) why = "--base holds another record there";
            } else if (layoutOfRecord(grp::ByteView(record->bytes())) != e.layout) {
                if (why.empty()) why = "its record's fields in the manifest were edited";
            } else if (unchanged) {
                kept = record;
            } else {
                same = record;
            }
        }

        RecordBytes record;
        if (kept) {
            record = *kept;
            planned.fate = EntryFate::Kept;
        } else {
            auto made = encode(e, picture ? &*picture : nullptr, why, planned);
            if (!made) return false;
            if (same && std::ranges::equal(*made, same->bytes())) {
                // The edit lies where no tile covers the picture: those
                // pixels show what the picture before it leaves.
                record = *same;
                planned.fate = EntryFate::Kept;
                planned.how = "its picture differs only where no tile covers it";
                warn(
                    "its picture differs only where no tile covers it, which shows what the "
                    "picture before it leaves; its record stays as it was");
            } else {
                record = RecordBytes(std::move(*made));
            }
        }
        entries.push_back({*e.storedName, record});
        sharesWith.push_back(e.sharesRecordWith);
        plan.entries.push_back(std::move(planned));
        return true;
    }

    // Entries of one record in the manifest that still have the same bytes
    // share one record again; the entries no longer there are removed.
    void finish() {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!sharesWith[i]) continue;
            const auto first = firstAt.find(*sharesWith[i]);
            if (first == firstAt.end() || first->second == i) continue;
            const RecordBytes& shared = entries[first->second].record;
            if (std::ranges::equal(shared.bytes(), entries[i].record.bytes())) {
                entries[i].record = shared;
            }
        }
        for (std::uint32_t i = 0; i < manifest.archiveEntries; ++i) {
            if (firstAt.count(i) != 0) continue;
            const auto name = base && i < base->names.size() ? base->names[i] : std::nullopt;
            plan.removed.emplace_back(i, name ? shownName(*name, command.rawNames) : "");
        }
        markMoved(plan);
    }

    std::vector<ArchiveEntry> entries;
    PackPlan plan;

  private:
    void fail(const std::string& what) {
        messages << "error: " << grp::escapeControlBytes(command.manifest) << ": "
                 << grp::escapeControlBytes(where) << ": " << grp::escapeControlBytes(what) << '\n';
        failed = true;
    }
    void warn(const std::string& what) {
        messages << "warning: " << grp::escapeControlBytes(command.manifest) << ": "
                 << grp::escapeControlBytes(where) << ": " << grp::escapeControlBytes(what) << '\n';
    }

    std::optional<Picture> readPicture(const std::string& file) {
        std::string problem;
        const auto path = pictureFileIn(folder, file, problem);
        if (!path) {
            fail(problem);
            return std::nullopt;
        }
        const auto source = readSourcePicture(*path, problem);
        if (!source) {
            fail(textOf(*path) + ": " + problem);
            return std::nullopt;
        }
        bool transparent = false;
        Picture picture = flatten(*source, command.background.value_or(Rgb{}), transparent);
        if (transparent && !command.background) {
            warn(
                "transparency dropped (pixels shown on black); use --background RRGGBB to blend "
                "onto a colour");
        }
        return picture;
    }

    // A new record for the entry, in its own layout when the manifest has
    // one; nothing when it cannot be made (told).
    std::optional<Bytes> encode(const ManifestEntry& e, const Picture* picture,
                                const std::string& why, PlannedEntry& planned) {
        std::string problem;
        if (!e.layout) {
            if (!e.index) {
                // Added by hand: a picture packed as pack packs a file.
                if (!picture) {
                    fail("an entry added to the manifest names its picture in \"file\"");
                    return std::nullopt;
                }
                Picture own = *picture;
                if (command.autoPalette) {
                    if (auto paletted = paletteOfColours(own)) own = std::move(*paletted);
                }
                auto record = buildRecord(own, command.options, problem);
                if (!record) {
                    fail(problem);
                    return std::nullopt;
                }
                planned.fate = EntryFate::Added;
                if (const auto layout = layoutOfRecord(grp::ByteView(*record))) {
                    planned.how = layoutText(*layout);
                }
                return record;
            }
            if (e.damage) {
                fail("its record is damaged (" + *e.damage +
                     "), and only its bytes in --base can " + "go back (" + why + ")");
                return std::nullopt;
            }
            if (!e.skipped) {
                fail("the manifest holds no \"tiles\" for its record");
                return std::nullopt;
            }
            planned.fate = EntryFate::Reencoded;
            planned.how = why + "; a skipped record of no tiles";
            return skippedRecord(e);
        }
        const RecordLayout& layout = *e.layout;
        const bool shows =
            layout.canvasLayout() && !layout.skipped() && layout.width != 0 && layout.height != 0;
        if (shows && !picture) {
            fail("it names no picture file (it was not extracted), and its record is not kept: " +
                 why);
            return std::nullopt;
        }
        std::size_t mapped = 0;
        auto record = recordInLayout(layout, shows ? picture : nullptr, command.nearestColours,
                                     mapped, problem);
        if (!record) {
            fail(problem);
            return std::nullopt;
        }
        if (mapped != 0) {
            warn(to_string(mapped) + (mapped == 1 ? " colour" : " colours") +
                 " outside its palette mapped to the nearest in it");
        }
        planned.fate = e.index ? EntryFate::Reencoded : EntryFate::Added;
        planned.how = why + "; " + layoutText(layout);
        return record;
    }

    const PackCommand& command;
    const Manifest& manifest;
    const fs::path folder;
    const std::optional<Base>& base;
    std::ostream& messages;
    std::string where;
    bool failed = false;
    // The first entry of each index of the manifest, by its place in the
    // archive written; and the entry each one shared its record with.
    std::map<std::uint32_t, std::size_t> firstAt;
    std::vector<std::optional<std::uint32_t>> sharesWith;
};

}  // namespace

ExitCode runManifestPack(const PackCommand& command, std::ostream& out, std::ostream& err) {
    std::string problem;
    auto target = checkPackTarget(command, err, problem);
    if (!target) {
        err << "error: " << grp::escapeControlBytes(command.archive) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        return ExitCode::Failed;
    }
    const auto text = readWholeFile(pathOf(command.manifest), kMaxManifestSize, problem);
    const auto manifest =
        text ? parseManifest(
                   std::string_view(reinterpret_cast<const char*>(text->data()), text->size()),
                   command.rawNames, problem)
             : std::nullopt;
    if (!manifest) {
        err << "error: " << grp::escapeControlBytes(command.manifest) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        return ExitCode::Failed;
    }
    std::optional<Base> base;
    if (!command.base.empty()) {
        base = readBase(command.base, problem);
        if (!base) {
            err << "error: " << grp::escapeControlBytes(command.base) << ": "
                << grp::escapeControlBytes(problem) << '\n';
            return ExitCode::Failed;
        }
    }
    const fs::path manifestPath = pathOf(command.manifest);
    const fs::path folder = manifestPath.has_parent_path() ? manifestPath.parent_path() : ".";

    // The progress line counts the entries and the record bytes the manifest
    // gives them.
    std::uint64_t totalBytes = 0;
    for (const ManifestEntry& e : manifest->entries) totalBytes += e.size;
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress);
    std::ostream messages(&errBuffer);
    progress.start(manifest->entries.size(), totalBytes);
    Rebuild rebuild(command, *manifest, folder, base, messages);
    bool failed = false;
    for (std::size_t i = 0; i < manifest->entries.size(); ++i) {
        if (!rebuild.add(i)) failed = true;
        progress.advance(manifest->entries[i].size);
    }
    progress.finish();
    if (failed) {
        err << "error: nothing written to " << grp::escapeControlBytes(command.archive) << '\n';
        return ExitCode::Failed;
    }
    rebuild.finish();
    if (command.dryRun) {
        printPlan(rebuild.plan, out);
        out << planSummary(rebuild.plan) << "; nothing written (--dry-run)\n";
        return ExitCode::Done;
    }
    const auto archive = buildArchive(rebuild.entries, problem);
    if (!archive || !writePackTarget(*target, *archive, problem)) {
        err << "error: " << grp::escapeControlBytes(command.archive) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        return ExitCode::Failed;
    }
    if (command.verbose) printPlan(rebuild.plan, out);
    if (command.quiet) return ExitCode::Done;
    out << planSummary(rebuild.plan) << "; " << archive->size() << " bytes in "
        << grp::escapeControlBytes(command.archive) << '\n';
    return ExitCode::Done;
}

}  // namespace grptool
