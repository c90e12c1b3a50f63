#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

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

FileIdentity identityFrom(const struct stat& info) {
    constexpr std::int64_t kSecond = 1000000000;
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * kSecond + info.st_mtim.tv_nsec,
            static_cast<std::int64_t>(info.st_ctim.tv_sec) * kSecond + info.st_ctim.tv_nsec};
}

// Whether a failed flock says that another handle holds the lock (rather
// than that this file system has none).
bool heldElsewhere(int error) { return error == EWOULDBLOCK || error == EAGAIN; }

// Opens a file to be locked: for reading and writing where it may (a
// network file system takes an exclusive lock only of a file open for
// writing), else for reading. Never a link's target with `noFollow`.
int openForLock(int at, const char* name, bool noFollow) {
    const int flags = O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0);
    const int fd = openat(at, name, O_RDWR | flags);
    if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM && errno != ETXTBSY)) {
        return fd;
    }
    return openat(at, name, O_RDONLY | flags);
}

// The descriptors of the locks lockExistingFile took, which are not
// inherited ones.
std::mutex g_takenMutex;
std::set<int> g_taken;

#ifdef __linux__
bool tookLock(int fd) {
    const std::lock_guard lock(g_takenMutex);
    return g_taken.contains(fd);
}

// Whether a descriptor this process inherited, other than `except`, holds
// the flock of the file `info` names: from a parent that holds it for the
// run (flock(1) around the program), which makes it this process's own.
// Linux tells it in /proc/self/fdinfo; elsewhere, never.
bool holdsLockAlready(const struct stat& info, int except) {
    struct CloseDir {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, CloseDir> fds(opendir("/proc/self/fd"));
    if (!fds) return false;
    const int listing = dirfd(fds.get());
    while (const dirent* entry = readdir(fds.get())) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == except || fd == listing ||
            tookLock(fd)) {
            continue;
        }
        struct stat other {};
        if (fstat(fd, &other) != 0 || other.st_dev != info.st_dev || other.st_ino != info.st_ino) {
            continue;
        }
        std::ifstream fdinfo("/proc/self/fdinfo/" + std::string(entry->d_name));
        std::string line;
        while (std::getline(fdinfo, line)) {
            if (line.starts_with("lock:") && line.find(" FLOCK ") != std::string::npos &&
                line.find(" WRITE ") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}
#endif

}  // namespace

struct LockAccess {
    static int& descriptor(FileLock& lock) { return lock.descriptor; }
    static int descriptor(const FileLock& lock) { return lock.descriptor; }
};

FileLock::FileLock(FileLock&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

bool FileLock::held() const { return descriptor >= 0; }

void FileLock::release() {
    if (descriptor < 0) return;
    {
        const std::lock_guard lock(g_takenMutex);
        g_taken.erase(descriptor);
    }
    // Closing the last descriptor of the open file lets its flock go.
    close(descriptor);
    descriptor = -1;
}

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
                         const KeptAttributes* like, FileLock* lock) {
    const int at = FolderAccess::descriptor(folder);
    const mode_t mode = like != nullptr ? static_cast<mode_t>(like->mode & 0777) : 0666;
    const int fd =
        openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    if (lock != nullptr) {
        lock->release();
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (heldElsewhere(errno)) {
                // Another run's clean-up found it between its creation and
                // now, and removes it: another name is taken.
                close(fd);
                error = EEXIST;
                return nullptr;
            }
            // No locks on this file system: written unlocked, which the
            // clean-up of other runs, unable to lock it, leaves.
        } else {
            // A descriptor of the same open file holds the lock once the
            // stream is closed, until the file has its name or is removed.
            LockAccess::descriptor(*lock) = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        }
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

HeldFile::HeldFile(HeldFile&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        if (descriptor >= 0) close(descriptor);
        descriptor = std::exchange(other.descriptor, -1);
    }
    return *this;
}

HeldFile::~HeldFile() {
    if (descriptor >= 0) close(descriptor);
}

HeldFile HeldFile::of(const OutputFolder& folder, const std::string& name) {
    HeldFile file;
#ifdef O_PATH
    // A descriptor of this kind takes no record lock and lets none go when
    // it is closed.
    file.descriptor =
        openat(FolderAccess::descriptor(folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
    (void)folder;
    (void)name;
#endif
    return file;
}

bool HeldFile::held() const { return descriptor >= 0; }

bool removeUnheldFile(const OutputFolder& folder, const std::string& name) {
    const int at = FolderAccess::descriptor(folder);
    const int fd = openForLock(at, name.c_str(), true);
    if (fd < 0) return false;
    struct stat opened {};
    bool removed = false;
    if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Locked here: no run writes it. Removed while the name is still
        // that file (a run that removed it first let its lock go only
        // after the removal, so the name cannot have moved on to another
        // run's file since).
        struct stat named {};
        if (fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
            removed = unlinkat(at, name.c_str(), 0) == 0;
        }
    }
    close(fd);
    return removed;
}

bool placeNewFile(const OutputFolder& folder, const std::string& from, const std::string& to,
                  int& error) {
    const int at = FolderAccess::descriptor(folder);
#ifdef __linux__
    if (renameat2(at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        error = errno;
        return false;
    }
#endif
    // A hard link fails where the name is taken; then the temporary's
    // name goes.
    if (linkat(at, from.c_str(), at, to.c_str(), 0) == 0) {
        unlinkat(at, from.c_str(), 0);
        return true;
    }
    if (errno == EEXIST) {
        error = EEXIST;
        return false;
    }
    // No hard links here: a look, then the rename.
    struct stat info {};
    if (fstatat(at, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        error = EEXIST;
        return false;
    }
    return replaceFile(folder, from, to, error);
}

namespace {

void noteTaken(FileLock& lock, int fd) {
    {
        const std::lock_guard held(g_takenMutex);
        g_taken.insert(fd);
    }
    LockAccess::descriptor(lock) = fd;
}

}  // namespace

LockTaken lockExistingFile(const std::string& path, FileLock& lock, FileIdentity& identity,
                           int& error) {
    lock.release();
    const int fd = openForLock(AT_FDCWD, path.c_str(), false);
    if (fd < 0) {
        error = errno;
        return LockTaken::Failed;
    }
    const int locked = flock(fd, LOCK_EX | LOCK_NB);
    const int why = errno;
    // Looked at once locked: what the writer before left is what is read.
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = errno;
        close(fd);
        return LockTaken::Failed;
    }
    identity = identityFrom(info);
#ifdef __linux__
    if (locked != 0 && heldElsewhere(why) && holdsLockAlready(info, fd)) {
        // Held for this process by the one that started it; against the
        // other processes it started with that descriptor, which count it
        // as theirs as well, a lock of another kind (on this kernel
        // independent of flock) is taken too.
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (fcntl(fd, F_OFD_SETLK, &whole) == 0) {
            noteTaken(lock, fd);
            return LockTaken::Held;
        }
    }
#endif
    if (locked != 0) {
        close(fd);
        if (heldElsewhere(why)) return LockTaken::Busy;
        error = why;
        return LockTaken::Unsupported;
    }
    noteTaken(lock, fd);
    return LockTaken::Held;
}

bool identityOf(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    identity = identityFrom(info);
    return true;
}

bool identityOf(const FileLock& lock, FileIdentity& identity) {
    struct stat info {};
    if (!lock.held() || fstat(LockAccess::descriptor(lock), &info) != 0) return false;
    identity = identityFrom(info);
    return true;
}

void releaseBeforeReplacing(FileLock&) {}

unsigned long lockHolder(const FileIdentity& identity, std::string& program) {
#ifdef __linux__
    // "1: FLOCK  ADVISORY  WRITE 4711 08:02:1311 0 EOF", the device as
    // major:minor in hexadecimal; a waiting lock's line has "->" after the
    // number, and a holder outside this PID namespace is not listed.
    std::ifstream locks("/proc/locks");
    std::string line;
    const auto device = static_cast<dev_t>(identity.device);
    while (std::getline(locks, line)) {
        std::istringstream words(line);
        std::string number, kind, advisory, mode, where;
        unsigned long process = 0;
        if (!(words >> number >> kind) || kind != "FLOCK" ||
            !(words >> advisory >> mode >> process >> where) || mode != "WRITE") {
            continue;
        }
        unsigned major = 0, minor = 0;
        unsigned long long file = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &file) != 3 ||
            file != identity.file || major != ::major(device) || minor != ::minor(device) ||
            process == 0) {
            continue;
        }
        std::ifstream name("/proc/" + std::to_string(process) + "/comm");
        if (!std::getline(name, program)) program.clear();
        return process;
    }
#else
    (void)identity;
#endif
    program.clear();
    return 0;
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
