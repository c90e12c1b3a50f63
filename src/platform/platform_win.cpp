// windows.h first: the other headers build on its types.
#include <windows.h>

#include <commdlg.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>

#include "common/limits.h"
#include "platform/platform.h"
#include "platform/wide_text.h"

namespace grp::platform {

namespace {

// The Open dialog is filled as far as lpTemplateName, the structure that
// every version of the dialog accepts; the members that later versions
// added behind it stay unset. In a 32-bit build this is 76 bytes.
constexpr DWORD kOpenFileNameSize = static_cast<DWORD>(offsetof(OPENFILENAMEW, lpTemplateName) +
                                                       sizeof(OPENFILENAMEW::lpTemplateName));
#ifndef _WIN64
static_assert(kOpenFileNameSize == 76, "the 32-bit dialog structure is 76 bytes");
#endif
static_assert(kOpenFileNameSize <= sizeof(OPENFILENAMEW));

}  // namespace

bool isPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string fileNameOf(std::string name) {
    // Byte by byte: every byte of a UTF-8 character beyond ASCII is 0x80 or
    // above, so only the characters themselves match.
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::strchr("\\/:<>\"|?*", c) != nullptr) c = '_';
    }
    // Windows takes these names for devices whatever extension follows, and
    // also with spaces behind them.
    static constexpr std::array<const char*, 6> kDevices = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
    std::string upper = name.substr(0, name.find_last_not_of(' ') + 1);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    // COM and LPT take a digit, and also the superscripts 1, 2 and 3
    // (U+00B9, U+00B2, U+00B3), which Windows reserves as well.
    const bool port = upper.starts_with("COM") || upper.starts_with("LPT");
    const std::string_view number =
        std::string_view(upper).substr(std::min<std::size_t>(3, upper.size()));
    const bool numbered =
        port && ((number.size() == 1 && number[0] >= '0' && number[0] <= '9') ||
                 number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3");
    const bool device =
        numbered || std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end();
    if (device) name += '_';
    return name;
}

std::string outputDirOf(const std::string& programPath) {
    // Byte by byte: the path is UTF-8, in which no byte of a character
    // beyond ASCII is a '\' or ':'.
    const auto separator = programPath.find_last_of("\\:");
    if (separator == std::string::npos) return {};
    return programPath.substr(0, separator + 1);
}

std::string programPath(const char* argv0) {
    // The start-up code hands over argv[0] as the command line spells it,
    // which may be a bare "grp2bmp"; the system knows the full path.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) break;
        if (length < path.size()) {
            path.resize(length);
            return narrow(path);
        }
        if (path.size() >= std::numeric_limits<DWORD>::max() / 2) break;
        path.resize(path.size() * 2);
    }
    return argv0 != nullptr ? argv0 : "";
}

std::string outputDirFor(const char* argv0) { return outputDirOf(programPath(argv0)); }

ChosenPath chooseArchive() {
    // "ﾐﾙﾃﾞｨｱﾝの画像ﾌｧｲﾙ" in code page 932, as the dialog has always shown
    // it, then the pattern; the list ends with an empty string.
    static const char kFilterName[] =
        "\xD0\xD9\xC3\xDE\xA8\xB1\xDD\x82\xCC\x89\xE6\x91\x9C\xCC\xA7\xB2\xD9";
    wchar_t name[64] = {};
    MultiByteToWideChar(932, 0, kFilterName, -1, name, 63);
    const std::wstring filter = std::wstring(name) + L'\0' + L"GRAPH.GRP" + L'\0';
    wchar_t file[kMaxChosenPath + 1] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = kOpenFileNameSize;
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = static_cast<DWORD>(std::size(file));
    dialog.lpstrFileTitle = nullptr;
    dialog.lpstrInitialDir = nullptr;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameW(&dialog) == 0) return {ChooseStatus::Cancelled, {}};
    return {ChooseStatus::Chosen, narrow(file)};
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool isTerminal(std::FILE* stream) {
    // A console, not any character device: _isatty holds for NUL as well,
    // which is where output is thrown away.
    const int fd = _fileno(stream);
    if (fd < 0 || _isatty(fd) == 0) return false;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// A stream buffer that writes UTF-8 to a console as UTF-16. A character cut
// between two writes waits for the rest of its bytes; bytes that are no
// UTF-8 show as U+FFFD.
class ConsoleText::Buffer : public std::streambuf {
  public:
    explicit Buffer(HANDLE console) : console(console) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() override { writeOut(pending.size()); }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        pending += traits_type::to_char_type(c);
        if (pending.size() >= kChunk) return writeOut(wholeCharacters()) ? c : traits_type::eof();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        pending.append(text, static_cast<std::size_t>(count));
        if (pending.size() >= kChunk && !writeOut(wholeCharacters())) return 0;
        return count;
    }
    int sync() override { return writeOut(wholeCharacters()) ? 0 : -1; }

  private:
    static constexpr std::size_t kChunk = 4096;

    // The bytes of `pending` up to a character that has not come whole.
    [[nodiscard]] std::size_t wholeCharacters() const {
        const std::size_t size = pending.size();
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto byte = static_cast<unsigned char>(pending[size - back]);
            if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
            return length > back ? size - back : size;
        }
        return size;
    }

    bool writeOut(std::size_t bytes) {
        if (bytes == 0) return true;
        const std::wstring wide = widen(std::string_view(pending).substr(0, bytes));
        pending.erase(0, bytes);
        for (std::size_t at = 0; at < wide.size();) {
            DWORD written = 0;
            const auto count = static_cast<DWORD>(std::min<std::size_t>(wide.size() - at, kChunk));
            if (WriteConsoleW(console, wide.data() + at, count, &written, nullptr) == 0 ||
                written == 0) {
                return false;
            }
            at += written;
        }
        return true;
    }

    HANDLE console;
    std::string pending;
};

// One standard stream taken over: its console's buffer and the buffer it
// had before.
struct ConsoleText::Stream {
    Stream(std::ostream& stream, HANDLE console)
        : stream(stream), buffer(console), previous(stream.rdbuf(&buffer)) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        stream.flush();
        stream.rdbuf(previous);
    }

    std::ostream& stream;
    Buffer buffer;
    std::streambuf* previous;
};

namespace {

// The console that a standard handle is, or nullptr for a file or a pipe.
HANDLE consoleOf(DWORD standardHandle) {
    const HANDLE handle = GetStdHandle(standardHandle);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) {
        return nullptr;
    }
    return handle;
}

}  // namespace

ConsoleText::ConsoleText() {
    if (const HANDLE console = consoleOf(STD_OUTPUT_HANDLE)) {
        std::cout.flush();
        out = std::make_unique<Stream>(std::cout, console);
    }
    if (const HANDLE console = consoleOf(STD_ERROR_HANDLE)) {
        std::cerr.flush();
        err = std::make_unique<Stream>(std::cerr, console);
    }
}

ConsoleText::~ConsoleText() = default;

unsigned usableCores() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    return 1;
}

}  // namespace grp::platform
