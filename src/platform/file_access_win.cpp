// windows.h first: the other headers build on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/file_access.h"
#include "platform/wide_text.h"

namespace grp::platform {

namespace {

// The system's code of the last failure as the errno value that tells the
// same.
int lastError() {
    switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        default: return EIO;
    }
}

// The byte whose lock marks a file as held: far beyond the end of any file
// the programs write (an archive stays below 4 GiB), since Windows bars
// the reads and writes of other handles over a locked range.
constexpr DWORD kLockedByteHigh = 0x40000000;  // at 2^62

// Takes the lock of `handle`'s file without waiting.
bool lockByte(HANDLE handle) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockedByteHigh;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) !=
           0;
}

FileIdentity identityFrom(const BY_HANDLE_FILE_INFORMATION& info) {
    const auto wide = [](DWORD high, DWORD low) {
        return (static_cast<std::uint64_t>(high) << 32) | low;
    };
    return {info.dwVolumeSerialNumber, wide(info.nFileIndexHigh, info.nFileIndexLow),
            wide(info.nFileSizeHigh, info.nFileSizeLow),
            static_cast<std::int64_t>(
                wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
            static_cast<std::int64_t>(
                wide(info.ftCreationTime.dwHighDateTime, info.ftCreationTime.dwLowDateTime))};
}

bool identityOfHandle(HANDLE handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) return false;
    identity = identityFrom(info);
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

struct LockAccess {
    static void*& handle(FileLock& lock) { return lock.handle; }
    static HANDLE handle(const FileLock& lock) { return lock.handle; }
};

FileLock::FileLock(FileLock&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        handle = std::exchange(other.handle, nullptr);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return handle != nullptr; }

void FileLock::release() {
    // Closing the file's last handle lets its lock go.
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

OpenedFile openRegularFile(const std::string& path) {
    errno = 0;
    std::FILE* file = _wfopen(widen(path).c_str(), L"rb");
    if (file == nullptr) return {nullptr, std::strerror(errno)};
    return {file, {}};
}

// The path behind an output folder, and a name in it.
struct FolderAccess {
    static std::string pathOf(const OutputFolder& folder, const std::string& name) {
        return folder.path + name;
    }
    static const std::string& path(const OutputFolder& folder) { return folder.path; }
};

OutputFolder::~OutputFolder() = default;

bool OutputFolder::open(const std::string& folder, int&) {
    // Windows keeps the folder's path, as it always has.
    path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') {
        path += '\\';
    }
    opened = true;
    return true;
}

bool OutputFolder::isOpen() const { return opened; }

Standing standingAt(const OutputFolder& folder, const std::string& name, int& error,
                    KeptAttributes*) {
    const std::string path = FolderAccess::pathOf(folder, name);
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = lastError();
        return error == ENOENT ? Standing::Nothing : Standing::Unknown;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Standing::Folder;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = EACCES;
        return Standing::ReadOnlyFile;
    }
    return Standing::File;
}

std::FILE* createNewFile(const OutputFolder& folder, const std::string& name, int& error,
                         const KeptAttributes*, FileLock* lock) {
    const std::wstring wide = widen(FolderAccess::pathOf(folder, name));
    // A locked file is shared for reading, for the clean-up of other runs
    // to try its lock, and for deletion, for it to take its name while the
    // lock's handle is open.
    const DWORD share = lock != nullptr ? FILE_SHARE_READ | FILE_SHARE_DELETE : 0;
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return nullptr;
    }
    if (lock != nullptr) {
        lock->release();
        HANDLE copy = nullptr;
        if (lockByte(handle)) {
            // A handle of the same file holds the lock once the stream is
            // closed, until the file has its name or is removed.
            if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS) != 0) {
                LockAccess::handle(*lock) = copy;
            }
        } else if (GetLastError() == ERROR_LOCK_VIOLATION) {
            // Another run's clean-up found it first, and removes it.
            CloseHandle(handle);
            error = EEXIST;
            return nullptr;
        }
    }
    // The descriptor owns the handle from here on, the stream the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        error = EMFILE;
        CloseHandle(handle);
        DeleteFileW(wide.c_str());
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno != 0 ? errno : EMFILE;
        _close(fd);
        DeleteFileW(wide.c_str());
    }
    return file;
}

HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;

HeldFile HeldFile::of(const OutputFolder&, const std::string&) { return {}; }

bool HeldFile::held() const { return false; }

bool replaceFile(const OutputFolder& folder, const std::string& from, const std::string& to,
                 int& error) {
    if (MoveFileExW(widen(FolderAccess::pathOf(folder, from)).c_str(),
                    widen(FolderAccess::pathOf(folder, to)).c_str(),
                    MOVEFILE_REPLACE_EXISTING) != 0) {
        return true;
    }
    error = lastError();
    return false;
}

bool removeUnheldFile(const OutputFolder& folder, const std::string& name) {
    const HANDLE handle =
        CreateFileW(widen(FolderAccess::pathOf(folder, name)).c_str(), GENERIC_READ | DELETE,
                    kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) != 0 &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        lockByte(handle)) {
        // The file locked is the one removed, whatever its name names.
        FILE_DISPOSITION_INFO gone{TRUE};
        removed = SetFileInformationByHandle(handle, FileDispositionInfo, &gone, sizeof gone) != 0;
    }
    CloseHandle(handle);
    return removed;
}

bool placeNewFile(const OutputFolder& folder, const std::string& from, const std::string& to,
                  int& error) {
    if (MoveFileExW(widen(FolderAccess::pathOf(folder, from)).c_str(),
                    widen(FolderAccess::pathOf(folder, to)).c_str(), 0) != 0) {
        return true;
    }
    error = lastError();
    return false;
}

LockTaken lockExistingFile(const std::string& path, FileLock& lock, FileIdentity& identity,
                           int& error) {
    lock.release();
    const HANDLE handle = CreateFileW(widen(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = lastError();
        return LockTaken::Failed;
    }
    if (!identityOfHandle(handle, identity)) {
        error = lastError();
        CloseHandle(handle);
        return LockTaken::Failed;
    }
    if (!lockByte(handle)) {
        const bool busy = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(handle);
        return busy ? LockTaken::Busy : LockTaken::Unsupported;
    }
    LockAccess::handle(lock) = handle;
    return LockTaken::Held;
}

bool identityOf(const std::string& path, FileIdentity& identity) {
    const HANDLE handle = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool told = identityOfHandle(handle, identity);
    CloseHandle(handle);
    return told;
}

bool identityOf(const FileLock& lock, FileIdentity& identity) {
    return lock.held() && identityOfHandle(LockAccess::handle(lock), identity);
}

// An open handle keeps a file from being replaced.
void releaseBeforeReplacing(FileLock& lock) { lock.release(); }

unsigned long lockHolder(const FileIdentity&, std::string& program) {
    program.clear();
    return 0;
}

void removeFile(const OutputFolder& folder, const char* name) {
    // On the stack: nothing is allocated (this also runs when memory ran
    // out). The path is UTF-8, as every path of the programs.
    char path[32768];
    wchar_t wide[32768];
    const std::string& in = FolderAccess::path(folder);
    if (std::snprintf(path, sizeof path, "%s%s", in.c_str(), name) <
            static_cast<int>(sizeof path) &&
        MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, static_cast<int>(std::size(wide))) > 0) {
        DeleteFileW(wide);
    }
}

bool refusesName(int) { return false; }

void removeFile(const std::string& path) { DeleteFileW(widen(path).c_str()); }

unsigned long processId() { return GetCurrentProcessId(); }

bool processRuns(unsigned long id) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool runs = GetExitCodeProcess(process, &code) == 0 || code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

std::vector<std::string> namesInFolder(const OutputFolder& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(widen(FolderAccess::pathOf(folder, "*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(narrow(found.cFileName));
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    return names;
}

}  // namespace grp::platform
