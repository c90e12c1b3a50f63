// windows.h comes first: the other Win32 headers build on it.
#include <windows.h>

#include <commdlg.h>
#include <io.h>

#include <cstring>

#include "common/limits.h"
#include "platform/platform.h"

namespace grp::platform {

bool isPathSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

std::string outputDirOf(const std::string& programPath) {
    // Byte by byte, as the file functions see the path.
    const auto separator = programPath.find_last_of("\\:");
    if (separator == std::string::npos) return {};
    return programPath.substr(0, separator + 1);
}

std::string programPath(const char* argv0) { return argv0 != nullptr ? argv0 : ""; }

ChosenPath chooseArchive() {
    // "ﾐﾙﾃﾞｨｱﾝの画像ﾌｧｲﾙ" in code page 932, then the pattern; the list ends with
    // an empty string.
    static const char kFilter[] =
        "\xD0\xD9\xC3\xDE\xA8\xB1\xDD\x82\xCC\x89\xE6\x91\x9C\xCC\xA7\xB2\xD9\0GRAPH.GRP\0";
    char file[kMaxChosenPath + 1] = {};
    OPENFILENAMEA dialog;
    std::memset(&dialog, 0, sizeof dialog);
    dialog.lStructSize = sizeof(OPENFILENAMEA);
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
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

}  // namespace grp::platform
