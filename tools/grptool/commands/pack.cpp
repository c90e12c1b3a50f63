// grptool pack: pictures in, one archive out.
//
// Every input is read and checked, and every failure reported, before
// anything is written: a run with any failure writes nothing. An input is
// FILE, named after the file without its extension, or FILE=NAME, split at
// the last '=' whose left side names an existing file. Under --append an
// input whose name is an entry's (entry_match.h: entriesReplaced) replaces
// it in a record of the entry's layout (record_layout.h), its format,
// codec, tiles and palette, unless --new-kind; a picture that is what the
// entry shows leaves its record as it is. The archive is written beside the
// target and renamed over it when complete (bmp/output_file.h); an existing
// file that is not an archive is replaced only with --force.
#include "grptool/commands/pack.h"

#include <algorithm>
#include <filesystem>
#include <map>

#include "common/limits.h"
#include "common/printable.h"
#include "extract/grp_directory.h"
#include "grptool/archive/archive_pictures.h"
#include "grptool/archive/entry_match.h"
#include "grptool/archive/record_layout.h"
#include "grptool/commands/pack_steps.h"
#include "grptool/picture/content_hash.h"
#include "grptool/text/display_text.h"
#include "grptool/text/names.h"
#include "grptool/text/path_text.h"
#include "grptool/text/progress.h"

