// grptool: lists, tests, extracts, shows, compares and builds GRAPH.GRP archives.
//   grptool list ARCHIVE [--json] [--raw-names]
//   grptool test ARCHIVE [-q] [-j N]
//   grptool extract ARCHIVE [-o DIR] [-c] [-n] [-q] [-v] [--png [--png-level N]]
//                   [--manifest] [--raw-names] [NAME ...]
//   grptool gallery ARCHIVE [-o DIR] [-q] [--manifest] [--png-level N]
//   grptool info ARCHIVE NAME [--json]
//   grptool diff A B [--json] [-j N]
//   grptool pack -o ARCHIVE [--codec stored|lz|dct] [--scale N] [--tile N]
//                [--overlap N] [--append] [--new-kind] [--nearest-colours]
//                [--raw-names] [--palette keep|auto] [--background RRGGBB]
//                [--force] [--dry-run] [-q] [-v] IMAGE[=NAME] ...
//   grptool pack -o ARCHIVE --manifest MANIFEST [--base ARCHIVE] [--dry-run] ...
// Exit codes: 0 done, 1 an archive or file error, 2 a usage error, 3 damaged
// entries found (list, test, extract, gallery, info); diff's are those of
// diff(1): 0 the same, 1 different, 2 trouble.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "bmp/output_file.h"
#include "common/memory_failure.h"
#include "common/printable.h"
#include "grptool/archive/archive_writer.h"
#include "grptool/commands/diff.h"
#include "grptool/commands/extract.h"
#include "grptool/commands/gallery.h"
#include "grptool/commands/info.h"
#include "grptool/commands/list.h"
#include "grptool/commands/pack.h"
#include "grptool/commands/test.h"
#include "grptool/picture/png_write.h"
#include "grptool/text/checked_stdout.h"
#include "pipeline/thread_count.h"
#include "platform/platform.h"

namespace {

// Help in the words of this program, not the parser's notation: an option
// that takes a value shows one word for it (option_text, N for numbers, or
// its long name), a default is said in the description, and "required" is
// told by the usage line.
class HelpFormatter final : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        const bool repeated = opt->get_expected_max() > 1;
        if (opt->get_positional()) return repeated ? " ..." : "";
        if (opt->get_expected_max() == 0 || opt->get_type_size() == 0) return "";  // a flag
        std::string word = opt->get_option_text();
        if (word.empty()) word = placeholderOf(opt);
        return " " + word + (repeated ? " ..." : "");
    }
    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string text = opt->get_description();
        if (!opt->get_default_str().empty() && opt->get_type_size() != 0) {
            text += " (default: " + opt->get_default_str() + ")";
        }
        return text;
    }

  private:
    static std::string placeholderOf(const CLI::Option* opt) {
        const std::string type = opt->get_type_name();
        if (type.rfind("INT", 0) == 0 || type.rfind("UINT", 0) == 0) return "N";
        std::string name =
            opt->get_lnames().empty() ? opt->get_snames().front() : opt->get_lnames().front();
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    }
};

// The words after the last ": " of a parser message, and what comes before.
std::pair<std::string, std::string> splitAtLastColon(const std::string& what) {
    const auto colon = what.rfind(": ");
    if (colon == std::string::npos) return {"", what};
    return {what.substr(0, colon), what.substr(colon + 2)};
}

// "{keep,auto}" as "keep or auto".
std::string alternatives(std::string set) {
    if (set.size() >= 2 && set.front() == '{' && set.back() == '}') {
        set = set.substr(1, set.size() - 2);
    }
    std::string words;
    for (std::size_t at = 0; at <= set.size();) {
        auto comma = set.find(',', at);
        if (comma == std::string::npos) comma = set.size();
        const bool last = comma == set.size();
        if (!words.empty()) words += last ? " or " : ", ";
        words += set.substr(at, comma - at);
        at = comma + 1;
    }
    return words;
}

// The first word the parser left over that looks like an option, in the
// command given (or before any command), if there is one.
std::optional<std::string> unknownOption(CLI::App& app) {
    CLI::App* given = &app;
    for (CLI::App* command : app.get_subcommands()) given = command;
    for (const std::string& word : given->remaining(true)) {
        if (word.size() > 1 && word.front() == '-') return word;
    }
    return std::nullopt;
}

