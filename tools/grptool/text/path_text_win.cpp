// Windows paths are UTF-16: UTF-8 that is not valid becomes U+FFFD, a lone
// surrogate of a path U+FFFD in its text, and neither throws.
#include "grptool/text/path_text.h"
#include "platform/wide_text.h"

namespace grptool {

std::filesystem::path pathOf(std::string_view text) {
    return std::filesystem::path(grp::platform::widen(text));
}

std::string textOf(const std::filesystem::path& path) {
    return grp::platform::narrow(path.native());
}

}  // namespace grptool
