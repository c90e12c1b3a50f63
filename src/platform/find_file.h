// Finding a file whose name may differ in case from the one asked for. A disc
// mounted on a POSIX system keeps the case its image gives (often
// "graph.grp"), while the archive's name is spelled "GRAPH.GRP"; Windows
// finds both through its file system, and this lookup does the same here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grp::platform {

enum class FindStatus : std::uint8_t { Found, Missing, Ambiguous };

struct FoundFile {
    FindStatus status = FindStatus::Missing;
    // Found: the path to open (the one asked for when it exists as given).
    std::string path;
    // Ambiguous: every path of the folder whose last component matches,
    // sorted.
    std::vector<std::string> candidates;
};

// `path` itself when it names an existing entry; otherwise its last
// component looked up in its folder ignoring ASCII case: one match is
// found, several are ambiguous, none is missing. The folder part is taken
// as it is spelled.
[[nodiscard]] FoundFile findIgnoringCase(const std::string& path);

// What both programs say of an ambiguous lookup, after the path asked for:
// "several files match it ignoring case: A, B (give one as it is spelled)",
// each candidate shown as every message shows a path (common/printable.h).
[[nodiscard]] std::string severalMatch(const FoundFile& found);

}  // namespace grp::platform