// What the parser says, in this program's words.
std::string inOwnWords(const CLI::Error& e) {
    const std::string what = e.what();
    const auto is = [&e]<typename Kind>(const Kind*) {
        return dynamic_cast<const Kind*>(&e) != nullptr;
    };
    // The parser's word for what this program calls a command.
    if (what == "A subcommand is required") return "a command is required";
    if (is(static_cast<const CLI::ExtrasError*>(nullptr))) {
        // "The following argument was not expected: X", or "arguments were
        // not expected: Z Y X", last first.
        const std::string words = what.substr(what.find(": ") + 2);
        if (!what.starts_with("The following arguments")) {
            if (words.starts_with('-')) return "unknown option '" + words + "'";
            return "too many arguments: '" + words + "'";
        }
        std::string inOrder;
        for (std::size_t end = words.size(); end != 0;) {
            const auto space = words.rfind(' ', end - 1);
            const std::size_t begin = space == std::string::npos ? 0 : space + 1;
            inOrder += (inOrder.empty() ? "'" : " '") + words.substr(begin, end - begin) + "'";
            end = space == std::string::npos ? 0 : space;
        }
        return "too many arguments: " + inOrder;
    }
    if (is(static_cast<const CLI::ArgumentMismatch*>(nullptr))) {
        const auto [option, rest] = splitAtLastColon(what);
        // "--output: At Most 1 required but received 2".
        if (rest.starts_with("At Most ")) {
            const auto received = rest.rfind(' ');
            return option + " is given " + rest.substr(received + 1) + " times; give it once";
        }
        // "--scale: 1 required INT:INT in [0 - 255] missing": its notation
        // for an option given without its value.
        if (rest.ends_with(" missing") && rest.find(" required ") != std::string::npos) {
            return option + ": the value is missing";
        }
    }
    if (is(static_cast<const CLI::ValidationError*>(nullptr))) {
        const auto [option, rest] = splitAtLastColon(what);
        // "--jobs: Value 0 not in range 1 to 64".
        if (rest.starts_with("Value ")) {
            if (const auto range = rest.find(" not in range "); range != std::string::npos) {
                const std::string value = rest.substr(6, range - 6);
                return option + ": '" + value + "' is not a number from " + rest.substr(range + 14);
            }
        }
        // "--palette: zz not in {keep,auto}".
        if (const auto in = rest.find(" not in {"); in != std::string::npos) {
            return option + ": '" + rest.substr(0, in) + "' is not one of " +
                   alternatives(rest.substr(in + 8));
        }
    }
    if (is(static_cast<const CLI::RequiresError*>(nullptr))) {
        // "--png-level requires --png".
        if (const auto at = what.find(" requires "); at != std::string::npos) {
            return what.substr(0, at) + " goes only with " + what.substr(at + 10);
        }
    }
    if (is(static_cast<const CLI::ExcludesError*>(nullptr))) {
        // "--output excludes --stdout".
        if (const auto at = what.find(" excludes "); at != std::string::npos) {
            return what.substr(0, at) + " and " + what.substr(at + 10) +
                   " cannot be given together";
        }
    }
    return what;
}

// One line naming the program and what is wrong, then where help is. What
// the command line held is shown as every message shows a name.
std::string failureMessage(const CLI::App* app, const CLI::Error& e) {
    std::string command = "grptool";
    if (const auto chosen = app->get_subcommands(); !chosen.empty()) {
        command += " " + chosen.front()->get_name();
    }
    return "grptool: " + grp::escapeControlBytes(inOwnWords(e)) + "\nTry '" + command +
           " --help' for more information.\n";
}

// --codec takes one of the words in any case; the option's value becomes
// the codec's number, which the parser stores into the enumeration.
CLI::Validator codecWords() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            std::string word = value;
            for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto codec = grptool::codecNamed(word);
            if (!codec) return "'" + value + "' is not one of stored, lz or dct";
            value = std::to_string(static_cast<int>(*codec));
            return {};
        },
        "", "codec");
}

