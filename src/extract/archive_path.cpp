#include "extract/archive_path.h"

#include <algorithm>
#ifndef _WIN32
#include <filesystem>
#include <system_error>
#endif

#include "platform/platform.h"

namespace grp {

std::string drivePath(const std::string& argument) {
    if (argument.empty()) return {};
    return std::string(1, argument.front()) + ":\\GRAPH";
}

std::string finishArchivePath(const std::string& path) {
    const auto lastSeparator =
        std::find_if(path.rbegin(), path.rend(), platform::isPathSeparator).base();
    const auto dot = std::find(lastSeparator, path.end(), '.');
    return std::string(path.begin(), dot) + ".GRP";
}

#ifndef _WIN32
std::string archivePathOf(const std::string& chosen) {
    std::error_code ec;
    if (!chosen.empty() && (chosen.back() == '/' || std::filesystem::is_directory(chosen, ec))) {
        return chosen + (chosen.back() == '/' ? "" : "/") + "GRAPH.GRP";
    }
    return finishArchivePath(chosen);
}
#endif

std::string makeEntryName(const std::string& storedName) {
    return platform::fileNameOf(storedName.substr(0, storedName.find('.')));
}

}  // namespace grp
