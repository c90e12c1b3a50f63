// The file operations whose safety depends on the operating system: opening
// the archive (a regular file only), and, within an output folder held by a
// handle, telling what already has an output file's name without following
// a link, creating a file that is sure to be new, and putting it in place of
// whatever has the final name. Failures are errno values (on Windows
// translated from the system's codes), so that one set of messages serves
// both systems.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace grp::platform {

struct OpenedFile {
    std::FILE* file = nullptr;  // open for reading, or nullptr
    std::string reason;         // why not, in words ("not a regular file")
};

// Opens `path` for reading when it is a regular file. A named pipe, a device
// or a folder is refused at once, without waiting for a pipe's writer.
[[nodiscard]] OpenedFile openRegularFile(const std::string& path);

// What has a name, its link (if it is one) not followed.
enum class Standing : std::uint8_t {
    Nothing,       // no entry of that name
    File,          // a regular file that may be replaced
    ReadOnlyFile,  // a regular file this process may not write
    Link,          // a symbolic link, whatever it points to
    Folder,
    Pipe,
    Device,
    Socket,
    Other,    // some other kind of entry
    Unknown,  // it cannot be told; `error` says why
};

// What a new file takes from the regular file it is to replace (POSIX; on
// Windows nothing is kept): the permission bits (without the set-id and
// sticky bits), and the owner and group where the process may set them, so
// that a private file stays private.
struct KeptAttributes {
    std::uint32_t mode = 0;  // 0 to 0777
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
};

// A folder that output files are made in, by their names: on POSIX a
// descriptor of the folder, opened once, so that what its path names later
// (the folder swapped for a link to another, say) does not move them; on
// Windows its path, as it has always been.
class OutputFolder {
  public:
    OutputFolder() = default;
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;
    ~OutputFolder();

    // Opens `path`: "" for the current folder, otherwise with or without
    // its trailing separator. False, with `error`, when it cannot be.
    [[nodiscard]] bool open(const std::string& path, int& error);
    [[nodiscard]] bool isOpen() const;

  private:
    friend struct FolderAccess;
#ifdef _WIN32
    std::string path;  // with its trailing separator, or empty
    bool opened = false;
#else
    int descriptor = -1;
#endif
};

// What has `name` in `folder`; for a File (or ReadOnlyFile), what a file
// that replaces it keeps, into `kept` when it is given.
[[nodiscard]] Standing standingAt(const OutputFolder& folder, const std::string& name, int& error,
                                  KeptAttributes* kept = nullptr);

// An advisory lock on a whole file, which every process that honours it sees
// whatever its process id means (other PID namespaces, other hosts of a
// network file system that passes locks on): flock on POSIX, LockFileEx on
// Windows (of one byte far beyond any file's end, so that it bars no read
// or write). It is held by a handle of its own and let go when this is
// destroyed or `release` is called.
class FileLock {
  public:
    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    [[nodiscard]] bool held() const;
    void release();

  private:
    friend struct LockAccess;
#ifdef _WIN32
    void* handle = nullptr;  // a HANDLE
#else
    int descriptor = -1;
#endif
};

// Creates `name` in `folder` as a new, empty file for writing: exclusively
// (an existing entry of that name, a link above all, is an EEXIST failure)
// and never through a link. Its mode is 0666 less the umask, or with `like`
// that of the file it will replace: created no wider than that, then given
// it, and its owner and group where they may be set (when it cannot have
// that group, its own group gets the bits of everyone else). With `lock`,
// the new file is locked there (a temporary that is being written: see
// removeUnheldFile); when another process took its lock first (the
// clean-up of another run, which found it before it was locked, and
// removes it), that is an EEXIST failure too; a file system without locks
// leaves `lock` not held. nullptr and `error` when it cannot be created.
[[nodiscard]] std::FILE* createNewFile(const OutputFolder& folder, const std::string& name,
                                       int& error, const KeptAttributes* like = nullptr,
                                       FileLock* lock = nullptr);

