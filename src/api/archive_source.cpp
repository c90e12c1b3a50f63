/*
 * Builds an archive source on one of three backings (an open descriptor, a byte vector or the
 * caller's functions) and puts ordinary stdio streams over it. A read on a stream goes through
 * readCursor to readAt, which checks for a reader first, then for a descriptor, and otherwise
 * copies from the vector. The position lives in each stream's Cursor and is passed down as an
 * offset, so streams share the source but no read position. Each Cursor also holds a share of the
 * source, which keeps the descriptor open until the last stream and the last outside holder are
 * gone.
 */
#include "api/archive_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "platform/find_file.h"

namespace grp::api {
namespace {

// Returns an empty string on failure, with `error` set; openPath tests for that. The slash is
// added only where needed: "lib" and "lib/" both ask for "lib/GRAPH.GRP".
std::string folderFile(const std::string& folder, std::string& error) {
    const std::string asked =
        folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "GRAPH.GRP";
    const platform::FoundFile found = platform::findIgnoringCase(asked);
    switch (found.status) {
        case platform::FindStatus::Found: return found.path;
        case platform::FindStatus::Missing:
            error = folder + ": the folder holds no GRAPH.GRP (in any case)";
            return {};
        case platform::FindStatus::Ambiguous: break;
    }
    error = folder + ": the folder holds more than one GRAPH.GRP, differing in case";
    return {};
}

// What a stream reads through: the source and the stream's own position.
struct Cursor {
    std::shared_ptr<const ArchiveSource> source;
    std::uint64_t position = 0;
};

// A failed read leaves the position where it was. A short read advances by what came, so the next
// call continues there, and 0 tells stdio the end is reached.
ssize_t readCursor(void* cookie, char* into, std::size_t n) {
    auto& cursor = *static_cast<Cursor*>(cookie);
    const long long got = cursor.source->readAt(cursor.position, into, n);
    if (got < 0) return -1;
    cursor.position += static_cast<std::uint64_t>(got);
    return static_cast<ssize_t>(got);
}

// Works out the new position before storing it, so a refused seek changes nothing. From position
// 100, SEEK_CUR with -30 gives 70, while -101 gives EINVAL. A position past the end is accepted;
// how a read there ends is up to readAt.
int seekCursor(void* cookie, off64_t* offset, int whence) {
    auto& cursor = *static_cast<Cursor*>(cookie);
    long long base = 0;
    if (whence == SEEK_CUR) {
        base = static_cast<long long>(cursor.position);
    } else if (whence == SEEK_END) {
        base = cursor.source->size();
        if (base < 0) return -1;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    // Positions are at most a file's size plus a 32-bit offset: no sum of
    // them comes near the limits of long long, but a stream takes any
    // offset, so the sum is checked.
    if ((*offset > 0 && base > std::numeric_limits<long long>::max() - *offset) ||
        base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    cursor.position = static_cast<std::uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(cursor.position);
    return 0;
}

// Dropping the Cursor drops its share of the source, which may be the last one and so close the
// descriptor.
int closeCursor(void* cookie) {
    const std::unique_ptr<Cursor> freed(static_cast<Cursor*>(cookie));
    return 0;
}

}  // namespace

std::shared_ptr<const ArchiveSource> ArchiveSource::openPath(const std::string& path,
                                                             std::string& error) {
    std::string opened = path;
    // The first pass opens `path` itself; only if that is a folder does a second pass open the
    // file found in it. A GRAPH.GRP that is itself a folder is refused by the file type test on
    // the second pass.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Not blocking: a FIFO without a writer would hold the call.
        const int fd = ::open(opened.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            error = opened + ": " + std::strerror(errno);
            return nullptr;
        }
        // The source owns the descriptor from here on, so each return below, and the `continue`
        // for a folder, closes it through the destructor. The private constructor rules out
        // make_shared.
        std::shared_ptr<ArchiveSource> source(new ArchiveSource);
        source->fd = fd;
        struct stat info {};
        if (fstat(fd, &info) != 0) {
            error = opened + ": " + std::strerror(errno);
            return nullptr;
        }
        if (S_ISDIR(info.st_mode) && attempt == 0) {
            opened = folderFile(opened, error);
            if (opened.empty()) return nullptr;
            continue;
        }
        if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
            error = opened +
                    ": not a file that can be read at any position (read it into memory first)";
            return nullptr;
        }
        return source;
    }
    error = opened + ": is a folder";
    return nullptr;
}

std::shared_ptr<const ArchiveSource> ArchiveSource::fromMemory(const void* bytes, std::size_t size,
                                                               std::string&) {
    std::shared_ptr<ArchiveSource> source(new ArchiveSource);
    const auto* first = static_cast<const std::uint8_t*>(bytes);
    // With a size of 0 the pointer is never used, so it may be null; the source then reads as at
    // its end from the start.
    if (size != 0) source->bytes.assign(first, first + size);
    return source;
}

// Calls neither function here: a reader that fails shows it only at the first readAt or size.
std::shared_ptr<const ArchiveSource> ArchiveSource::fromReader(ReadAt readAt, SizeOf sizeOf,
                                                               std::string& /*error*/) {
    std::shared_ptr<ArchiveSource> source(new ArchiveSource);
    source->reader = std::move(readAt);
    source->readerSize = std::move(sizeOf);
    return source;
}

ArchiveSource::~ArchiveSource() {
    if (fd >= 0) ::close(fd);
}

long long ArchiveSource::readAt(std::uint64_t offset, void* into, std::size_t n) const {
    if (reader) {
        const std::lock_guard lock(readerMutex);
        // A reader that claims more than it was asked for read nothing sound.
        const long long got = reader(offset, into, n);
        // Asked for 4096 bytes, an answer of 5000 becomes -1; passed on, it would move the cursor
        // past bytes never delivered. Negative answers pass through as failures.
        return got > static_cast<long long>(n) ? -1 : got;
    }
    if (fd < 0) {
        // Must come before the subtraction, which would wrap for an offset past the end. With 10
        // bytes held, offset 8 and n 4 give 2 bytes.
        if (offset >= bytes.size()) return 0;
        const std::size_t got =
            std::min<std::uint64_t>(n, bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes.data() + offset, got);
        return static_cast<long long>(got);
    }
    // Such an offset would not survive the cast to off_t, and no file reaches that far, so it
    // counts as the end.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
        if (got >= 0) return got;
        // A signal that interrupts the read before any byte came is no failure, so the read is
        // tried again.
        if (errno != EINTR) return -1;
    }
}

