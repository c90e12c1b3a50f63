/*
 * Answers platform.h with POSIX calls, keeping nothing between one call and the next. For the
 * output folder, outputDirFor looks at argv[0], programPath finds the real executable and
 * outputDirOf cuts its path after the last slash. Where Linux offers more, as with the affinity
 * mask of usableCores, that is asked first and a portable answer follows.
 */
#include <unistd.h>
#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/platform.h"

namespace grp::platform {

bool isPathSeparator(char c) { return c == '/'; }

std::string fileNameOf(std::string name) {
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

std::string outputDirOf(const std::string& programPath) {
    const auto slash = programPath.rfind('/');
    if (slash == std::string::npos) return {};
    return programPath.substr(0, slash + 1);
}

std::string programPath(const char* argv0) {
    // realpath() allocates the result; it is released by the unique_ptr.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr),
                                                           &std::free);
    if (real) return real.get();
    return argv0 != nullptr ? argv0 : "";
}

std::string outputDirFor(const char* argv0) {
    // argv[0] only decides whether a path was typed; the folder itself comes from the resolved
    // executable, so a symbolic link leads to its target's folder.
    if (argv0 == nullptr || std::strchr(argv0, '/') == nullptr) return {};
    return outputDirOf(programPath(argv0));
}

bool isCurrentFolder(const std::string& folder) {
    // Empty is how outputDirOf spells the current folder.
    if (folder.empty()) return true;
    std::error_code ec;
    return std::filesystem::equivalent(folder, ".", ec);
}

ChosenPath chooseArchive() {
    return readChosenPath(std::cin, isatty(STDIN_FILENO) != 0 ? &std::cerr : nullptr);
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

unsigned usableCores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace grp::platform
