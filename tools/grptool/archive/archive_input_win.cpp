// Where an archive is read from, on Windows: paths through the wide file
// functions; standard input ("-") and anything that cannot be seeked (a
// pipe) read into memory, up to the limit, and then read through a
// temporary file (memory_stream.h);
// a folder stands for its GRAPH.GRP, which the file system finds in any
// case.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/memory_failure.h"
#include "common/printable.h"
#include "grptool/archive/archive_input.h"
#include "grptool/archive/memory_stream.h"
#include "platform/wide_text.h"

namespace grptool {
namespace {

using std::to_string;

std::string sizeText(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    return bytes % kGiB == 0 ? to_string(bytes / kGiB) + " GiB" : to_string(bytes) + " bytes";
}

ArchiveInput failure(const std::string& path, const std::string& why) {
    return ArchiveInput{{}, path, why};
}

// The whole of a stream that cannot be seeked, in memory up to the limit,
// then in a temporary file: what the stream holds beyond the limit is told
// by one byte read into no memory of its own.
ArchiveInput readIntoMemory(std::FILE* stream, const std::string& path, std::uint64_t memoryLimit) {
    std::vector<std::uint8_t> memory;
    const auto limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(memoryLimit, std::numeric_limits<std::size_t>::max()));
    constexpr std::size_t kFirst = std::size_t{1} << 16;
    for (;;) {
        const std::size_t used = memory.size();
        if (used == limit) {
            unsigned char more = 0;
            if (std::fread(&more, 1, 1, stream) == 1) {
                return failure(path, "the archive is larger than " + sizeText(memoryLimit) +
                                         ", the most grptool reads from a stream that cannot be "
                                         "seeked; copy it into a file first");
            }
            break;
        }
        if (used == memory.capacity()) {
            const std::size_t grown =
                used < limit / 2 ? std::min(limit, std::max(kFirst, 2 * used)) : limit;
            const std::string shown = grp::escapeControlBytes(path);
            const grp::MemoryUse use("the archive read from a stream", grown, &shown);
            memory.reserve(grown);
        }
        const std::size_t room = std::min(memory.capacity(), limit) - used;
        memory.resize(used + room);
        const std::size_t got = std::fread(memory.data() + used, 1, room, stream);
        memory.resize(used + got);
        if (got < room) break;
    }
    if (std::ferror(stream)) return failure(path, std::strerror(errno));
    MemoryStream file = openMemoryStream(memory);
    if (!file) return failure(path, "no temporary file can hold the archive read from a stream");
    return ArchiveInput{ArchiveFile(file.release()), path, {}};
}

ArchiveInput openStream(std::FILE* raw, const std::string& path, std::uint64_t memoryLimit) {
    ArchiveFile file(raw);
    struct _stat64 info {};
    if (_fstat64(_fileno(file.get()), &info) != 0) return failure(path, std::strerror(errno));
    if ((info.st_mode & _S_IFMT) == _S_IFDIR) return failure(path, "is a folder");
    // A pipe or a console cannot be seeked; a disc file can.
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file.get())));
    if ((info.st_mode & _S_IFMT) == _S_IFREG && GetFileType(handle) == FILE_TYPE_DISK) {
        // Standard input may have been read from before: the archive starts
        // at the file's first byte, where the record offsets count from.
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) return failure(path, std::strerror(errno));
        return ArchiveInput{std::move(file), path, {}};
    }
    return readIntoMemory(file.get(), path, memoryLimit);
}

ArchiveInput openPath(const std::string& path, std::uint64_t memoryLimit, bool inFolder) {
    const std::wstring wide = grp::platform::widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (!inFolder && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        const char last = path.back();
        const bool separated = last == '\\' || last == '/' || last == ':';
        const std::string archive = path + (separated ? "" : "\\") + "GRAPH.GRP";
        if (GetFileAttributesW(grp::platform::widen(archive).c_str()) == INVALID_FILE_ATTRIBUTES) {
            return failure(path, "the folder holds no GRAPH.GRP (in any case)");
        }
        return openPath(archive, memoryLimit, true);
    }
    errno = 0;
    std::FILE* raw = _wfopen(wide.c_str(), L"rb");
    if (raw == nullptr) return failure(path, std::strerror(errno != 0 ? errno : ENOENT));
    return openStream(raw, path, memoryLimit);
}

}  // namespace

ArchiveInput openArchiveInput(const std::string& argument, std::uint64_t memoryLimit) {
    if (argument.empty()) return failure(argument, std::strerror(ENOENT));
    if (argument != "-") return openPath(argument, memoryLimit, false);
    // A stream of its own over standard input, in binary mode, so that
    // closing the archive leaves standard input open.
    const int fd = _dup(_fileno(stdin));
    if (fd < 0) return failure(argument, std::strerror(errno));
    _setmode(fd, _O_BINARY);
    std::FILE* raw = _fdopen(fd, "rb");
    if (raw == nullptr) {
        const int why = errno;
        _close(fd);
        return failure(argument, std::strerror(why));
    }
    return openStream(raw, argument, memoryLimit);
}

}  // namespace grptool