long long ArchiveSource::size() const {
    if (readerSize) {
        const std::lock_guard lock(readerMutex);
        return readerSize();
    }
    if (fd < 0) return static_cast<long long>(bytes.size());
    struct stat info {};
    if (fstat(fd, &info) != 0) return -1;
    // fstat gives no useful st_size for a block device, so its end is sought instead. This moves
    // the descriptor's shared offset, which is harmless because pread ignores it.
    if (S_ISBLK(info.st_mode)) {
        const off_t end = ::lseek(fd, 0, SEEK_END);
        return end < 0 ? -1 : static_cast<long long>(end);
    }
    return static_cast<long long>(info.st_size);
}

Stream openStream(std::shared_ptr<const ArchiveSource> source) {
    auto cursor = std::make_unique<Cursor>(Cursor{std::move(source), 0});
    const cookie_io_functions_t functions{readCursor, nullptr, seekCursor, closeCursor};
    std::FILE* stream = fopencookie(cursor.get(), "rb", functions);
    if (stream == nullptr) throw std::bad_alloc();
    // Ownership passes to the stream only once it exists; had fopencookie failed, the unique_ptr
    // would still free the cursor during the throw.
    cursor.release();  // closeCursor frees it
    return Stream(stream);
}

}  // namespace grp::api
