// grptool: lists, extracts and builds GRAPH.GRP archives.
//   grptool list ARCHIVE [--json] [--raw-names]
//   grptool extract ARCHIVE [-o DIR] [--png] [--raw-names] [NAME ...]
//   grptool pack -o ARCHIVE [--codec stored|lz|dct] [--scale N] [--tile N]
//                [--overlap N] [--append] [--raw-names] IMAGE ...
// Exit codes: 0 done, 1 an archive or file error, 2 a usage error.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>

#include "commands.h"
#include "platform/platform.h"

namespace {

using grptool::Codec;

// The DCT scale used when none is given: the coarsest at which photographs
// still come back above 35 dB.
constexpr int kDefaultScale = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists, extracts and builds GRAPH.GRP picture archives."};
    app.require_subcommand(1);
    app.set_help_all_flag("--help-all", "Help for every command");

    grptool::ListCommand list;
    CLI::App* listCmd =
        app.add_subcommand("list", "One row per directory entry, in directory order");
    listCmd->add_option("ARCHIVE", list.archive, "The archive")->required();
    listCmd->add_flag("--json", list.json, "One JSON array instead of a table");
    listCmd->add_flag("--raw-names", list.rawNames,
                      "Names as stored, not converted from Shift-JIS");

    grptool::ExtractCommand extract;
    CLI::App* extractCmd = app.add_subcommand(
        "extract", "Writes the pictures as grp2bmp does, into a folder of your choice");
    extractCmd->add_option("ARCHIVE", extract.archive, "The archive")->required();
    extractCmd->add_option("NAME", extract.names,
                           "Only these entries (file name without extension, or stored name)");
    extractCmd
        ->add_option("-o,--output", extract.outputDir, "Folder for the files (created if missing)")
        ->capture_default_str();
    extractCmd->add_flag("--png", extract.png, "PNG files instead of BMP");
    extractCmd->add_flag("--raw-names", extract.rawNames,
                         "File names with the stored bytes, not converted from Shift-JIS");

    grptool::PackCommand pack;
    const std::map<std::string, Codec> codecs{
        {"stored", Codec::Stored}, {"lz", Codec::Lz}, {"dct", Codec::Dct}};
    pack.options.scale = kDefaultScale;
    CLI::App* packCmd = app.add_subcommand("pack", "Builds an archive from BMP and PNG files");
    packCmd->add_option("-o,--output", pack.archive, "The archive to write")->required();
    // Missing files are reported by pack itself, with every other failing input.
    packCmd
        ->add_option("IMAGE", pack.images,
                     "BMP or PNG files, each one entry named after the file; FILE=NAME names it "
                     "NAME")
        ->required();
    packCmd
        ->add_option("--codec", pack.options.codec,
                     "stored, lz, or dct (24-bit pictures; paletted ones are LZ-coded)")
        ->transform(CLI::CheckedTransformer(codecs, CLI::ignore_case))
        ->default_str("lz");
    packCmd
        ->add_option("--scale", pack.options.scale,
                     "DCT quantiser scale: higher is smaller and coarser")
        ->check(CLI::Range(0, 255))
        ->capture_default_str();
    packCmd
        ->add_option("--tile", pack.options.tile,
                     "Tile edge in pixels (even; a multiple of 16 for dct)")
        ->check(CLI::Range(2, 65535))
        ->capture_default_str();
    packCmd
        ->add_option("--overlap", pack.options.overlap,
                     "Pixels each tile reaches into the tiles right of and below it")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    packCmd->add_flag("--append", pack.append,
                      "Add to the archive (a picture with the name of an entry replaces it)");
    packCmd->add_flag("--raw-names", pack.rawNames,
                      "Store file names as they are, not as Shift-JIS");
    packCmd->add_flag("--force", pack.force, "Replace an -o file that is not an archive");
    packCmd
        ->add_option_function<std::string>(
            "--palette", [&pack](const std::string& mode) { pack.autoPalette = mode == "auto"; },
            "keep, or auto: 24-bit pictures of at most 256 colours become 4-bit (up to 16) or "
            "8-bit records")
        ->check(CLI::IsMember({"keep", "auto"}))
        ->type_name("MODE")
        ->default_str("keep");
    packCmd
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
    packCmd->footer(
        "Each picture becomes a record of the kind it is:\n"
        "  a palette of up to 16 entries (BMP of 1 to 8 bits, PNG with a palette)\n"
        "      -> 4-bit record with that palette\n"
        "  a palette of 17 to 256 entries -> 8-bit record with that palette\n"
        "  grey PNG (any depth) -> 8-bit record with 256 grey levels\n"
        "  true colour (BMP of 16, 24 or 32 bits, RGB PNG) -> 15-bit record, a DCT record\n"
        "      under --codec dct (paletted pictures are LZ-coded there), or 4-bit or 8-bit\n"
        "      under --palette auto when it has at most 16 or 256 colours\n"
        "Transparent pixels are laid onto black with a warning, or onto --background.\n"
        "FILE=NAME is split at the last '=' whose left side is an existing file.\n"
        "Every input is checked before anything is written; the archive replaces -o only\n"
        "when complete. Exit codes: 0 done, 1 a failed input or output (nothing written),\n"
        "2 a usage error.");

    try {
        app.parse(argc, argv);
        if (pack.options.tile % 2 != 0 ||
            (pack.options.codec == Codec::Dct && pack.options.tile % 16 != 0)) {
            throw CLI::ValidationError("--tile", "must be even, and a multiple of 16 for dct");
        }
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? grptool::kDone : grptool::kUsage;
    }

    if (*listCmd) return grptool::runList(list, std::cout, std::cerr);
    if (*extractCmd) {
        extract.progress = grp::platform::isTerminal(stderr);
        return grptool::runExtract(extract, std::cout, std::cerr);
    }
    return grptool::runPack(pack, std::cout, std::cerr);
}