// The process exit status of a command's outcome.
int exitStatus(grptool::ExitCode code) { return static_cast<int>(code); }

// -j N: the threads that decode (and write, where the command writes
// files); every core when not given. The files and messages are the same
// for any N.
void addJobsOption(CLI::App* command, unsigned& threads, bool writes) {
    command
        ->add_option("-j,--jobs", threads,
                     std::string(writes ? "Decode and write" : "Decode") +
                         " on N threads (default: every core); the output is the same for any N")
        ->check(CLI::Range(1U, grp::kMaxThreads))
        ->type_name("N");
}

// ARCHIVE: what every command that reads an archive takes.
void addArchiveArgument(CLI::App* command, std::string& archive) {
    command
        ->add_option("ARCHIVE", archive, "The archive (a file, a folder, or - for standard input)")
        ->required();
}

// -q: the same in every command that has it.
void addQuietFlag(CLI::App* command, bool& quiet) {
    command->add_flag("-q,--quiet", quiet,
                      "Quiet: no progress line and no summary, only warnings and errors");
}

// --png-level N: how hard the PNG files are compressed.
CLI::Option* addPngLevelOption(CLI::App* command, int& level) {
    return command
        ->add_option("--png-level", level,
                     "PNG compression from 1 (fastest: half the default's time, files 7% "
                     "larger) to 12 (smallest: 20 times as long, files 9% smaller); the pixels "
                     "are the same at any level")
        ->check(CLI::Range(grptool::kMinPngLevel, grptool::kMaxPngLevel))
        ->capture_default_str()
        ->option_text("N");
}

CLI::App* addList(CLI::App& app, grptool::ListCommand& list) {
    CLI::App* command =
        app.add_subcommand("list", "One row per directory entry, in directory order");
    addArchiveArgument(command, list.archive);
    command->add_flag("--json", list.json, "One JSON object instead of a table");
    command->add_flag("--raw-names", list.rawNames,
                      "Names as stored, not converted from Shift-JIS");
    return command;
}

CLI::App* addTest(CLI::App& app, grptool::TestCommand& test) {
    CLI::App* command =
        app.add_subcommand("test", "Decodes every picture as extract does, writing nothing");
    addArchiveArgument(command, test.archive);
    addQuietFlag(command, test.quiet);
    addJobsOption(command, test.threads, false);
    return command;
}

CLI::App* addExtract(CLI::App& app, grptool::ExtractCommand& extract) {
    CLI::App* command = app.add_subcommand(
        "extract", "Writes the pictures as grp2bmp does, into a folder of your choice");
    addArchiveArgument(command, extract.archive);
    command->add_option("NAME", extract.names,
                        "Only these entries: file or stored name, any case, with or without "
                        "extension; shell patterns such as 'S*' too");
    CLI::Option* outputOpt =
        command
            ->add_option("-o,--output", extract.outputDir,
                         "Folder for the files (created if missing); - is standard output")
            ->capture_default_str();
    command
        ->add_flag("-c,--stdout", extract.toStdout,
                   "The one picture NAME chooses to standard output, nothing else there")
        ->excludes(outputOpt);
    command->add_flag("-n,--no-clobber", extract.noClobber,
                      "Keep files that exist (their pictures are still decoded)");
    addQuietFlag(command, extract.quiet);
    command->add_flag("-v,--verbose", extract.verbose, "The path of every file written");
    CLI::Option* pngOpt = command->add_flag("--png", extract.png, "PNG files instead of BMP");
    addPngLevelOption(command, extract.pngLevel)->needs(pngOpt);
    command->add_flag("--manifest", extract.manifest,
                      "Also grptool-manifest.json, which pack --manifest builds the archive from "
                      "again");
    addJobsOption(command, extract.threads, true);
    command->add_flag("--raw-names", extract.rawNames,
                      "File names with the stored bytes, not converted from Shift-JIS");
    return command;
}

