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

namespace {

// Gives the new file `fd` the owner, group and mode of the file it replaces,
// as far as the process may. The owner and group first, since a change of
// owner may clear mode bits. Where they cannot be set, the file keeps the
// mode it was created with, no wider than `like` less the umask.
void keepAttributes(int fd, const KeptAttributes& like) {
    mode_t mode = static_cast<mode_t>(like.mode & 0777);
    const auto group = static_cast<gid_t>(like.group);
    if (fchown(fd, static_cast<uid_t>(like.owner), group) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), group) != 0) {
        // The group's bits were for a group this file does not have: its
        // own group gets what everyone else gets.
        struct stat info {};
        if (fstat(fd, &info) != 0 || info.st_gid != group) {
            mode = (mode & ~static_cast<mode_t>(070)) | ((mode & 07) << 3);
        }
    }
    // A file system that keeps no modes refuses: the mode of the creation
    // stands.
    (void)fchmod(fd, mode);
}

}  // namespace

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

// The descriptor behind an output folder.
struct FolderAccess {
    static int descriptor(const OutputFolder& folder) { return folder.descriptor; }
};

OutputFolder::~OutputFolder() {
    if (descriptor >= 0) close(descriptor);
}

bool OutputFolder::open(const std::string& path, int& error) {
    if (descriptor >= 0) close(descriptor);
    descriptor = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) error = errno;
    return descriptor >= 0;
}

bool OutputFolder::isOpen() const { return descriptor >= 0; }

Standing standingAt(const OutputFolder& folder, const std::string& name, int& error,
                    KeptAttributes* kept) {
    const int at = FolderAccess::descriptor(folder);
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return error == ENOENT ? Standing::Nothing : Standing::Unknown;
    }
    if (S_ISLNK(info.st_mode)) return Standing::Link;
    if (S_ISDIR(info.st_mode)) return Standing::Folder;
    if (S_ISFIFO(info.st_mode)) return Standing::Pipe;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return Standing::Device;
    if (S_ISSOCK(info.st_mode)) return Standing::Socket;
    if (!S_ISREG(info.st_mode)) return Standing::Other;
    if (kept != nullptr) {
        *kept = {static_cast<std::uint32_t>(info.st_mode & 0777), info.st_uid, info.st_gid};
    }
    // A file its owner made read-only is left to them, as opening it for
    // writing always refused; a read-only file system fails the creation.
    if (faccessat(at, name.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
        error = EACCES;
        return Standing::ReadOnlyFile;
    }
    return Standing::File;
}

std::FILE* createNewFile(const OutputFolder& folder, const std::string& name, int& error,
                         const KeptAttributes* like) {
    const int at = FolderAccess::descriptor(folder);
    const mode_t mode = like != nullptr ? static_cast<mode_t>(like->mode & 0777) : 0666;
    const int fd =
        openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (like != nullptr) keepAttributes(fd, *like);
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        error = errno;
        close(fd);
        unlinkat(at, name.c_str(), 0);
    }
    return file;
}

bool replaceFile(const OutputFolder& folder, const std::string& from, const std::string& to,
                 int& error) {
    const int at = FolderAccess::descriptor(folder);
    if (renameat(at, from.c_str(), at, to.c_str()) == 0) return true;
    error = errno;
    return false;
}

void removeFile(const OutputFolder& folder, const char* name) {
    unlinkat(FolderAccess::descriptor(folder), name, 0);
}

bool refusesName(int error) { return error == ENAMETOOLONG || error == EINVAL || error == EILSEQ; }

void removeFile(const std::string& path) { std::remove(path.c_str()); }

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

bool processRuns(unsigned long id) {
    // 0 and the values that do not fit pid_t would name groups or nothing.
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) return true;
    return kill(static_cast<pid_t>(id), 0) == 0 || errno != ESRCH;
}

std::vector<std::string> namesInFolder(const OutputFolder& folder) {
    std::vector<std::string> names;
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    // A descriptor of its own, which closedir closes, read from the start.
    const int fd = dup(FolderAccess::descriptor(folder));
    if (fd < 0) return names;
    const std::unique_ptr<DIR, CloseDir> dir(fdopendir(fd));
    if (!dir) {
        close(fd);
        return names;
    }
    rewinddir(dir.get());
    while (const dirent* entry = readdir(dir.get())) names.emplace_back(entry->d_name);
    return names;
}

}  // namespace grp::platform
