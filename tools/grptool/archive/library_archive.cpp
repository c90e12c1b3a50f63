#include "grptool/archive/library_archive.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <new>

#include "common/printable.h"

namespace grptool {
namespace {

// Positions past 2 GiB: records lie up to 4 GiB and 16 MiB into an archive.
int seekTo(std::FILE* file, std::int64_t offset, int whence) {
#ifdef _WIN32
    return _fseeki64(file, offset, whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}
std::int64_t positionOf(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

// The library calls these one at a time for an archive, so the stream's
// one position is never shared between two reads.
long long readAt(void* context, std::uint64_t offset, void* into, std::size_t size) {
    std::FILE* file = static_cast<std::FILE*>(context);
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    if (seekTo(file, static_cast<std::int64_t>(offset), SEEK_SET) != 0) return -1;
    const std::size_t got = std::fread(into, 1, size, file);
    if (got < size && std::ferror(file) != 0) {
        std::clearerr(file);
        return -1;
    }
    std::clearerr(file);
    return static_cast<long long>(got);
}

long long sizeOf(void* context) {
    std::FILE* file = static_cast<std::FILE*>(context);
    if (seekTo(file, 0, SEEK_END) != 0) return -1;
    const std::int64_t end = positionOf(file);
    return end < 0 ? -1 : static_cast<long long>(end);
}

}  // namespace

LibraryArchive openLibraryArchive(const ArchiveInput& input, const std::string& shownPath,
                                  std::ostream& err) {
    const grp2bmp_reader reader{readAt, sizeOf, input.file.get()};
    grp2bmp_archive* opened = nullptr;
    const grp2bmp_status status = grp2bmp_open_reader(&reader, &opened);
    if (status == GRP2BMP_OK) return LibraryArchive(opened);
    if (status == GRP2BMP_ERROR_NO_MEMORY) throw std::bad_alloc();
    if (status != GRP2BMP_ERROR_DIRECTORY) {
        tellLibraryFailure(shownPath, err);
        return nullptr;
    }
    // A directory that cannot be read is most often a file of another kind
    // given by mistake: that comes first, the damage after it.
    err << "error: " << grp::escapeControlBytes(shownPath)
        << ": not a GRAPH.GRP archive: " << grp2bmp_last_error() << '\n';
    return nullptr;
}

void tellLibraryFailure(const std::string& shownPath, std::ostream& err) {
    err << "error: " << grp::escapeControlBytes(shownPath) << ": "
        << grp::escapeControlBytes(grp2bmp_last_error()) << '\n';
}

bool libraryCallDone(grp2bmp_status status, const std::string& shownPath, std::ostream& err) {
    if (status == GRP2BMP_OK) return true;
    if (status == GRP2BMP_ERROR_NO_MEMORY) throw std::bad_alloc();
    tellLibraryFailure(shownPath, err);
    return false;
}

}  // namespace grptool
