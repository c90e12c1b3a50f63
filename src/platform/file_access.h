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

// Creates `name` in `folder` as a new, empty file for writing: exclusively
// (an existing entry of that name, a link above all, is an EEXIST failure)
// and never through a link. Its mode is 0666 less the umask, or with `like`
// that of the file it will replace: created no wider than that, then given
// it, and its owner and group where they may be set (when it cannot have
// that group, its own group gets the bits of everyone else). nullptr and
// `error` when it cannot be created.
[[nodiscard]] std::FILE* createNewFile(const OutputFolder& folder, const std::string& name,
                                       int& error, const KeptAttributes* like = nullptr);

// Gives `from` the name `to`, both in `folder`, in one step, replacing the
// file or link that has it (the link itself, not what it points to).
[[nodiscard]] bool replaceFile(const OutputFolder& folder, const std::string& from,
                               const std::string& to, int& error);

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
