/*
 * String work, apart from one folder lookup, that makes archive paths from arguments and file base
 * names from stored entry names. Both sides cut at the first '.', but a path is searched only
 * behind its last separator, while a stored name is cut wherever the '.' stands.
 */
#include "extract/archive_path.h"

#include <algorithm>
#include <utility>
#ifndef _WIN32
#include <filesystem>
#include <system_error>
#endif

#include "common/shift_jis.h"
#include "platform/platform.h"

namespace grp {

std::string drivePath(const std::string& argument) {
    if (argument.empty()) return {};
    return std::string(1, argument.front()) + ":\\GRAPH";
}

bool namesTheDriveAlone(const std::string& argument) {
    if (argument.size() <= 1) return true;
    // The size test above guarantees that argument[1] exists; three characters pass only as a
    // letter, ':' and a separator.
    if (argument.size() > 3 || argument[1] != ':') return false;
    return argument.size() == 2 || argument[2] == '\\' || argument[2] == '/';
}

std::string finishArchivePath(const std::string& path) {
    // base() of the reverse match points just behind the last separator, or at the start of the
    // path when there is none.
    const auto lastSeparator =
        std::find_if(path.rbegin(), path.rend(), platform::isPathSeparator).base();
    // Without a '.' this is path.end(), so the whole path is kept and only gains the extension.
    const auto dot = std::find(lastSeparator, path.end(), '.');
    return std::string(path.begin(), dot) + ".GRP";
}

#ifndef _WIN32
std::string archivePathOf(const std::string& chosen) {
    std::error_code ec;
    // With ec passed, a lookup that fails gives false instead of throwing, and the path is then
    // finished as a file's.
    if (!chosen.empty() && (chosen.back() == '/' || std::filesystem::is_directory(chosen, ec))) {
        return chosen + (chosen.back() == '/' ? "" : "/") + "GRAPH.GRP";
    }
    return finishArchivePath(chosen);
}
#endif

// A '.' is never the second byte of a Shift-JIS character (those are 0x40
// and above), so the stored bytes are cut before they are converted.
EntryName entryNameOf(const std::string& storedName) {
    NameText text = nameTextOf(std::string_view(storedName).substr(0, storedName.find('.')));
    return {platform::fileNameOf(std::move(text.text)), text.shiftJis};
}

std::string makeEntryName(const std::string& storedName) { return entryNameOf(storedName).name; }

std::string makeRawEntryName(const std::string& storedName) {
    return platform::fileNameOf(storedName.substr(0, storedName.find('.')));
}

}  // namespace grp
