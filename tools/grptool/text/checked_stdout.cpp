#include "grptool/text/checked_stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace grptool {

CheckedStdout::CheckedStdout() { setp(buffer.data(), buffer.data() + buffer.size()); }

int CheckedStdout::overflow(int c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CheckedStdout::sync() { return drain() ? 0 : -1; }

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

CheckedCout::CheckedCout() : previous(std::cout.rdbuf(&checked)) {}

CheckedCout::~CheckedCout() {
    std::cout.flush();
    std::cout.rdbuf(previous);
}

bool CheckedCout::finish() {
    std::cout.flush();
    int why = checked.failure();
    if (why == 0 && std::fflush(stdout) != 0) why = errno;
    if (why == 0 && (std::ferror(stdout) || !std::cout)) why = EIO;
    if (why == 0) return true;
    std::cerr << "grptool: error writing to standard output: " << std::strerror(why) << '\n';
    return false;
}

}  // namespace grptool
