// `grptool list ARCHIVE`: one row per directory entry, in directory order,
// as a table or as one JSON object.
#pragma once

#include <ostream>
#include <string>

#include "grptool/commands/exit_code.h"

namespace grptool {

struct ListCommand {
    std::string archive;
    bool json = false;
    bool rawNames = false;
};

// 0 every entry sound, 3 some damaged (listed with their damage), 1 the
// archive or its directory cannot be read.
[[nodiscard]] ExitCode runList(const ListCommand& command, std::ostream& out, std::ostream& err);

}  // namespace grptool
