// The grptool commands, apart from their command line: each takes its
// options and the two output streams and gives the process exit code.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace grptool {

// 0 done, 1 an archive or file error, 2 a usage error.
enum ExitCode : int { kDone = 0, kFailed = 1, kUsage = 2, kDamaged = 3 };

struct ListCommand {
    std::string archive;
    bool json = false;
    bool rawNames = false;
};

struct ExtractCommand {
    std::string archive;
    std::string outputDir = ".";
    bool png = false;
    bool rawNames = false;
    // Only these entries are written (all when empty); earlier ones are still
    // decoded, for what they leave in the canvas.
    std::vector<std::string> names;
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
};

struct PackCommand {
    std::string archive;
    PackOptions options;
    bool append = false;
    bool rawNames = false;
    std::vector<std::string> images;
};

[[nodiscard]] int runList(const ListCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] int runExtract(const ExtractCommand& command, std::ostream& out, std::ostream& err);
[[nodiscard]] int runPack(const PackCommand& command, std::ostream& out, std::ostream& err);

// The file-system form of an entry name: UTF-8 from Shift-JIS unless the raw
// bytes are asked for or the bytes are not Shift-JIS.
[[nodiscard]] std::string fileNameOf(const std::string& entryName, bool rawNames);

// A JSON string literal of UTF-8 text; with `rawBytes`, every byte from 0x80
// on becomes \u00XX, so that names that are not UTF-8 stay valid JSON.
[[nodiscard]] std::string jsonString(const std::string& text, bool rawBytes);

}  // namespace grptool
