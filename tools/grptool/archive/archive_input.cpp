#include "grptool/archive/archive_input.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/memory_failure.h"
#include "common/printable.h"
#include "platform/find_file.h"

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

// The whole of a stream that cannot be seeked, in memory, then read through
// a stream over that memory. The memory grows by doubling up to the limit
// and never past it: what the stream holds beyond the limit is told by one
// byte read into no memory of its own.
ArchiveInput readIntoMemory(std::FILE* stream, const std::string& path, std::uint64_t memoryLimit) {
    auto memory = std::make_unique<std::vector<std::uint8_t>>();
    const auto limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(memoryLimit, std::numeric_limits<std::size_t>::max()));
    constexpr std::size_t kFirst = std::size_t{1} << 16;
    for (;;) {
        const std::size_t used = memory->size();
        if (used == limit) {
            unsigned char more = 0;
            if (std::fread(&more, 1, 1, stream) == 1) {
                return failure(path, "the archive is larger than " + sizeText(memoryLimit) +
                                         ", the most grptool reads from a stream that cannot be "
                                         "seeked; copy it into a file first");
            }
            break;
        }
        if (used == memory->capacity()) {
            const std::size_t grown =
                used < limit / 2 ? std::min(limit, std::max(kFirst, 2 * used)) : limit;
            const std::string shown = grp::escapeControlBytes(path);
            const grp::MemoryUse use("the archive read from a stream", grown, &shown);
            memory->reserve(grown);
        }
        const std::size_t room = std::min(memory->capacity(), limit) - used;
        memory->resize(used + room);
        const std::size_t got = std::fread(memory->data() + used, 1, room, stream);
        memory->resize(used + got);
        if (got < room) break;
    }
    if (std::ferror(stream)) return failure(path, std::strerror(errno));
    // fmemopen takes no null buffer: an empty archive still gets one byte
    // to point at, of which the stream shows none.
    if (memory->empty()) memory->reserve(1);
    std::FILE* file = fmemopen(memory->data(), memory->size(), "rb");
    if (file == nullptr) return failure(path, std::strerror(errno));
    return ArchiveInput{ArchiveFile(file, ArchiveCloser(std::move(memory))), path, {}};
}

// The GRAPH.GRP of a folder, as grp2bmp looks it up.
ArchiveInput openInFolder(const std::string& folder, std::uint64_t memoryLimit);

ArchiveInput openStream(std::FILE* raw, const std::string& path, std::uint64_t memoryLimit) {
    ArchiveFile file(raw);
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0) return failure(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) return failure(path, "is a folder");
    if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) {
        // Standard input may have been read from before: the archive starts
        // at the file's first byte, where the record offsets count from.
        if (std::fseek(file.get(), 0, SEEK_SET) != 0) return failure(path, std::strerror(errno));
        return ArchiveInput{std::move(file), path, {}};
    }
    return readIntoMemory(file.get(), path, memoryLimit);
}

// A folder stands for its GRAPH.GRP; a file name that does not exist as
// given is looked up in its folder ignoring case, by grp2bmp's rule
// (platform/find_file.h), so that a disc mounted with lower-case names opens
// by the name the README gives.
ArchiveInput openPath(const std::string& path, std::uint64_t memoryLimit, bool inFolder) {
    struct stat info {};
    if (!inFolder && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return openInFolder(path, memoryLimit);
    }
    const grp::platform::FoundFile found = grp::platform::findIgnoringCase(path);
    if (found.status == grp::platform::FindStatus::Ambiguous) {
        return failure(path, grp::platform::severalMatch(found));
    }
    const std::string& opened =
        found.status == grp::platform::FindStatus::Found ? found.path : path;
    std::FILE* raw = std::fopen(opened.c_str(), "rb");
    if (raw == nullptr) return failure(opened, std::strerror(errno));
    return openStream(raw, opened, memoryLimit);
}

ArchiveInput openInFolder(const std::string& folder, std::uint64_t memoryLimit) {
    const std::string asked =
        folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "GRAPH.GRP";
    const grp::platform::FoundFile found = grp::platform::findIgnoringCase(asked);
    switch (found.status) {
        case grp::platform::FindStatus::Found: return openPath(found.path, memoryLimit, true);
        case grp::platform::FindStatus::Missing:
            return failure(folder, "the folder holds no GRAPH.GRP (in any case)");
        case grp::platform::FindStatus::Ambiguous: break;
    }
    std::string names;
    for (const std::string& candidate : found.candidates) {
        names += (names.empty() ? "" : ", ") + candidate;
    }
    return failure(folder, "the folder holds more than one GRAPH.GRP, differing in case: " + names);
}

}  // namespace

ArchiveInput openArchiveInput(const std::string& argument, std::uint64_t memoryLimit) {
    if (argument != "-") return openPath(argument, memoryLimit, false);
    // A stream of its own over standard input, so that closing the archive
    // leaves standard input open.
    const int fd = dup(STDIN_FILENO);
    if (fd < 0) return failure(argument, std::strerror(errno));
    std::FILE* raw = fdopen(fd, "rb");
    if (raw == nullptr) {
        const int why = errno;
        close(fd);
        return failure(argument, std::strerror(why));
    }
    return openStream(raw, argument, memoryLimit);
}

}  // namespace grptool
