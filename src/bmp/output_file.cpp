#include "bmp/output_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/memory_failure.h"
#include "common/printable.h"
#include "platform/file_access.h"
#include "platform/platform.h"

namespace grp {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
// A final name longer than this gets the short temporary name, so that the
// temporary's longer name does not fail where the final one would not.
constexpr std::size_t kLongName = 200;
// Temporaries of this process that exist already (left by an earlier one of
// the same id) are passed over this many times.
constexpr int kCreateAttempts = 100;

std::atomic<unsigned> g_temporaryCount{0};

constexpr const char* kMadeMeanwhile = "was made by another writer meanwhile (left as it is)";

// The temporaries of this process that may exist, for a run that ends at
// once. Nothing is allocated or freed while the lock is held: an entry is
// spliced in from a list made before, and out into one destroyed after.
std::mutex g_temporariesMutex;
std::list<LiveTemporary> g_temporaries;

// The folders held open by HeldFolder, by their paths as output paths spell
// them, with how many hold each.
std::mutex g_heldMutex;
std::map<std::string, std::pair<std::shared_ptr<platform::OutputFolder>, int>, std::less<>> g_held;

std::shared_ptr<platform::OutputFolder> heldFolder(std::string_view folder) {
    const std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(folder);
    return it == g_held.end() ? nullptr : it->second.first;
}

thread_local FinishGate* t_finishGate = nullptr;

std::string_view folderOf(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && !platform::isPathSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

// The temporary's name beside the file `name`, in the same folder.
std::string temporaryName(const std::string& name, unsigned long process, unsigned count) {
    const std::string mark = std::string(OutputFile::kTemporaryMark) + std::to_string(process) +
                             "-" + std::to_string(count);
    if (name.size() > kLongName) return mark;
    return "." + name + mark;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary's name, or 0 when the name is not one.
unsigned long processOfTemporary(std::string_view name) {
    const std::string_view mark = OutputFile::kTemporaryMark;
    const auto at = name.rfind(mark);
    if (name.empty() || name.front() != '.' || at == std::string_view::npos) return 0;
    const std::string_view tail = name.substr(at + mark.size());
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos || !allDigits(tail.substr(0, dash)) ||
        !allDigits(tail.substr(dash + 1))) {
        return 0;
    }
    unsigned long process = 0;
    const char* end = tail.data() + dash;
    const auto [stop, problem] = std::from_chars(tail.data(), end, process);
    return problem == std::errc() && stop == end ? process : 0;
}

// Removes, once a process for each folder, the temporaries that processes
// which no longer run left in it (killed while they wrote): those of no
// process of this id here, and whose lock no run holds.
void removeLeftTemporaries(std::string_view path, const platform::OutputFolder& folder) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> cleaned;
    const std::lock_guard lock(mutex);
    if (!cleaned.emplace(path).second) return;
    const unsigned long self = platform::processId();
    for (const std::string& name : platform::namesInFolder(folder)) {
        const unsigned long process = processOfTemporary(name);
        if (process == 0 || process == self || platform::processRuns(process)) continue;
        int error = 0;
        if (platform::standingAt(folder, name, error) == platform::Standing::File) {
            (void)platform::removeUnheldFile(folder, name);
        }
    }
}

const char* kindOf(platform::Standing standing) {
    switch (standing) {
        case platform::Standing::Folder: return "a folder";
        case platform::Standing::Pipe: return "a named pipe";
        case platform::Standing::Device: return "a device";
        case platform::Standing::Socket: return "a socket";
        default: return "a special file";
    }
}

}  // namespace

void removeTemporariesOfThisRun() {
    const std::lock_guard lock(g_temporariesMutex);
    for (const LiveTemporary& t : g_temporaries) platform::removeFile(*t.folder, t.name.c_str());
}

HeldFolder::HeldFolder(const std::string& path) : path(path) {
    auto opened = std::make_shared<platform::OutputFolder>();
    int error = 0;
    const bool open = opened->open(path, error);
    const std::lock_guard lock(g_heldMutex);
    auto& [folder, holders] = g_held[path];
    if (holders++ == 0 || !folder) folder = open ? std::move(opened) : nullptr;
}

HeldFolder::~HeldFolder() {
    std::shared_ptr<platform::OutputFolder> last;  // closed after the lock is let go
    const std::lock_guard lock(g_heldMutex);
    const auto it = g_held.find(path);
    if (it == g_held.end() || --it->second.second > 0) return;
    last = std::move(it->second.first);
    g_held.erase(it);
}

ScopedFinishGate::ScopedFinishGate(FinishGate& gate) : previous(t_finishGate) {
    t_finishGate = &gate;
}

ScopedFinishGate::~ScopedFinishGate() { t_finishGate = previous; }

bool waitForFinishTurn() { return t_finishGate == nullptr || t_finishGate->waitForTurn(); }

OutputFile::~OutputFile() { discard(); }

void OutputFile::noteTemporary() {
    std::list<LiveTemporary> one;
    one.push_back({folder, temporaryName});
    const std::lock_guard lock(g_temporariesMutex);
    live = one.begin();
    g_temporaries.splice(g_temporaries.end(), one);
    noted = true;
}

void OutputFile::forgetTemporary() {
    if (!noted) return;
    std::list<LiveTemporary> gone;  // destroyed after the lock is let go
    const std::lock_guard lock(g_temporariesMutex);
    gone.splice(gone.begin(), g_temporaries, live);
    noted = false;
}

