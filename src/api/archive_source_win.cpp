// A library archive's bytes on Windows: the file opened through the wide
// functions from its UTF-8 path, or the caller's bytes in a temporary file
// that the system deletes when its last handle is closed (Windows has no
// fopencookie or fmemopen). Each stream is the file opened once more from
// the source's handle, so it reads the file the source opened, at a
// position of its own.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "api/archive_source.h"
#include "platform/wide_text.h"

namespace grp::api {
namespace {

// The system's code of the last failure as the errno value that tells the
// same, for the words the Linux build gives.
int lastErrno() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        default: return EIO;
    }
}

std::string lastErrorText() { return std::strerror(lastErrno()); }

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(platform::widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The GRAPH.GRP of a folder: the file system finds it in any case.
std::string folderFile(const std::string& folder) {
    const char last = folder.back();
    const bool separated = last == '\\' || last == '/' || last == ':';
    return folder + (separated ? "" : "\\") + "GRAPH.GRP";
}

// A new temporary file holding `size` bytes, deleted by the system when its
// last handle is closed; INVALID_HANDLE_VALUE when none can be made.
HANDLE temporaryFileOf(const std::uint8_t* bytes, std::size_t size) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"grp", 0, name) == 0) {
        return INVALID_HANDLE_VALUE;
    }
    // Shared for reading and deleting, so that the streams can open it again.
    const HANDLE handle = CreateFileW(
        name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD why = GetLastError();
        DeleteFileW(name);
        SetLastError(why);
        return INVALID_HANDLE_VALUE;
    }
    // WriteFile takes at most a DWORD of bytes a call: 1 GiB at a time.
    constexpr std::size_t kPart = std::size_t{1} << 30;
    for (std::size_t done = 0; done < size;) {
        const auto part = static_cast<DWORD>(std::min(kPart, size - done));
        DWORD written = 0;
        if (WriteFile(handle, bytes + done, part, &written, nullptr) == 0 || written == 0) {
            const DWORD why = GetLastError();
            CloseHandle(handle);
            SetLastError(why);
            return INVALID_HANDLE_VALUE;
        }
        done += written;
    }
    return handle;
}

}  // namespace

std::shared_ptr<const ArchiveSource> ArchiveSource::openPath(const std::string& path,
                                                             std::string& error) {
    std::string opened = path;
    if (!opened.empty() && isFolder(opened)) {
        opened = folderFile(opened);
        if (GetFileAttributesW(platform::widen(opened).c_str()) == INVALID_FILE_ATTRIBUTES) {
            error = path + ": the folder holds no GRAPH.GRP (in any case)";
            return nullptr;
        }
        if (isFolder(opened)) {
            error = opened + ": is a folder";
            return nullptr;
        }
    }
    // Shared as _wfopen shares a file it reads: others may read and write
    // it, not delete or rename it while it is open.
    const HANDLE handle = CreateFileW(platform::widen(opened).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = opened + ": " + lastErrorText();
        return nullptr;
    }
    std::shared_ptr<ArchiveSource> source(new ArchiveSource);
    source->file = handle;
    // A pipe, a console or a device such as NUL cannot be read at any
    // position; a disc file can.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        error =
            opened + ": not a file that can be read at any position (read it into memory first)";
        return nullptr;
    }
    return source;
}

std::shared_ptr<const ArchiveSource> ArchiveSource::fromMemory(const void* bytes, std::size_t size,
                                                               std::string& error) {
    const HANDLE handle = temporaryFileOf(static_cast<const std::uint8_t*>(bytes), size);
    if (handle == INVALID_HANDLE_VALUE) {
        error = "no temporary file can hold the archive in memory: " + lastErrorText();
        return nullptr;
    }
    std::shared_ptr<ArchiveSource> source(new ArchiveSource);
    source->file = handle;
    return source;
}

std::shared_ptr<const ArchiveSource> ArchiveSource::fromReader(ReadAt readAt, SizeOf sizeOf,
                                                               std::string& error) {
    const long long told = sizeOf();
    if (told < 0) {
        error = "the reader cannot tell the archive's size";
        return nullptr;
    }
    const auto size = static_cast<std::uint64_t>(told);
    std::vector<std::uint8_t> bytes;
    // A MiB a call; the size told is the caller's, so the buffer grows
    // only with what the reader gives.
    constexpr std::size_t kPart = std::size_t{1} << 20;
    while (bytes.size() < size) {
        const std::size_t at = bytes.size();
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(kPart, size - at));
        bytes.resize(at + part);
        const long long got = readAt(at, bytes.data() + at, part);
        if (got <= 0 || static_cast<std::uint64_t>(got) > part) {
            bytes.resize(at);
            break;
        }
        bytes.resize(at + static_cast<std::size_t>(got));
    }
    return fromMemory(bytes.data(), bytes.size(), error);
}

ArchiveSource::~ArchiveSource() {
    if (file != nullptr) CloseHandle(file);
}

Stream openStream(std::shared_ptr<const ArchiveSource> source) {
    // Every access the source's handle has is shared, so the file opens
    // again whatever the source opened it with.
    const HANDLE again = ReOpenFile(source->handle(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (again == INVALID_HANDLE_VALUE) {
        throw std::system_error(lastErrno(), std::generic_category(),
                                "the archive cannot be opened again for a reader");
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(again), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        const int why = errno;
        CloseHandle(again);
        throw std::system_error(why, std::generic_category(), "no stream for a reader");
    }
    std::FILE* stream = _fdopen(fd, "rb");
    if (stream == nullptr) {
        const int why = errno;
        _close(fd);
        throw std::system_error(why, std::generic_category(), "no stream for a reader");
    }
    return Stream(stream);
}

}  // namespace grp::api