CLI::App* addPack(CLI::App& app, grptool::PackCommand& pack) {
    CLI::App* command = app.add_subcommand("pack", "Builds an archive from BMP and PNG files");
    command->add_option("-o,--output", pack.archive, "The archive to write")->required();
    // Missing files are reported by pack itself, with every other failing
    // input. Either IMAGEs or a manifest (checked in main).
    CLI::Option* images = command->add_option(
        "IMAGE", pack.images,
        "BMP or PNG files, each one entry named after the file; FILE=NAME names it NAME");
    CLI::Option* manifest =
        command
            ->add_option("--manifest", pack.manifest,
                         "Build the archive that this grptool-manifest.json describes, from its "
                         "pictures")
            ->option_text("MANIFEST")
            ->excludes(images);
    command
        ->add_option("--base", pack.base,
                     "With --manifest: keep this archive's records where the pictures are "
                     "unchanged")
        ->option_text("ARCHIVE")
        ->needs(manifest);
    command
        ->add_option("--codec", pack.options.codec,
                     "stored, lz or dct (under dct, paletted pictures are LZ-coded)")
        ->transform(codecWords())
        ->option_text("CODEC")
        ->default_str("lz");
    command
        ->add_option("--scale", pack.options.scale,
                     "DCT quantiser scale: higher is smaller and coarser")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    command
        ->add_option("--tile", pack.options.tile,
                     "Tile edge in pixels (even; a multiple of 16 for dct)")
        ->check(CLI::Range(2, 65535))
        ->capture_default_str();
    command
        ->add_option("--overlap", pack.options.overlap,
                     "Pixels each tile reaches into the tiles right of and below it")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command
        ->add_flag("--append", pack.append,
                   "Add to the archive; a picture named as an entry replaces it, in a record of "
                   "the entry's kind")
        ->excludes(manifest);
    command->add_flag("--new-kind", pack.newKind,
                      "A picture that replaces an entry becomes a record of its own kind");
    command->add_flag("--nearest-colours", pack.nearestColours,
                      "Colours outside an entry's palette take the nearest colour in it");
    command->add_flag("--dry-run", pack.dryRun,
                      "Tell what becomes of each entry, and write nothing");
    command->add_flag("--raw-names", pack.rawNames,
                      "Store file names as they are, not as Shift-JIS");
    command->add_flag("--force", pack.force, "Replace an -o file that is not an archive");
    addQuietFlag(command, pack.quiet);
    command->add_flag("-v,--verbose", pack.verbose, "Names each input as it is packed");
    command
        ->add_option_function<std::string>(
            "--palette", [&pack](const std::string& mode) { pack.autoPalette = mode == "auto"; },
            "keep, or auto: 24-bit pictures of at most 256 colours become 4-bit (up to 16) or "
            "8-bit records")
        ->check(CLI::IsMember({"keep", "auto"}))
        ->type_name("MODE")
        ->default_str("keep");
    command
        ->add_option_function<std::string>(
            "--background",
            [&pack](const std::string& text) {
                pack.background = grptool::parseColour(text);
                if (!pack.background) {
                    throw CLI::ValidationError("--background", "'" + text + "' is not RRGGBB");
                }
            },
            "Blend transparent pixels onto this colour (RRGGBB) instead of black")
        ->type_name("RRGGBB");
    command->footer(
        "Each picture becomes a record of the kind it is:\n"
        "  a palette of up to 16 entries (BMP of 1 to 8 bits, PNG with a palette):\n"
        "      a 4-bit record with that palette\n"
        "  a palette of 17 to 256 entries: an 8-bit record with that palette\n"
        "  a grey PNG (any depth): an 8-bit record with 256 grey levels\n"
        "  true colour (BMP of 16, 24 or 32 bits, RGB PNG): a 15-bit record, a DCT record\n"
        "      under --codec dct (paletted pictures are LZ-coded there), or 4-bit or 8-bit\n"
        "      under --palette auto when it has at most 16 or 256 colours\n"
        "Transparent pixels are laid onto black with a warning, or onto --background.\n"
        "FILE=NAME is split at the last '=' whose left side is an existing file. Under\n"
        "--append a picture whose NAME is an entry's (its stored or file name, any ASCII\n"
        "case) replaces it in a record of that entry's format, codec, tiles and palette,\n"
        "and leaves the record as it is when the picture is what the entry shows.\n"
        "--manifest builds the archive a manifest of extract --manifest describes, in its\n"
        "order and names; an entry whose picture is unchanged keeps the record of --base.\n"
        "Every input is checked before anything is written; the archive replaces -o only\n"
        "when complete. Exit codes: 0 done, 1 a failed input or output (nothing written),\n"
        "2 a usage error.");
    return command;
}