// Removes the regular file `name` of `folder` (a temporary some run left)
// only when its lock can be taken, so never one that a run, of whatever
// process id, is writing; and leaves it whenever that cannot be told: a
// file system without locks, a file this process may not open. True when
// it was removed.
bool removeUnheldFile(const OutputFolder& folder, const std::string& name);

// Gives `from` the name `to`, both in `folder`, in one step, replacing the
// file or link that has it (the link itself, not what it points to).
[[nodiscard]] bool replaceFile(const OutputFolder& folder, const std::string& from,
                               const std::string& to, int& error);

// Gives `from` the name `to`, both in `folder`, only while nothing has that
// name: EEXIST when something has. In one step where the file system can
// (renameat2's RENAME_NOREPLACE, a hard link; MoveFileExW on Windows),
// otherwise a look just before the rename.
[[nodiscard]] bool placeNewFile(const OutputFolder& folder, const std::string& from,
                                const std::string& to, int& error);

// The file that has a name, held open while this lives: on POSIX a
// descriptor of it (O_PATH on Linux, which asks no permission and opens no
// pipe or device), so that when a rename replaces that name the file's data
// is freed at the last close, wherever that happens, rather than inside the
// rename. Holds nothing on Windows, nor where the name holds no file.
class HeldFile {
  public:
    HeldFile() = default;
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    ~HeldFile();

    // Holds what `name` of `folder` is now (the link itself, not what it
    // points to); nothing held when it cannot be opened.
    [[nodiscard]] static HeldFile of(const OutputFolder& folder, const std::string& name);
    [[nodiscard]] bool held() const;

  private:
#ifndef _WIN32
    int descriptor = -1;
#endif
};

// Which file a path names and what it holds, as far as a change of it shows:
// the device and file number, the size and the times of its last change.
struct FileIdentity {
    std::uint64_t device = 0, file = 0, size = 0;
    std::int64_t modified = 0, changed = 0;  // nanoseconds, or the system's ticks
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// How taking the lock of an existing file went.
enum class LockTaken : std::uint8_t {
    Held,         // `lock` holds it
    Busy,         // another handle holds it
    Unsupported,  // the file system has no locks
    Failed,       // the file cannot be opened: `error`
};

// Takes, without waiting, the lock of the existing file `path` (followed
// when it is a link), as a writer that will replace it with a new file
// does; `identity` is that of the file locked. A lock that this process
// holds already through a descriptor it inherited (flock(1) around the
// program, on Linux) counts as held. On Windows the handle keeps
// the file from being replaced: `releaseBeforeReplacing` lets it go.
[[nodiscard]] LockTaken lockExistingFile(const std::string& path, FileLock& lock,
                                         FileIdentity& identity, int& error);
// What `path` names now (links followed), or nothing when it cannot be told.
[[nodiscard]] bool identityOf(const std::string& path, FileIdentity& identity);
// What the file of `lock` is now.
[[nodiscard]] bool identityOf(const FileLock& lock, FileIdentity& identity);
// Lets the lock go where its handle would keep the file it locks from being
// replaced (Windows); keeps it elsewhere.
void releaseBeforeReplacing(FileLock& lock);
// The process that holds the lock of the file `identity` names, where the
// system tells (Linux, a process of this PID namespace): its id and the
// name of its program; 0 when it cannot be told.
[[nodiscard]] unsigned long lockHolder(const FileIdentity& identity, std::string& program);

// Removes the file `name` of `folder`, allocating nothing (for a run that
// must end at once, as well).
void removeFile(const OutputFolder& folder, const char* name);

// Whether `error`, from a create or a rename, says the file system takes no
// file of that name (too long, or bytes it does not accept). Never on
// Windows, where such a name fails as any other creation does.
[[nodiscard]] bool refusesName(int error);

// Removes the file `path` (one of the temporaries), if it can.
void removeFile(const std::string& path);

[[nodiscard]] unsigned long processId();
// Whether a process of that id runs (true as well when that cannot be told).
[[nodiscard]] bool processRuns(unsigned long id);

// The names of a folder's entries; none when it cannot be read.
[[nodiscard]] std::vector<std::string> namesInFolder(const OutputFolder& folder);

}  // namespace grp::platform
