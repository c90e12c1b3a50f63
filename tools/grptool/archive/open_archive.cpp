#include "grptool/archive/open_archive.h"

#include "common/limits.h"
#include "common/printable.h"
#include "extract/damage.h"

namespace grptool {

ArchiveInput openArchive(const std::string& argument, std::ostream& err) {
    ArchiveInput input = openArchiveInput(argument);
    if (!input.file) {
        err << "error: " << grp::escapeControlBytes(input.path) << ": "
            << grp::escapeControlBytes(input.error) << '\n';
    }
    return input;
}

std::optional<grp::Directory> readDirectory(std::FILE* file, const std::string& shownPath,
                                            std::vector<std::uint8_t>& buffer, std::ostream& err) {
    buffer.resize(grp::kDirectoryBufferSize);
    const auto loaded = grp::loadDirectory(file, buffer);
    if (const grp::Directory* directory = loaded.value()) return *directory;
    // A directory that cannot be read is most often a file of another kind
    // given by mistake: that comes first, the damage after it.
    err << "error: " << grp::escapeControlBytes(shownPath)
        << ": not a GRAPH.GRP archive: " << grp::describe(loaded.damage()) << '\n';
    return std::nullopt;
}

}  // namespace grptool
