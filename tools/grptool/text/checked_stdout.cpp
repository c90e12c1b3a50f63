// What standard output does the same on every system: the buffer's
// overflow and sync, and std::cout put through it. Writing the buffer out
// (drain) is the system's: checked_stdout_posix.cpp, checked_stdout_win.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "grptool/text/checked_stdout.h"

namespace grptool {

int CheckedStdout::overflow(int c) {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int CheckedStdout::sync() { return drain() ? 0 : -1; }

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
