// Standard output on Windows: bytes as they are to a file or a pipe (in
// binary mode, so that a picture written with -c keeps every byte and the
// text its "\n"), and to a console the UTF-8 text as the same characters,
// written as UTF-16 whatever the console's code page.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "grptool/text/checked_stdout.h"
#include "platform/wide_text.h"

namespace grptool {
namespace {

// The console that standard output is, or nullptr for a file or a pipe.
HANDLE stdoutConsole() {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

// The bytes of `text` up to a UTF-8 character that has not come whole.
std::size_t wholeCharacters(const char* text, std::size_t size) {
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

bool writeConsole(HANDLE console, const char* text, std::size_t size) {
    const std::wstring wide = grp::platform::widen(std::string_view(text, size));
    for (std::size_t at = 0; at < wide.size();) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, 4096));
        if (WriteConsoleW(console, wide.data() + at, count, &written, nullptr) == 0 ||
            written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

}  // namespace

CheckedStdout::CheckedStdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    setp(buffer.data(), buffer.data() + buffer.size());
}

bool CheckedStdout::drain() {
    const char* next = pbase();
    std::size_t kept = 0;
    if (const HANDLE console = stdoutConsole(); console != nullptr && firstFailure == 0) {
        const auto size = static_cast<std::size_t>(pptr() - next);
        const std::size_t whole = wholeCharacters(next, size);
        if (!writeConsole(console, next, whole)) firstFailure = EIO;
        // The first bytes of a character cut by the buffer wait for the rest.
        kept = size - whole;
        std::memmove(buffer.data(), next + whole, kept);
    } else {
        while (firstFailure == 0 && next < pptr()) {
            const auto count =
                static_cast<unsigned>(std::min<std::ptrdiff_t>(pptr() - next, 1 << 30));
            const int written = _write(_fileno(stdout), next, count);
            if (written <= 0) {
                firstFailure = written < 0 && errno != 0 ? errno : EIO;
                break;
            }
            next += written;
        }
    }
    // After a failure the rest is dropped: the output is lost anyway.
    setp(buffer.data(), buffer.data() + buffer.size());
    pbump(static_cast<int>(kept));
    return firstFailure == 0;
}

}  // namespace grptool
