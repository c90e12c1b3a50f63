/*
 * Writes the new contents to a temporary file beside the target, flushes and checks it, and only
 * then renames it over the target. A guard object keeps signal handlers installed meanwhile, and
 * they find the file through a global path buffer and flag. Those globals serve the whole process,
 * so two replacements must not run at once. The flag is set only while the buffer holds the path
 * of a file to be removed.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace grptool {
namespace {

namespace fs = std::filesystem;

// The temporary file a signal handler removes: a fixed buffer, since the
// handler may do no more than unlink() it.
std::array<char, 4096> g_temporary{};
volatile std::sig_atomic_t g_temporaryExists = 0;

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The default action is put back and the signal raised again, so the program still ends by that
// signal and its parent sees so.
extern "C" void removeTemporaryAndDie(int signal) {
    if (g_temporaryExists != 0) ::unlink(g_temporary.data());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// While alive: the handlers installed for the temporary file at `path`;
// the ones before are put back at the end.
class TemporaryGuard {
  public:
    explicit TemporaryGuard(const std::string& path) {
        // A path that does not fit leaves every `installed` entry false, so created() keeps the
        // flag at 0 and the destructor restores nothing.
        if (path.size() >= g_temporary.size()) return;
        std::memcpy(g_temporary.data(), path.c_str(), path.size() + 1);
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndDie;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            installed[i] = ::sigaction(kSignals[i], &action, &previous[i]) == 0;
        }
    }
    TemporaryGuard(const TemporaryGuard&) = delete;
    TemporaryGuard& operator=(const TemporaryGuard&) = delete;
    ~TemporaryGuard() {
        g_temporaryExists = 0;
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            if (installed[i]) ::sigaction(kSignals[i], &previous[i], nullptr);
        }
    }
    void created() { g_temporaryExists = installed[0] ? 1 : 0; }
    void gone() { g_temporaryExists = 0; }

  private:
    std::array<struct sigaction, kSignals.size()> previous{};
    std::array<bool, kSignals.size()> installed{};
};

std::string suffix(std::mt19937& random) {
    constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    // The subtraction leaves out the terminating null, so the remainder picks one of 62
    // characters.
    for (int i = 0; i < 6; ++i) s += kLetters[random() % (sizeof kLetters - 1)];
    return s;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // write() may take only part of the bytes, so the loop goes on with the rest. Empty input
        // never reaches it and counts as success.
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

bool replaceFile(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error) {
    // The same folder means the same file system, which rename() needs to replace the target in
    // one step.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::random_device seed;
    std::mt19937 random(seed());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary =
            (folder / ("." + target.filename().string() + ".grptool-" + suffix(random))).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; any other error would come back with
        // each new name.
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        error =
            "cannot create a temporary file in " + folder.string() + ": " + std::strerror(errno);
        return false;
    }
    TemporaryGuard guard(temporary);
    guard.created();
    // The message is made before close() and unlink() can change errno.
    auto failed = [&](const std::string& message) {
        error = message;
        // `fd` is -1 once close() has been called, so a failure after that does not close it
        // twice.
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        guard.gone();
        return false;
    };
    auto because = [](const std::string& what) { return what + ": " + std::strerror(errno); };
    if (!writeAll(fd, bytes)) return failed(because("cannot write " + temporary));
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(fd) != 0) return failed(because("cannot flush " + temporary));
    struct stat written {};
    if (::fstat(fd, &written) != 0) return failed(because("cannot check " + temporary));
    if (static_cast<std::uintmax_t>(written.st_size) != bytes.size()) {
        return failed(temporary + " holds " + std::to_string(written.st_size) + " bytes, not " +
                      std::to_string(bytes.size()));
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return failed(because("cannot close " + temporary));
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return failed(because("cannot rename " + temporary + " to " + target.string()));
    }
    // Cleared after the rename: a signal in between only tries to unlink a name that is gone.
    guard.gone();
    return true;
}

}  // namespace grptool