bool OutputFile::create(const std::string& path, Placing placing) {
    discard();
    this->placing = placing;
    finalPath = path;
    lastKind = OutputFailure::None;
    lastFailure.clear();
    const std::string_view folderPath = folderOf(path);
    finalName = path.substr(folderPath.size());
    // The folder held for the run, or one opened for this file: what its
    // path names may change, the folder the file is made in does not.
    int error = 0;
    folder = heldFolder(folderPath);
    if (!folder) {
        auto opened = std::make_shared<platform::OutputFolder>();
        if (!opened->open(std::string(folderPath), error)) return failCreating(error);
        folder = std::move(opened);
    }
    removeLeftTemporaries(folderPath, *folder);

    platform::KeptAttributes kept;
    bool keeps = false;
    const platform::Standing standing = platform::standingAt(*folder, finalName, error, &kept);
    if (placing == Placing::OnlyIfFree && standing != platform::Standing::Nothing &&
        standing != platform::Standing::Unknown) {
        return refuse(OutputFailure::InTheWay, kMadeMeanwhile);
    }
    switch (standing) {
        case platform::Standing::File: keeps = true; break;
        case platform::Standing::Nothing:
        case platform::Standing::Link: break;
        case platform::Standing::ReadOnlyFile:
            return fail(OutputFailure::NotCreated, "cannot create", error);
        case platform::Standing::Unknown:
            // A name too long to look up is one too long to create; any
            // other reason the creation tells in its own words.
            if (platform::refusesName(error)) return failCreating(error);
            break;
#ifdef _WIN32
        // A folder of that name fails the creation, as it always has.
        case platform::Standing::Folder:
            return fail(OutputFailure::NotCreated, "cannot create", EISDIR);
#endif
        default:
            return refuse(OutputFailure::InTheWay,
                          std::string("is ") + kindOf(standing) + ", not a file (left as it is)");
    }

    const unsigned long process = platform::processId();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporaryName = grp::temporaryName(finalName, process, g_temporaryCount++);
        error = 0;
        // Noted before it exists, so that a run ended at once leaves none.
        noteTemporary();
        stream =
            platform::createNewFile(*folder, temporaryName, error, keeps ? &kept : nullptr, &lock);
        if (stream != nullptr) break;
        forgetTemporary();
        temporaryName.clear();
        if (error != EEXIST) break;
    }
    if (stream == nullptr) return failCreating(error);
    // Not cleared: the stream writes it before it reads it.
    if (!buffer) {
        const std::string shown = escapeControlBytes(finalPath);
        const MemoryUse use("the buffer of the file", kBufferSize, &shown);
        buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
    }
    std::setvbuf(stream, buffer.get(), _IOFBF, kBufferSize);
    return true;
}

bool OutputFile::write(std::span<const std::uint8_t> bytes) {
    if (stream == nullptr) return false;
    if (bytes.empty()) return true;
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        return fail(OutputFailure::WriteFailed, "write failed", errno);
    }
    return true;
}

bool OutputFile::finish() {
    if (stream == nullptr) return false;
    errno = 0;
    const int closed = std::fclose(stream);
    int error = errno;
    stream = nullptr;
    if (closed != 0) {
        discard();
        return fail(OutputFailure::WriteFailed, "write failed", error);
    }
    // Where files wait for their turn, the file this one replaces is held
    // open across the rename, so that it is freed off the turns (see
    // FinishGate::keepReplaced).
    platform::HeldFile replaced;
    if (t_finishGate != nullptr && placing == Placing::Replace) {
        replaced = platform::HeldFile::of(*folder, finalName);
    }
    if (!waitForFinishTurn()) {
        discard();
        return refuse(OutputFailure::WriteFailed, "not written: the run ended at an earlier entry");
    }
    error = 0;
    const bool placed = placing == Placing::OnlyIfFree
                            ? platform::placeNewFile(*folder, temporaryName, finalName, error)
                            : platform::replaceFile(*folder, temporaryName, finalName, error);
    if (!placed) {
        discard();
        if (placing == Placing::OnlyIfFree && error == EEXIST) {
            return refuse(OutputFailure::InTheWay, kMadeMeanwhile);
        }
#ifdef _WIN32
        // The final name takes no file: the failure that creating the file
        // under that name always was.
        return fail(OutputFailure::NotCreated, "cannot create", error);
#else
        // A folder made in the meantime stands in the way as one found
        // before the file was begun.
        if (error == EISDIR || error == ENOTEMPTY || error == EEXIST) {
            return refuse(OutputFailure::InTheWay, "is a folder, not a file (left as it is)");
        }
        if (error == EACCES || error == EPERM || error == EROFS || platform::refusesName(error)) {
            return failCreating(error);
        }
        return fail(OutputFailure::WriteFailed, "cannot replace", error);
#endif
    }
    forgetTemporary();
    temporaryName.clear();
    lock.release();
    if (replaced.held()) t_finishGate->keepReplaced(std::move(replaced));
    return true;
}

void OutputFile::discard() {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temporaryName.empty()) {
        platform::removeFile(*folder, temporaryName.c_str());
        forgetTemporary();
        temporaryName.clear();
    }
    lock.release();
}

bool OutputFile::failCreating(int error) {
    return fail(
        platform::refusesName(error) ? OutputFailure::NameRefused : OutputFailure::NotCreated,
        "cannot create", error);
}

bool OutputFile::fail(OutputFailure kind, const char* what, int error) {
    std::string text = what;
    if (error != 0) {
        text += " (";
        text += std::strerror(error);
        text += ")";
    }
    return refuse(kind, std::move(text));
}

bool OutputFile::refuse(OutputFailure kind, std::string what) {
    lastKind = kind;
    lastFailure = std::move(what);
    return false;
}

}  // namespace grp
