#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/file_access.h"

namespace grp::platform {

OpenedFile openRegularFile(const std::string& path) {
    // Without O_NONBLOCK, opening a named pipe waits for its writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {nullptr, std::strerror(errno)};
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const int error = errno;
        close(fd);
        return {nullptr, std::strerror(error)};
    }
    if (!S_ISREG(info.st_mode)) {
        close(fd);
        return {nullptr, "not a regular file"};
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return {nullptr, std::strerror(error)};
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return {nullptr, std::strerror(error)};
    }
    return {file, {}};
}

Standing standingAt(const std::string& path, int& error) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        error = errno;
        return error == ENOENT ? Standing::Nothing : Standing::Unknown;
    }
    if (S_ISLNK(info.st_mode)) return Standing::Link;
    if (S_ISDIR(info.st_mode)) return Standing::Folder;
    if (S_ISFIFO(info.st_mode)) return Standing::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return Standing::Device;
    if (S_ISSOCK(info.st_mode)) return Standing::Socket;
    if (!S_ISREG(info.st_mode)) return Standing::Other;
    // A file its owner made read-only is left to them, as opening it for
    // writing always refused; a read-only file system fails the creation.
    if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        error = EACCES;
        return Standing::ReadOnlyFile;
    }
    return Standing::File;
}

std::FILE* createNewFile(const std::string& path, int& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno;
        close(fd);
        unlink(path.c_str());
    }
    return file;
}

bool replaceFile(const std::string& from, const std::string& to, int& error) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
}

bool refusesName(int error) { return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ; }

void removeFile(const std::string& path) { std::remove(path.c_str()); }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool processRuns(unsigned long id) {
    // 0 and the values that do not fit pid_t would name groups or nothing.
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::vector<std::string> namesInFolder(const std::string& folder) {
    std::vector<std::string> names;
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, CloseDir> dir(opendir(folder.empty() ? "." : folder.c_str()));
    if (!dir) return names;
    while (const dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);
    return names;
}

}  // namespace grp::platform
