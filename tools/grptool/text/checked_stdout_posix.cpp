// Standard output on POSIX systems: the buffer written to file descriptor
// 1 with write(2), taken up again after a signal.
#include <unistd.h>

#include <cerrno>

#include "grptool/text/checked_stdout.h"

namespace grptool {

CheckedStdout::CheckedStdout() { setp(buffer.data(), buffer.data() + buffer.size()); }

bool CheckedStdout::drain() {
    const char* next = pbase();
    while (firstFailure == 0 && next < pptr()) {
        const ssize_t written = ::write(STDOUT_FILENO, next, static_cast<size_t>(pptr() - next));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            firstFailure = written < 0 ? errno : EIO;
            break;
        }
        next += written;
    }
    // After a failure the rest is dropped: the output is lost anyway.
    setp(buffer.data(), buffer.data() + buffer.size());
    return firstFailure == 0;
}

}  // namespace grptool
