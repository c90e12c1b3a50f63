// `grptool test ARCHIVE`: every entry decoded as an extraction decodes it,
// nothing written; a summary of what was found.
#pragma once

#include <ostream>
#include <string>

#include "grptool/commands/exit_code.h"

namespace grptool {

// Decodes every entry as an extraction does, writing nothing.
struct TestCommand {
    std::string archive;
    unsigned threads = 0;  // -j: 0 for every core
    bool quiet = false;    // no progress line, no summary line
    // Progress on standard error; set when it is a terminal.
    bool progress = false;
};

// 0 every entry sound, 3 some damaged (each told by its warning), 1 the
// archive cannot be read.
[[nodiscard]] ExitCode runTest(const TestCommand& command, std::ostream& out, std::ostream& err);

}  // namespace grptool
