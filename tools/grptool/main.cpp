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
#include "gallery.h"
#include "info.h"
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
    packCmd->add_option("IMAGE", pack.images, "BMP or PNG files; each becomes one entry")
        ->required()
        ->check(CLI::ExistingFile);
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

    grptool::GalleryCommand gallery;
    CLI::App* galleryCmd = app.add_subcommand(
        "gallery", "Writes a page of every picture, with thumbnails, tiles and palettes");
    galleryCmd->add_option("ARCHIVE", gallery.archive, "The archive")->required();
    galleryCmd
        ->add_option("-o,--output", gallery.outputDir,
                     "Folder for index.html and its pictures (created if missing)")
        ->required();
    grptool::InfoCommand info;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "One entry in full: header, tiles, palette and the pixels no tile covers");
    infoCmd->add_option("ARCHIVE", info.archive, "The archive")->required();
    infoCmd
        ->add_option("NAME", info.name,
                     "File name without extension or stored name (any ASCII case), or #N")
        ->required();
    infoCmd->add_flag("--json", info.json, "One JSON object instead of text");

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

    if (*galleryCmd) return grptool::runGallery(gallery, std::cout, std::cerr);
    if (*infoCmd) return grptool::runInfo(info, std::cout, std::cerr);
    if (*listCmd) return grptool::runList(list, std::cout, std::cerr);
    if (*extractCmd) {
        extract.progress = grp::platform::isTerminal(stderr);
        return grptool::runExtract(extract, std::cout, std::cerr);
    }
    return grptool::runPack(pack, std::cout, std::cerr);
}
