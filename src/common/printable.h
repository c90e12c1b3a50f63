// Names and paths as a one-line message shows them. An entry name may hold
// any byte but NUL; a control byte in a message would move the cursor, end
// the line or send the terminal a command, so each becomes \xNN.
#pragma once

#include <string>

namespace grp {

// `text` with every control byte (below 0x20, and 0x7F) written \xNN.
[[nodiscard]] inline std::string escapeControlBytes(const std::string& text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
        } else {
            shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        }
    }
    return shown;
}

// An entry name in a warning: escaped, and "(empty name)" for a name of no
// bytes, so that the warning still says which entry it is about.
[[nodiscard]] inline std::string printableName(const std::string& name) {
    return name.empty() ? "(empty name)" : escapeControlBytes(name);
}

}  // namespace grp
