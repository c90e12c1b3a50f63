// `grptool pack -o ARCHIVE IMAGE[=NAME] ...`: BMP and PNG files in, one
// archive out; `grptool pack --manifest DIR/grptool-manifest.json -o
// ARCHIVE [--base ORIGINAL]`: the archive a manifest describes, rebuilt from
// its pictures (pack_manifest.cpp).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "grptool/archive/archive_writer.h"
#include "grptool/commands/exit_code.h"
#include "grptool/picture/picture.h"

namespace grptool {

// The DCT scale used when none is given: the coarsest at which photographs
// still come back above 35 dB.
inline constexpr int kDefaultScale = 2;

struct PackCommand {
    std::string archive;
    PackOptions options{Codec::Lz, kDefaultScale};
    bool append = false;
    bool rawNames = false;
    // Replace an output file that is not an archive.
    bool force = false;
    // 24-bit pictures of at most 256 colours become paletted records.
    bool autoPalette = false;
    // What transparent pixels are blended onto; without it, black and a
    // warning.
    std::optional<Rgb> background;
    // FILE, or FILE=NAME for an entry called NAME (see pack.cpp).
    std::vector<std::string> images;
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
    bool quiet = false;    // no progress line, no summary: only warnings and errors
    bool verbose = false;  // each input named on standard output as it is packed
    // A picture that replaces an entry becomes a record of its own kind, by
    // the options above, instead of one of the entry's kind.
    bool newKind = false;
    // Colours outside an entry's palette take the nearest entry instead of
    // failing the input.
    bool nearestColours = false;
    // Tell what would become of each entry, and write nothing.
    bool dryRun = false;
    // The manifest to rebuild from, and the archive whose records are kept
    // where the manifest's pictures are unchanged (empty: none).
    std::string manifest;
    std::string base;
};

// 0 the archive written (or, with dryRun, what it would be told), 1 a
// failed input or output (nothing written).
[[nodiscard]] ExitCode runPack(const PackCommand& command, std::ostream& out, std::ostream& err);

// The colour of --background: RRGGBB in hexadecimal, a '#' before it allowed.
[[nodiscard]] std::optional<Rgb> parseColour(const std::string& text);

}  // namespace grptool
