// A file written whole or not at all. It is written under a temporary name
// in the same folder, created as a new file (never through a link, never
// over anything), and only when every write and the close have succeeded
// does it take the final name, in one rename. Until then a file of the final
// name keeps its content; a link of that name is replaced, not followed. A
// file that replaces another keeps its mode, and its owner and group where
// the process may set them (POSIX); a new one is 0666 less the umask. Every
// step goes through one handle on the folder (HeldFolder, or one for the
// file), so what the folder's path names meanwhile does not move it.
//
// The temporary is ".NAME.grp2bmp-tmp-PID-N" beside NAME (for a long NAME,
// ".grp2bmp-tmp-PID-N"), and it is locked (platform::FileLock) from its
// creation until it has the final name or is removed. A failure removes it;
// one left by a process that was killed is removed by the next process that
// writes into that folder, once its lock can be taken: a process id means
// nothing in another PID namespace or on another host of a network file
// system, a lock does. Where the lock cannot be had (a file system without
// locks) or the id is of a process that runs here, the file is left.
// Nothing is synced to the disk: a crash of the whole system may still lose
// the latest files. Under a FinishGate the file a rename replaces is held
// open across it and handed to the gate, which lets it go later: its blocks
// are freed at that last close instead of inside the rename.
#pragma once

#include <cstdint>
#include <cstdio>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/file_access.h"

namespace grp {

enum class OutputFailure : std::uint8_t {
    None,
    NotCreated,   // the folder takes no new file of that name (permission, no
                  // such folder, a read-only file of that name)
    NameRefused,  // the file system takes no file of that name
    InTheWay,     // a folder, pipe, device or socket has the name: left alone
    WriteFailed,  // a write, the close or the rename failed
};

// Where the pictures of several entries are written at once, a file takes
// its final name only after the files of the entries before it have taken
// theirs, and never when the run ends at an earlier entry: OutputFile's
// finish first waits at the gate set on its thread for that turn.
class FinishGate {
  public:
    // Waits until the entries before this one are done; false when the run
    // ended at one of them and this file is no longer wanted.
    virtual bool waitForTurn() = 0;
    // Takes the file that this one replaced (held open), to let it go once
    // the entry is done: its data is freed then, and not in the rename,
    // while the files after it wait for their turn.
    virtual void keepReplaced(platform::HeldFile replaced) = 0;

  protected:
    ~FinishGate() = default;
};

// Removes the temporaries this process is writing, for a run that must end
// at once (common/memory_failure.h): it allocates nothing.
void removeTemporariesOfThisRun();

// While this lives, the output files whose paths begin with `path` (their
// folder as OutputFile::create is given it: empty for the current folder,
// else with its trailing separator) are made relative to one handle on that
// folder, opened here: a folder swapped for a link afterwards does not move
// them (POSIX; Windows keeps the path). A path that no HeldFolder holds gets
// a handle for each file.
class HeldFolder {
  public:
    explicit HeldFolder(const std::string& path);
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    ~HeldFolder();

  private:
    std::string path;
};

// A temporary of this process that may exist: its folder and name.
struct LiveTemporary {
    std::shared_ptr<const platform::OutputFolder> folder;
    std::string name;
};

// The gate of the calling thread while this lives.
class ScopedFinishGate {
  public:
    explicit ScopedFinishGate(FinishGate& gate);
    ScopedFinishGate(const ScopedFinishGate&) = delete;
    ScopedFinishGate& operator=(const ScopedFinishGate&) = delete;
    ~ScopedFinishGate();

  private:
    FinishGate* previous;
};

// Waits at the calling thread's gate, if it has one: for a writer that must
// see the files of the entries before its own (such as the test whether a
// file of its name exists). True when there is no gate.
[[nodiscard]] bool waitForFinishTurn();

// What finish does with a file that has the final name meanwhile.
enum class Placing : std::uint8_t {
    Replace,     // replaces it (the file or link, never what a link points to)
    OnlyIfFree,  // leaves it, and fails as InTheWay: for a writer that found
                 // the name free and must not replace what another made since
};

class OutputFile {
  public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // an unfinished file is closed and removed

    // Starts the file that will have the name `path` (its bytes go to the
    // file functions unchanged): creates its temporary.
    [[nodiscard]] bool create(const std::string& path, Placing placing = Placing::Replace);
    [[nodiscard]] bool write(std::span<const std::uint8_t> bytes);
    // Closes the temporary and gives it the final name (once the thread's
    // gate lets it); on failure it is removed.
    [[nodiscard]] bool finish();
    // Closes and removes the temporary.
    void discard();

    // The last failure: its kind and, for the message that reports it, what
    // failed and the system's reason, "cannot create (Permission denied)".
    [[nodiscard]] OutputFailure failureKind() const { return lastKind; }
    [[nodiscard]] const std::string& failure() const { return lastFailure; }

    // The temporary's name is recognised by this mark.
    static constexpr const char* kTemporaryMark = ".grp2bmp-tmp-";

  private:
    // `error` is the errno of the failed call, taken right after it.
    bool fail(OutputFailure kind, const char* what, int error);
    bool refuse(OutputFailure kind, std::string what);
    // After a failed create or rename: what the error makes of it.
    bool failCreating(int error);

    // The temporary, noted among those of the run while it may exist.
    void noteTemporary();
    void forgetTemporary();

    // The stream's buffer: rows are a few hundred bytes, and with the
    // default buffer of a few kilobytes a file would cost a system call
    // every few kilobytes. Declared before `stream`, so it outlives it.
    std::unique_ptr<char[]> buffer;
    std::FILE* stream = nullptr;
    std::shared_ptr<platform::OutputFolder> folder;  // the files are made in
    std::string finalPath;                           // as given, for the messages
    std::string finalName;                           // in `folder`
    std::string temporaryName;                       // in `folder`, while it exists
    platform::FileLock lock;                         // of the temporary, while it exists
    Placing placing = Placing::Replace;
    std::list<LiveTemporary>::iterator live;
    bool noted = false;
    OutputFailure lastKind = OutputFailure::None;
    std::string lastFailure;
};

}  // namespace grp
