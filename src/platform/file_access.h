// The file operations whose safety depends on the operating system: opening
// the archive (a regular file only), telling what already has an output
// file's name without following a link, creating a file that is sure to be
// new, and putting it in place of whatever has the final name. Failures are
// errno values (on Windows translated from the system's codes), so that one
// set of messages serves both systems.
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

[[nodiscard]] Standing standingAt(const std::string& path, int& error);

// Creates `path` as a new, empty file for writing: exclusively (an existing
// entry of that name, a link above all, is an EEXIST failure) and never
// through a link. nullptr and `error` when it cannot.
[[nodiscard]] std::FILE* createNewFile(const std::string& path, int& error);

// Gives `from` the name `to` in one step, replacing the file or link that
// has it (the link itself, not what it points to).
[[nodiscard]] bool replaceFile(const std::string& from, const std::string& to, int& error);

// Whether `error`, from a create or a rename, says the file system takes no
// file of that name (too long, or bytes it does not accept). Never on
// Windows, where such a name fails as any other creation does.
[[nodiscard]] bool refusesName(int error);

// Removes the file `path` (one of the temporaries), if it can.
void removeFile(const std::string& path);

[[nodiscard]] unsigned long processId();
// Whether a process of that id runs (true as well when that cannot be told).
[[nodiscard]] bool processRuns(unsigned long id);

// The names of a folder's entries ("" is the current folder); none when it
// cannot be read.
[[nodiscard]] std::vector<std::string> namesInFolder(const std::string& folder);

}  // namespace grp::platform
