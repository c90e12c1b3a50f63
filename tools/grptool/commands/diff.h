// `grptool diff A B`: which entries two archives share, and whether each
// shared entry's picture is what extraction writes on both sides: the same
// record bytes, the same pixels from other bytes, or different pixels (how
// many, and the box around them).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "grptool/commands/exit_code.h"

namespace grptool {

// The most bytes of A's pictures held at once while B's are compared with
// them: a tiny archive may point thousands of entries at one record that
// fills the canvas, and holding all of their pictures would take gigabytes.
// When the shared entries' pictures take more, the archives are walked again
// for each further share of them; a real archive needs one walk of each.
inline constexpr std::uint64_t kHeldPictureBytes = std::uint64_t{128} << 20;

struct DiffCommand {
    std::string archiveA;
    std::string archiveB;
    bool json = false;
    unsigned threads = 0;  // -j: 0 for every core
    // See kHeldPictureBytes; smaller in tests, to walk in several shares.
    std::uint64_t heldPictureBytes = kHeldPictureBytes;
};

// Entries are matched by their stored names (the bytes), a name that
// repeats by its place among the entries of that name. Each side is
// decoded as `extract` decodes it, earlier pictures' leftovers included,
// and the pictures are compared colour by colour as their files show them.
// Damaged entries are warned about (the line starting with the archive's
// path) and compared as extraction leaves them: with no picture, or with
// the picture written after the warning. As diff(1) and cmp(1): Same when
// every shared entry's picture is the same and no entry is on one side only,
// Differ otherwise, Trouble when an archive cannot be read.
[[nodiscard]] ExitCode runDiff(const DiffCommand& command, std::ostream& out, std::ostream& err);

}  // namespace grptool
