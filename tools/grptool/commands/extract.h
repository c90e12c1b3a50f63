// `grptool extract ARCHIVE [NAME ...]`: the pictures that grp2bmp writes,
// as BMP or PNG files in a folder of the user's choice, or one of them to
// standard output.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "grptool/commands/exit_code.h"
#include "grptool/picture/png_write.h"

namespace grptool {

struct ExtractCommand {
    std::string archive;
    unsigned threads = 0;  // -j: 0 for every core
    // "-" is standard output, as with `toStdout`.
    std::string outputDir = ".";
    bool png = false;
    // --png-level: the compression level of PNG files (png_write.h).
    int pngLevel = kDefaultPngLevel;
    bool rawNames = false;
    // The one chosen picture to standard output, nothing else there.
    bool toStdout = false;
    // Files that exist already are kept, not replaced.
    bool noClobber = false;
    // No progress line and no summary: only warnings and errors.
    bool quiet = false;
    // The path of every file written, one a line on standard output.
    bool verbose = false;
    // grptool-manifest.json beside the files (archive/manifest.h).
    bool manifest = false;
    // Only the entries these NAMEs choose are written (all when empty): shell
    // patterns, matched ignoring ASCII case, with or without extension (see
    // archive/entry_match.h). Earlier entries are still decoded, for what
    // they leave in the canvas.
    std::vector<std::string> names;
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
    // Set when standard output is a terminal, where no picture is written.
    bool stdoutIsTerminal = false;
};

// 0 every chosen entry sound, 3 some damaged, 1 the archive cannot be read,
// a NAME chooses nothing or a file cannot be written, 2 standard output
// asked for other than one picture, or with a manifest.
[[nodiscard]] ExitCode runExtract(const ExtractCommand& command, std::ostream& out,
                                  std::ostream& err);

}  // namespace grptool
