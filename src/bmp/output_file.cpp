#include "bmp/output_file.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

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

thread_local FinishGate* t_finishGate = nullptr;

std::string_view folderOf(std::string_view path) {
    std::size_t end = path.size();
    while (end > 0 && !platform::isPathSeparator(path[end - 1])) --end;
    return path.substr(0, end);
}

std::string temporaryName(const std::string& path, unsigned long process, unsigned count) {
    const std::string_view folder = folderOf(path);
    const std::string_view name = std::string_view(path).substr(folder.size());
    const std::string mark = std::string(OutputFile::kTemporaryMark) + std::to_string(process) +
                             "-" + std::to_string(count);
    if (name.size() > kLongName) return std::string(folder) + mark;
    return std::string(folder) + "." + std::string(name) + mark;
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
// which no longer run left in it (killed while they wrote).
void removeLeftTemporaries(std::string_view folder) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> cleaned;
    const std::lock_guard lock(mutex);
    if (!cleaned.emplace(folder).second) return;
    const unsigned long self = platform::processId();
    for (const std::string& name : platform::namesInFolder(std::string(folder))) {
        const unsigned long process = processOfTemporary(name);
        if (process == 0 || process == self || platform::processRuns(process)) continue;
        const std::string path = std::string(folder) + name;
        int error = 0;
        if (platform::standingAt(path, error) == platform::Standing::File) {
            platform::removeFile(path);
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

ScopedFinishGate::ScopedFinishGate(FinishGate& gate) : previous(t_finishGate) {
    t_finishGate = &gate;
}

ScopedFinishGate::~ScopedFinishGate() { t_finishGate = previous; }

bool waitForFinishTurn() { return t_finishGate == nullptr || t_finishGate->waitForTurn(); }

OutputFile::~OutputFile() { discard(); }

bool OutputFile::create(const std::string& path) {
    discard();
    finalPath = path;
    lastKind = OutputFailure::None;
    lastFailure.clear();
    removeLeftTemporaries(folderOf(path));

    int error = 0;
    switch (const platform::Standing standing = platform::standingAt(path, error)) {
        case platform::Standing::Nothing:
        case platform::Standing::File:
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
        const std::string temporary = temporaryName(path, process, g_temporaryCount++);
        error = 0;
        stream = platform::createNewFile(temporary, error);
        if (stream != nullptr) {
            temporaryPath = temporary;
            break;
        }
        if (error != EEXIST) break;
    }
    if (stream == nullptr) return failCreating(error);
    // Not cleared: the stream writes it before it reads it.
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(kBufferSize);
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
    if (!waitForFinishTurn()) {
        discard();
        return refuse(OutputFailure::WriteFailed, "not written: the run ended at an earlier entry");
    }
    error = 0;
    if (!platform::replaceFile(temporaryPath, finalPath, error)) {
        discard();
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
    temporaryPath.clear();
    return true;
}

void OutputFile::discard() {
    if (stream != nullptr) {
        std::fclose(stream);
        stream = nullptr;
    }
    if (!temporaryPath.empty()) {
        platform::removeFile(temporaryPath);
        temporaryPath.clear();
    }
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