namespace grptool {
namespace {

namespace fs = std::filesystem;
using std::to_string;

struct Input {
    std::string file;
    std::string name;  // UTF-8 unless --raw-names
    bool named = false;
};

Input splitInput(const std::string& argument) {
    for (std::size_t at = argument.rfind('='); at != std::string::npos && at > 0;
         at = argument.rfind('=', at - 1)) {
        std::error_code ec;
        if (fs::exists(pathOf(argument.substr(0, at)), ec)) {
            return {argument.substr(0, at), argument.substr(at + 1), true};
        }
    }
    return {argument, textOf(pathOf(argument).stem()), false};
}

// The name as the directory stores it, or nothing with `problem` saying why
// (and how to give another).
std::optional<std::string> storedNameOf(const Input& input, bool rawNames, std::string& problem) {
    const std::string hint = "; give another with " + input.file + "=NAME";
    const std::string quoted = "the name \"" + input.name + "\"";
    if (input.name.empty()) {
        problem = "an empty name cannot be stored" + hint;
        return std::nullopt;
    }
    if (input.name.find('.') != std::string::npos) {
        problem = quoted + " holds a '.', where extraction would cut it" + hint;
        return std::nullopt;
    }
    const auto stored = rawNames ? std::optional(input.name) : utf8ToShiftJis(input.name);
    if (!stored) {
        problem = quoted + " " + whyNotShiftJis(input.name) + hint;
        return std::nullopt;
    }
    if (stored->size() > 15) {
        problem = quoted + " takes " + to_string(stored->size()) + " bytes" +
                  (rawNames ? "" : " as Shift-JIS") + ", more than the 15 an entry name holds" +
                  hint;
        return std::nullopt;
    }
    return stored;
}

// A warning about an input, named as its errors name it: the file as given.
void warnAboutInput(std::ostream& err, const Input& input, const std::string& what) {
    err << "warning: " << grp::escapeControlBytes(input.file) << ": "
        << grp::escapeControlBytes(what) << '\n';
}

// Where an input goes: the entry of the archive it replaces (--append), or
// a new entry of its own name; `problem` when neither can be had.
struct Destination {
    std::optional<std::string> storedName;
    std::optional<std::size_t> replaces;
    std::string problem;
};

Destination destinationOf(const Input& input, const PackCommand& command,
                          const std::vector<ArchiveEntry>& entries,
                          const std::vector<std::string>& storedNames) {
    Destination d;
    const std::vector<std::size_t> matches =
        entriesReplaced(storedNames, input.name, command.rawNames);
    if (matches.size() == 1) {
        d.replaces = matches[0];
        d.storedName = entries[matches[0]].storedName;
        return d;
    }
    if (matches.size() > 1) {
        std::string which;
        for (std::size_t k = 0; k < matches.size(); ++k) {
            which += (k == 0                    ? "#"
                      : k + 1 == matches.size() ? " and #"
                                                : ", #") +
                     to_string(matches[k]);
        }
        d.problem = "the name \"" + input.name + "\" answers to the entries " + which +
                    " of the archive; replace one through a manifest (extract --manifest, pack "
                    "--manifest)";
        return d;
    }
    d.storedName = storedNameOf(input, command.rawNames, d.problem);
    return d;
}

struct Packed {
    std::string storedName;
    std::optional<std::size_t> replaces;
    RecordBytes record;
    PlannedEntry planned;
};

// One input read, laid onto its background, made a record (for an entry it
// replaces, of that entry's kind, and none when the picture is what the
// entry shows: `shown`); its problems and warnings are on `err`.
std::optional<Packed> packInput(const Input& input, const Destination& destination,
                                const PackCommand& command,
                                const std::vector<ArchiveEntry>& entries,
                                const std::vector<std::optional<Picture>>& shown,
                                const std::map<std::string, std::string>& packedNow,
                                std::ostream& err) {
    bool failed = false;
    auto report = [&](const std::string& problem) {
        err << "error: " << grp::escapeControlBytes(input.file) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        failed = true;
    };
    std::string problem;
    const auto& stored = destination.storedName;
    if (!stored) {
        report(destination.problem);
    } else if (const auto it = packedNow.find(*stored); it != packedNow.end()) {
        report("the name \"" + input.name + "\" is taken by " + it->second +
               "; give another with " + input.file + "=NAME");
    }
    const auto source = readSourcePicture(pathOf(input.file), problem);
    if (!source) {
        report(problem);
        return std::nullopt;
    }
    bool transparent = false;
    Picture picture = flatten(*source, command.background.value_or(Rgb{}), transparent);
    const bool keepKind = destination.replaces && !command.newKind;
    if (command.autoPalette && !keepKind) {
        if (auto paletted = paletteOfColours(picture)) picture = std::move(*paletted);
    }
    Packed packed{stored.value_or(""), destination.replaces, {}, {}};
    packed.planned.name = shownName(packed.storedName, command.rawNames);
    if (destination.replaces) {
        packed.planned.from = static_cast<std::uint32_t>(*destination.replaces);
    }
    std::size_t mapped = 0;
    bool uncovered = false;
    std::optional<Bytes> record;
    if (keepKind) {
        const std::size_t k = *destination.replaces;
        const ArchiveEntry& entry = entries[k];
        const auto layout = layoutOfRecord(grp::ByteView(entry.record.bytes()));
        const std::string hint = "; --new-kind packs the picture as a record of its own kind";
        const std::string what = "the entry " + shownName(entry.storedName, command.rawNames);
        if (!layout) {
            report(what + " has a damaged record, whose kind cannot be kept" + hint);
        } else if (layout->skipped()) {
            report(what + " is skipped: extraction never shows its picture" + hint);
        } else if (!layout->canvasLayout()) {
            report(what + " has pixel format " + to_string(layout->pixelFormat) +
                   ", which shows no picture" + hint);
        } else if (picture.width != layout->width || picture.height != layout->height) {
            report("the picture is " + to_string(picture.width) + "x" + to_string(picture.height) +
                   " and " + what + " " + to_string(layout->width) + "x" +
                   to_string(layout->height) + ": its tiles do not fit" + hint);
        } else if (k < shown.size() && shown[k] &&
                   pixelHash(*shown[k]) ==
                       pixelHash(
                           asRecordShows(picture, layout->codec() == grp::Compression::Dct))) {
            packed.record = entry.record;
            packed.planned.fate = EntryFate::Kept;
            packed.planned.how = "the picture is what the entry shows";
        } else {
            record = recordInLayout(*layout, &picture, command.nearestColours, mapped, problem);
            if (!record) report(what + ": " + problem);
            packed.planned.fate = EntryFate::Reencoded;
            packed.planned.how = "as its record was: " + layoutText(*layout) +
                                 (layout->palette.empty() ? "" : ", its palette");
            if (record && std::ranges::equal(*record, entry.record.bytes())) {
                // What differs lies where no tile covers the picture, which
                // shows what the picture before it leaves.
                record.reset();
                packed.record = entry.record;
                packed.planned.fate = EntryFate::Kept;
                packed.planned.how = "the picture differs only where no tile covers it";
                uncovered = true;
            }
        }
    } else {
        record = buildRecord(picture, command.options, problem);
        if (!record) report(problem);
        packed.planned.fate = destination.replaces ? EntryFate::Reencoded : EntryFate::Added;
        if (record) {
            const auto layout = layoutOfRecord(grp::ByteView(*record));
            packed.planned.how = (destination.replaces ? "as a record of its own kind: " : "") +
                                 (layout ? layoutText(*layout) : std::string());
        }
    }
    if (failed) return std::nullopt;
    if (record) packed.record = RecordBytes(std::move(*record));

    if (transparent && !command.background) {
        warnAboutInput(err, input,
                       "transparency dropped (pixels shown on black); use --background RRGGBB to "
                       "blend onto a colour");
    }
    if (uncovered) {
        warnAboutInput(err, input,
                       "the picture differs from what the entry shows only where no tile covers "
                       "it, which shows what the picture before it leaves; its record stays as it "
                       "was");
    }
    if (mapped != 0) {
        warnAboutInput(err, input,
                       to_string(mapped) + (mapped == 1 ? " colour" : " colours") +
                           " outside the entry's palette mapped to the nearest in it");
    }
    if (picture.height == 0 && (picture.width & 0xFF) == 0x10 && !keepKind) {
        warnAboutInput(err, input,
                       "the record of a " + to_string(picture.width) +
                           "x0 picture is one that extraction skips (height 0, width 16 in its "
                           "low byte)");
    }
    return packed;
}

}  // namespace

std::optional<Rgb> parseColour(const std::string& text) {
    const std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (digits.size() != 6) return std::nullopt;
    std::uint8_t bytes[3];
    for (std::size_t i = 0; i < 3; ++i) {
        unsigned value = 0;
        for (std::size_t j = 2 * i; j < 2 * i + 2; ++j) {
            const char c = digits[j];
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(digit);
        }
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return Rgb{bytes[0], bytes[1], bytes[2]};
}

ExitCode runPack(const PackCommand& command, std::ostream& out, std::ostream& err) {
    if (!command.manifest.empty()) return runManifestPack(command, out, err);
    bool failed = false;
    std::string problem;
    auto target = checkPackTarget(command, err, problem);
    if (!target) {
        err << "error: " << grp::escapeControlBytes(command.archive) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        failed = true;
    }
    std::vector<ArchiveEntry> entries = target ? target->entries : std::vector<ArchiveEntry>{};
    std::vector<std::string> storedNames;
    PackPlan plan;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        storedNames.push_back(entries[i].storedName);
        plan.entries.push_back({shownName(entries[i].storedName, command.rawNames), EntryFate::Kept,
                                "", static_cast<std::uint32_t>(i), std::nullopt, false});
    }
    // The entries of this run, with the file each came from.
    std::map<std::string, std::string> packedNow;

    // Where each input goes, and what the entries it replaces show, for a
    // picture that is what its entry shows already.
    std::vector<Input> inputs;
    std::vector<Destination> destinations;
    std::vector<bool> replaced(entries.size(), false);
    for (const std::string& argument : command.images) {
        inputs.push_back(splitInput(argument));
        destinations.push_back(destinationOf(inputs.back(), command, entries, storedNames));
        if (destinations.back().replaces) replaced[*destinations.back().replaces] = true;
    }
    std::vector<std::optional<Picture>> shown;
    if (!command.newKind && target && target->archive &&
        std::find(replaced.begin(), replaced.end(), true) != replaced.end()) {
        auto pictures = picturesOfArchive(*target->archive, replaced, problem);
        if (pictures) shown = std::move(*pictures);
    }

    // The progress line counts the inputs and their bytes; every message
    // first erases it.
    std::vector<std::uint64_t> sizes;
    std::uint64_t totalBytes = 0;
    for (const Input& input : inputs) {
        std::error_code ec;
        const auto size = fs::file_size(pathOf(input.file), ec);
        sizes.push_back(ec ? 0 : static_cast<std::uint64_t>(size));
        totalBytes += sizes.back();
    }
    Progress progress(err, command.progress && !command.quiet);
    ClearingBuffer errBuffer(err.rdbuf(), progress), outBuffer(out.rdbuf(), progress);
    std::ostream messages(&errBuffer), lines(&outBuffer);
    progress.start(inputs.size(), totalBytes);

    std::vector<std::size_t> touched;  // the entries that the inputs replace
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Input& input = inputs[i];
        auto packed =
            packInput(input, destinations[i], command, entries, shown, packedNow, messages);
        progress.advance(sizes[i]);
        if (!packed) {
            failed = true;
            continue;
        }
        if (command.verbose) lines << grp::escapeControlBytes(input.file) << '\n';
        packedNow.emplace(packed->storedName, input.file);
        if (packed->replaces) {
            const std::size_t k = *packed->replaces;
            entries[k].record = packed->record;
            plan.entries[k] = packed->planned;
            touched.push_back(k);
        } else {
            plan.entries.push_back(packed->planned);
            entries.push_back({packed->storedName, packed->record});
        }
    }
    progress.finish();
    lines.flush();
    if (failed) {
        err << "error: nothing written to " << grp::escapeControlBytes(command.archive) << '\n';
        return ExitCode::Failed;
    }
    if (command.dryRun) {
        printPlan(plan, out);
        out << planSummary(plan) << "; nothing written (--dry-run)\n";
        return ExitCode::Done;
    }
    const auto archive = buildArchive(entries, problem);
    // Written whole under a temporary name beside the archive and renamed
    // over it, as every output file is (bmp/output_file.h): a failed or
    // interrupted pack leaves the old archive, or nothing; the archive held
    // since it was read (pack_steps.h), or none where there was none.
    if (!archive || !writePackTarget(*target, *archive, problem)) {
        err << "error: " << grp::escapeControlBytes(command.archive) << ": "
            << grp::escapeControlBytes(problem) << '\n';
        return ExitCode::Failed;
    }
    // What became of the entries that the inputs replace, and the summary.
    if (command.quiet) return ExitCode::Done;
    for (const std::size_t k : touched) printPlanLine(plan, k, out);
    out << counted(command.images.size(), "picture", "pictures") << " packed, "
        << counted(entries.size(), "entry", "entries") << ", " << archive->size() << " bytes in "
        << grp::escapeControlBytes(command.archive) << '\n';
    return ExitCode::Done;
}

}  // namespace grptool
