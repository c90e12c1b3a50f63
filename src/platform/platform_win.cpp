// windows.h first: the other headers build on its types.
#include <windows.h>

#include <commdlg.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <limits>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp::platform {

namespace {

// The Open dialog is filled as far as lpTemplateName, the structure that
// every version of the dialog accepts; the members that later versions
// added behind it stay unset. In a 32-bit build this is 76 bytes.
constexpr DWORD kOpenFileNameSize = static_cast<DWORD>(offsetof(OPENFILENAMEA, lpTemplateName) +
                                                       sizeof(OPENFILENAMEA::lpTemplateName));
#ifndef _WIN64
static_assert(kOpenFileNameSize == 76, "the 32-bit dialog structure is 76 bytes");
#endif
static_assert(kOpenFileNameSize <= sizeof(OPENFILENAMEA));

}  // namespace

bool isPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string fileNameOf(std::string name) {
    // Byte by byte: the second byte of a double-byte character may be one
    // of these too.
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || std::strchr("\\/:<>\"|?*", c) != nullptr) c = '_';
    }
    // Windows takes these names for devices whatever extension follows, and
    // also with spaces behind them.
    static constexpr std::array<const char*, 6> kDevices = {"CON", "PRN",    "AUX",
                                                            "NUL", "CONIN$", "CONOUT$"};
    std::string upper = name.substr(0, name.find_last_not_of(' ') + 1);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // COM and LPT take a digit, and also the superscripts 1, 2 and 3 of the
    // ANSI code page (bytes B9, B2, B3), which Windows reserves as well.
    const auto last = upper.size() == 4 ? static_cast<unsigned char>(upper[3]) : 0;
    const bool numbered =
        upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
        ((last >= '0' && last <= '9') || last == 0xB9 || last == 0xB2 || last == 0xB3);
    const bool device =
        numbered || std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end();
    if (device) name += '_';
    return name;
}

std::string outputDirOf(const std::string& programPath) {
    // Byte by byte, as the file functions see the path: the second byte of
    // a double-byte character may be 0x5C and counts as a '\' too.
    const auto separator = programPath.find_last_of("\\:");
    if (separator == std::string::npos) return {};
    return programPath.substr(0, separator + 1);
}

std::string programPath(const char* argv0) {
    // The start-up code hands over argv[0] as the command line spells it,
    // which may be a bare "grp2bmp"; the system knows the full path.
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) break;
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        if (path.size() >= std::numeric_limits<DWORD>::max() / 2) break;
        path.resize(path.size() * 2);
    }
    return argv0 != nullptr ? argv0 : "";
}

ChosenPath chooseArchive() {
    // "ﾐﾙﾃﾞｨｱﾝの画像ﾌｧｲﾙ" in code page 932, then the pattern; the list ends with
    // an empty string.
    static const char kFilter[] =
        "\xD0\xD9\xC3\xDE\xA8\xB1\xDD\x82\xCC\x89\xE6\x91\x9C\xCC\xA7\xB2\xD9\0GRAPH.GRP\0";
    char file[kMaxChosenPath + 1] = {};
    OPENFILENAMEA dialog{};
    dialog.lStructSize = kOpenFileNameSize;
    dialog.hwndOwner = nullptr;
    dialog.lpstrFilter = kFilter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file;
    dialog.nMaxFile = sizeof file;
    dialog.lpstrFileTitle = nullptr;
    dialog.lpstrInitialDir = nullptr;
    dialog.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (GetOpenFileNameA(&dialog) == 0) return {ChooseStatus::Cancelled, {}};
    return {ChooseStatus::Chosen, file};
}

bool seekTo(std::FILE* file, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<__int64>::max())) return false;
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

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
