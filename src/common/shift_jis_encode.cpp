// UTF-8 to Shift-JIS through the generated code page 932 table (everywhere
// but Windows). A file of its own, so that a program that only reads names
// (grp2bmp) carries none of it.
#include <algorithm>
#include <cstdint>

#include "common/cp932_tables.h"
#include "common/shift_jis.h"
#include "common/utf8.h"

namespace grp {

std::optional<std::string> utf8ToShiftJis(std::string_view text) {
    const cp932::FromUnicode* begin = cp932::kFromUnicode;
    const cp932::FromUnicode* end = begin + cp932::kFromUnicodeCount;
    std::string bytes;
    bytes.reserve(text.size());
    while (!text.empty()) {
        const auto one = utf8CharAt(text);
        if (!one) return std::nullopt;
        text.remove_prefix(one->length);
        const char32_t codePoint = codePage932Form(one->codePoint);
        if (codePoint >= cp932::kNone) return std::nullopt;
        const auto c = static_cast<std::uint16_t>(codePoint);
        const auto found = std::lower_bound(
            begin, end, c,
            [](const cp932::FromUnicode& m, std::uint16_t u) { return m.unicode < u; });
        if (found == end || found->unicode != c) return std::nullopt;
        if (found->code >= 0x100) bytes += static_cast<char>(found->code >> 8);
        bytes += static_cast<char>(found->code & 0xFF);
    }
    return bytes;
}

}  // namespace grp
