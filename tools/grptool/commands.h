// The grptool commands, apart from their command line: each takes its
// options and the two output streams and gives the process exit code.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "grptool/archive_writer.h"

namespace grptool {

// 0 done (the archive sound), 1 an archive or file error, 2 a usage error,
// 3 the command went through the archive and found damaged entries.
enum class ExitCode : int { Done = 0, Failed = 1, Usage = 2, Damaged = 3 };

struct ListCommand {
    std::string archive;
    bool json = false;
    bool rawNames = false;
};

// Decodes every entry as an extraction does, writing nothing.
struct TestCommand {
    std::string archive;
    unsigned threads = 0;  // -j: 0 for every core
    bool quiet = false;    // no progress line, no summary line
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
};

struct ExtractCommand {
    std::string archive;
    unsigned threads = 0;  // -j: 0 for every core
    // "-" is standard output, as with `toStdout`.
    std::string outputDir = ".";
    bool png = false;
    bool rawNames = false;
    // The one chosen picture to standard output, nothing else there.
    bool toStdout = false;
    // Files that exist already are kept, not replaced.
    bool noClobber = false;
    // No progress line.
    bool quiet = false;
    // The path of every file written, one a line on standard output.
    bool verbose = false;
    // Only the entries these NAMEs choose are written (all when empty): shell
    // patterns, matched ignoring ASCII case, with or without extension (see
    // entry_match.h). Earlier entries are still decoded, for what they leave
    // in the canvas.
    std::vector<std::string> names;
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
    // Set when standard output is a terminal, where no picture is written.
    bool stdoutIsTerminal = false;
};

struct PackCommand {
    std::string archive;
    PackOptions options;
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
    bool quiet = false;    // no progress line
    bool verbose = false;  // each input named on standard output as it is packed
};

[[nodiscard]] ExitCode runList(const ListCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] ExitCode runTest(const TestCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] ExitCode runExtract(const ExtractCommand& command, std::ostream& out,
                                  std::ostream& err);
// In pack.cpp.
[[nodiscard]] ExitCode runPack(const PackCommand& command, std::ostream& out, std::ostream& err);
// The colour of --background: RRGGBB in hexadecimal, a '#' before it allowed.
[[nodiscard]] std::optional<Rgb> parseColour(const std::string& text);

// The file-system form of an entry name: UTF-8 from Shift-JIS unless the raw
// bytes are asked for or the bytes are not Shift-JIS.
[[nodiscard]] std::string fileNameOf(const std::string& entryName, bool rawNames);

// A JSON string literal of text: UTF-8 as it is; with `rawBytes`, or when
// the text is not UTF-8, every byte from 0x80 on becomes the character
// U+00XX, so that names that are not UTF-8 stay valid JSON.
[[nodiscard]] std::string jsonString(const std::string& text, bool rawBytes);

}  // namespace grptool
