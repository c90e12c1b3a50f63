// Where a run's messages go. Standard output carries the countdown, the
// completion line and the fixed failure lines; standard error carries our
// own warnings and errors, each on a line of its own.
#pragma once

#include <ostream>

namespace grp {

struct Console {
    std::ostream& out;
    std::ostream& err;
    // When both streams share a terminal, the countdown's "\r" leaves the
    // cursor behind the count; a warning then first returns to column 0.
    bool clearLineBeforeWarning = false;
};

}  // namespace grp
