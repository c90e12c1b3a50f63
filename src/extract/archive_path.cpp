#include "extract/archive_path.h"

#include <algorithm>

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

std::string makeEntryName(const std::string& storedName) {
    return platform::fileNameOf(storedName.substr(0, storedName.find('.')));
}

}  // namespace grp
