#include "common/printable.h"

#include <cstddef>
#include <cstdint>

#include "common/utf8.h"

namespace grp {
namespace {

// A Shift-JIS (code page 932) two-byte character at the start of `text`:
// a lead byte 81 to 9F or E0 to FC, then a trail byte 40 to 7E or 80 to FC.
bool shiftJisPairAt(std::string_view text) {
    if (text.size() < 2) return false;
    const auto lead = static_cast<std::uint8_t>(text[0]);
    const auto trail = static_cast<std::uint8_t>(text[1]);
    const bool isLead = (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
    const bool isTrail = (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
    return isLead && isTrail;
}

bool isC1Byte(std::uint8_t byte) { return byte >= 0x80 && byte <= 0x9F; }

// Whether a C1 control in UTF-8 (C2, then 80 to 9F) begins at `at`.
bool utf8C1At(std::string_view text, std::size_t at) {
    return at + 1 < text.size() && static_cast<std::uint8_t>(text[at]) == 0xC2 &&
           isC1Byte(static_cast<std::uint8_t>(text[at + 1]));
}

void appendEscaped(std::string& shown, std::uint8_t byte) {
    constexpr char kHex[] = "0123456789ABCDEF";
    shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
}

}  // namespace

std::string escapeControlBytes(std::string_view text) {
    const bool utf8 = isUtf8(text);
    std::string shown;
    shown.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(shown, byte);
            ++at;
            continue;
        }
        if (utf8C1At(text, at)) {
            appendEscaped(shown, byte);
            appendEscaped(shown, static_cast<std::uint8_t>(text[at + 1]));
            at += 2;
            continue;
        }
        if (byte < 0x80) {
            shown += text[at++];
            continue;
        }
        const std::string_view rest = text.substr(at);
        std::size_t length = 0;
        if (!utf8 && shiftJisPairAt(rest)) {
            length = 2;
        } else if (const auto one = utf8CharAt(rest)) {
            length = one->length;
        }
        // A character ending in C2 (a Shift-JIS trail byte) before 80 to 9F
        // would let the two make a C1 control: it is not taken whole.
        if (length > 0 && utf8C1At(text, at + length - 1)) length = 0;
        if (length > 0) {
            shown.append(rest.substr(0, length));
            at += length;
            continue;
        }
        if (isC1Byte(byte)) {
            appendEscaped(shown, byte);
        } else {
            shown += text[at];
        }
        ++at;
    }
    return shown;
}

std::string printableName(std::string_view name) {
    return name.empty() ? "(empty name)" : escapeControlBytes(name);
}

}  // namespace grp
