/*
 * Copies the bytes into a temporary file and rewinds it; the file is owned by the handle, then the
 * descriptor, then the stream, and a failure closes whichever owns it.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "grptool/archive/memory_stream.h"

namespace grptool {
namespace {

// A new temporary file, deleted by the system when its last handle is
// closed, open for reading and writing.
std::FILE* temporaryFile() {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"grp", 0, name) == 0) {
        return nullptr;
    }
    const HANDLE handle =
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // GetTempFileNameW, given 0, has already created the file, and no delete-on-close handle
        // exists to remove it.
        DeleteFileW(name);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "w+b");
    // The descriptor owns the handle by now, so _close releases both.
    if (file == nullptr) _close(fd);
    return file;
}

}  // namespace

MemoryStream openMemoryStream(std::span<const std::uint8_t> bytes) {
    MemoryStream file(temporaryFile());
    if (!file) {
        errno = EIO;
        return file;
    }
    // Flushing brings out a failed buffered write here, not during later reads; no bytes count as
    // written in full, 0 of 0.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
        std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        errno = EIO;
        return {};
    }
    return file;
}

}  // namespace grptool