CLI::App* addGallery(CLI::App& app, grptool::GalleryCommand& gallery) {
    CLI::App* command = app.add_subcommand(
        "gallery", "Writes a page of every picture, with thumbnails, tiles and palettes");
    addArchiveArgument(command, gallery.archive);
    command->add_option("-o,--output", gallery.outputDir,
                        "Folder for index.html and its pictures (created if missing; default: "
                        "ARCHIVE's name and -gallery); what an earlier gallery wrote there and the "
                        "page no longer shows is removed");
    command->add_flag("--manifest", gallery.manifest,
                      "Also grptool-manifest.json, of the pictures in DIR/pictures");
    addQuietFlag(command, gallery.quiet);
    addJobsOption(command, gallery.threads, true);
    addPngLevelOption(command, gallery.pngLevel);
    return command;
}

CLI::App* addInfo(CLI::App& app, grptool::InfoCommand& info) {
    CLI::App* command = app.add_subcommand(
        "info", "One entry in full: header, tiles, palette and the pixels no tile covers");
    addArchiveArgument(command, info.archive);
    command
        ->add_option("NAME", info.name,
                     "The entry, as extract's NAMEs choose it (the first it chooses), or #N")
        ->required();
    command->add_flag("--json", info.json, "One JSON object instead of text");
    return command;
}

