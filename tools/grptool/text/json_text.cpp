#include "grptool/text/json_text.h"

#include <nlohmann/json.hpp>

#include "grptool/text/utf8.h"

namespace grptool {

std::string jsonText(const std::string& bytes, bool rawBytes) {
    return !rawBytes && isUtf8(bytes) ? bytes : bytesAsCodePoints(bytes);
}

std::string jsonString(const std::string& text, bool rawBytes) {
    return jsonForTerminal(nlohmann::ordered_json(jsonText(text, rawBytes))
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
}

std::string jsonForTerminal(const std::string& json) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string safe;
    safe.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        // In valid UTF-8, C2 begins a character: C2 80 to C2 9F are U+0080
        // to U+009F. Both stand only inside strings, where \u is an escape.
        if (byte == 0x7F) {
            safe += "\\u007f";
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            safe += {'\\', 'u', '0', '0', kHex[next >> 4], kHex[next & 0x0F]};
            ++i;
        } else {
            safe += json[i];
        }
    }
    return safe;
}

}  // namespace grptool
