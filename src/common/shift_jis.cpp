// Shift-JIS to UTF-8 through the generated code page 932 tables (everywhere
// but Windows, which converts with the system's code page 932).
#include "common/shift_jis.h"

#include <cstdint>

#include "common/cp932_tables.h"
#include "common/utf8.h"

namespace grp {

std::optional<std::string> shiftJisToUtf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 3 / 2);
    for (std::size_t at = 0; at < bytes.size();) {
        const auto first = static_cast<std::uint8_t>(bytes[at]);
        std::uint16_t c = cp932::kSingleByte[first];
        if (c != cp932::kNone) {
            appendUtf8(text, c);
            ++at;
            continue;
        }
        // A double-byte character: a first byte of a row and a second byte
        // of the row's range.
        const std::uint8_t row = cp932::kLeadRow[first];
        if (row == cp932::kNotALead || bytes.size() - at < 2) return std::nullopt;
        const auto second = static_cast<std::uint8_t>(bytes[at + 1]);
        if (second < cp932::kFirstTrail || second > cp932::kLastTrail) return std::nullopt;
        c = cp932::kDoubleByte[row][second - cp932::kFirstTrail];
        if (c == cp932::kNone) return std::nullopt;
        appendUtf8(text, c);
        at += 2;
    }
    return text;
}

NameText nameTextOf(std::string_view bytes) {
    if (auto text = shiftJisToUtf8(bytes)) return {std::move(*text), true};
    return {std::string(bytes), false};
}

}  // namespace grp