CLI::App* addDiff(CLI::App& app, grptool::DiffCommand& diff) {
    CLI::App* command = app.add_subcommand(
        "diff", "Compares two archives entry by entry: records, and pixels as extract writes them");
    command
        ->add_option("A", diff.archiveA,
                     "The first archive (a file, a folder, or - for standard input)")
        ->required();
    command->add_option("B", diff.archiveB, "The second archive, as A")->required();
    command->add_flag("--json", diff.json, "One JSON object instead of a table");
    addJobsOption(command, diff.threads, false);
    command->footer(
        "Entries are matched by stored name (a repeated name by its place among that name's\n"
        "entries). Exit codes: 0 every shared picture the same and no entry on one side only,\n"
        "1 something differs, 2 trouble (a usage error, an archive that cannot be read, a\n"
        "failed write).");
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    grp::endTheRunWhenMemoryRunsOut("grptool", grp::removeTemporariesOfThisRun);
    grptool::CheckedCout checkedCout;

    CLI::App app{"Lists, tests, extracts, shows, compares and builds GRAPH.GRP picture archives.",
                 "grptool"};
    // Options are -x and --x on every system: on Windows, where CLI11 would
    // also take /x for one, a path from the root of the drive stays a path.
    // (Set before the commands are added, which take it over.)
    app.allow_windows_style_options(false);
    app.formatter(std::make_shared<HelpFormatter>());
    app.get_formatter()->label("SUBCOMMAND", "COMMAND");
    app.get_formatter()->column_width(26);
    app.failure_message(failureMessage);
    app.require_subcommand(1);
    app.set_version_flag("--version", "grptool " GRP2BMP_VERSION, "Print the version and exit");

    grptool::ListCommand list;
    grptool::TestCommand test;
    grptool::ExtractCommand extract;
    grptool::PackCommand pack;
    grptool::GalleryCommand gallery;
    grptool::InfoCommand info;
    grptool::DiffCommand diff;
    CLI::App* listCmd = addList(app, list);
    CLI::App* testCmd = addTest(app, test);
    CLI::App* extractCmd = addExtract(app, extract);
    CLI::App* packCmd = addPack(app, pack);
    CLI::App* galleryCmd = addGallery(app, gallery);
    CLI::App* infoCmd = addInfo(app, info);
    CLI::App* diffCmd = addDiff(app, diff);

    // The words shown for values whose long names say little.
    for (auto [command, option, word] :
         {std::tuple{extractCmd, "--output", "DIR"}, std::tuple{galleryCmd, "--output", "DIR"},
          std::tuple{packCmd, "--output", "ARCHIVE"}, std::tuple{packCmd, "--palette", "keep|auto"},
          std::tuple{packCmd, "--background", "RRGGBB"}, std::tuple{testCmd, "--jobs", "N"},
          std::tuple{extractCmd, "--jobs", "N"}, std::tuple{galleryCmd, "--jobs", "N"},
          std::tuple{diffCmd, "--jobs", "N"}}) {
        if (CLI::Option* opt = command->get_option_no_throw(option)) opt->option_text(word);
    }
    for (CLI::App* command : app.get_subcommands({})) command->group("Commands");

    // Only the program's own help tells every command; set after the
    // commands were added, so that they do not inherit it.
    app.set_help_all_flag("--help-all", "Help for every command");

    // A first word that is no option must name a command.
    if (argc < 2) {
        std::cerr << app.help();
        return exitStatus(grptool::ExitCode::Usage);
    }
    const std::string first = argv[1];
    if ((first.empty() || first.front() != '-') &&
        app.get_subcommands([&](CLI::App* c) { return c->check_name(first); }).empty()) {
        std::cerr << "grptool: unknown command '" << grp::escapeControlBytes(first)
                  << "'\nTry 'grptool --help' for the commands.\n";
        return exitStatus(grptool::ExitCode::Usage);
    }

    try {
        app.parse(argc, argv);
        if (!grptool::tileSuitsCodec(pack.options)) {
            throw CLI::ValidationError("--tile", "must be even, and a multiple of 16 for dct");
        }
        if (*packCmd && pack.images.empty() && pack.manifest.empty()) {
            throw CLI::RequiredError("IMAGE (or --manifest)");
        }
    } catch (const CLI::ParseError& caught) {
        // The parser checks what is required before what is unknown; an
        // unknown option is the likelier mistake, so it is named first.
        const auto unknown =
            dynamic_cast<const CLI::RequiredError*>(&caught) ? unknownOption(app) : std::nullopt;
        const int code = unknown ? app.exit(CLI::ExtrasError(std::vector<std::string>{*unknown}))
                                 : app.exit(caught);
        if (!checkedCout.finish()) {
            return exitStatus(*diffCmd ? grptool::ExitCode::Trouble : grptool::ExitCode::Failed);
        }
        return exitStatus(code == 0 ? grptool::ExitCode::Done : grptool::ExitCode::Usage);
    }

    // Progress lines go to standard error only when it is a terminal, and
    // no picture goes to a terminal.
    const bool errIsTerminal = grp::platform::isTerminal(stderr);
    grptool::ExitCode code = grptool::ExitCode::Done;
    if (*galleryCmd) {
        code = grptool::runGallery(gallery, std::cout, std::cerr);
    } else if (*infoCmd) {
        code = grptool::runInfo(info, std::cout, std::cerr);
    } else if (*diffCmd) {
        code = grptool::runDiff(diff, std::cout, std::cerr);
    } else if (*listCmd) {
        code = grptool::runList(list, std::cout, std::cerr);
    } else if (*testCmd) {
        test.progress = errIsTerminal;
        code = grptool::runTest(test, std::cout, std::cerr);
    } else if (*extractCmd) {
        extract.progress = errIsTerminal;
        extract.stdoutIsTerminal = grp::platform::isTerminal(stdout);
        code = grptool::runExtract(extract, std::cout, std::cerr);
    } else {
        pack.progress = errIsTerminal;
        code = grptool::runPack(pack, std::cout, std::cerr);
    }
    // diff keeps 1 for "different": a failed write is its trouble, 2.
    if (!checkedCout.finish()) {
        return exitStatus(*diffCmd ? grptool::ExitCode::Trouble : grptool::ExitCode::Failed);
    }
    return exitStatus(code);
}
